#include "support/tga_file.h"

namespace {

// Low byte first; bytes above the count are dropped, so 0xAARRGGBB written in 3 bytes gives BB GG
// RR.
void put_value(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i, value >>= 8) out.push_back(static_cast<uint8_t>(value));
}

// Greedy packets of at most 128 pixels: two or more equal values in a row
// become a run, everything else goes into raw packets.
void put_rle(std::vector<uint8_t>& out, const std::vector<uint32_t>& values, int bytes) {
  size_t i = 0;
  while (i < values.size()) {
    size_t run = 1;
    while (i + run < values.size() && run < 128 && values[i + run] == values[i]) ++run;
    if (run >= 2) {
      // The count is stored less one: a run of 3 gives 0x82, and the longest, 128, gives 0xFF.
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      put_value(out, values[i], bytes);
      i += run;
      continue;
    }
    size_t raw = 1;
    // Stops before a pair of equal values so that the pair opens the next run: A B C C gives a raw
    // packet of 2, then a run of 2. The last value has no successor and is always taken.
    while (i + raw < values.size() && raw < 128 &&
           !(i + raw + 1 < values.size() && values[i + raw] == values[i + raw + 1])) {
      ++raw;
    }
    out.push_back(static_cast<uint8_t>(raw - 1));
    for (size_t k = 0; k < raw; ++k) put_value(out, values[i + k], bytes);
    i += raw;
  }
}

}  // namespace

std::vector<uint8_t> tga_file(const TgaImage& tga) {
  std::vector<uint8_t> out;
  const int map_type = tga.map_type >= 0 ? tga.map_type : (tga.map.empty() ? 0 : 1);
  out.push_back(static_cast<uint8_t>(tga.image_id.size()));
  out.push_back(static_cast<uint8_t>(map_type));
  out.push_back(tga.image_type);
  put_value(out, tga.map_first, 2);
  put_value(out, static_cast<uint32_t>(tga.map.size()), 2);
  out.push_back(tga.map_entry_bits);
  put_value(out, 0, 4);  // origin
  put_value(out, tga.width, 2);
  put_value(out, tga.height, 2);
  out.push_back(tga.pixel_bits);
  out.push_back(static_cast<uint8_t>((tga.top_down ? 0x20 : 0) | tga.descriptor_extra));
  out.insert(out.end(), tga.image_id.begin(), tga.image_id.end());
  // Rounds up to whole bytes: a 15-bit entry takes (15 + 7) / 8 = 2.
  for (const uint32_t entry : tga.map) put_value(out, entry, (tga.map_entry_bits + 7) / 8);

  // Rows in file order. Pixels that do not fill the image, as for a header
  // made to lie, are written as they stand.
  std::vector<uint32_t> values;
  const size_t w = tga.width;
  if (tga.pixels.size() == w * tga.height) {
    for (size_t row = 0; row < tga.height; ++row) {
      // With height 3 and bottom-up storage, file row 0 comes from y = 2.
      const size_t y = tga.top_down ? row : tga.height - 1 - row;
      for (size_t x = 0; x < w; ++x) values.push_back(tga.pixels[y * w + x]);
    }
  } else {
    values = tga.pixels;
  }
  const int bytes = tga.pixel_bits / 8;
  if (tga.image_type == 9 || tga.image_type == 10) {
    put_rle(out, values, bytes);
  } else {
    for (const uint32_t v : values) put_value(out, v, bytes);
  }
  return out;
}

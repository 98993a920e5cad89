#include "support/tga_file.h"

namespace {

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
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      put_value(out, values[i], bytes);
      i += run;
      continue;
    }
    size_t raw = 1;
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

void put_u16le(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes.at(offset) = static_cast<uint8_t>(value);
  bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

std::vector<uint8_t> tga_file(const TgaSpec& spec) {
  std::vector<uint8_t> out;
  const int map_type = spec.map_type >= 0 ? spec.map_type : (spec.map.empty() ? 0 : 1);
  out.push_back(static_cast<uint8_t>(spec.image_id.size()));
  out.push_back(static_cast<uint8_t>(map_type));
  out.push_back(spec.image_type);
  put_value(out, spec.map_first, 2);
  put_value(out, static_cast<uint32_t>(spec.map.size()), 2);
  out.push_back(spec.map_entry_bits);
  put_value(out, 0, 4);  // origin
  put_value(out, spec.width, 2);
  put_value(out, spec.height, 2);
  out.push_back(spec.pixel_bits);
  out.push_back(static_cast<uint8_t>((spec.top_down ? 0x20 : 0) | spec.descriptor_extra));
  out.insert(out.end(), spec.image_id.begin(), spec.image_id.end());
  for (const uint32_t entry : spec.map) put_value(out, entry, (spec.map_entry_bits + 7) / 8);

  // Rows in file order. Pixels that do not fill the image, as for a header
  // made to lie, are written as they stand.
  std::vector<uint32_t> values;
  const size_t w = spec.width;
  if (spec.pixels.size() == w * spec.height) {
    for (size_t row = 0; row < spec.height; ++row) {
      const size_t y = spec.top_down ? row : spec.height - 1 - row;
      for (size_t x = 0; x < w; ++x) values.push_back(spec.pixels[y * w + x]);
    }
  } else {
    values = spec.pixels;
  }
  const int bytes = spec.pixel_bits / 8;
  if (spec.image_type == 9 || spec.image_type == 10) {
    put_rle(out, values, bytes);
  } else {
    for (const uint32_t v : values) put_value(out, v, bytes);
  }
  return out;
}

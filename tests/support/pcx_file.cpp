#include "support/pcx_file.h"

namespace pcxfile {

std::vector<uint8_t> rle(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t value = bytes[i];
    size_t run = 1;
    while (run < 63 && i + run < bytes.size() && bytes[i + run] == value) ++run;
    // A byte with both top bits set is read as a count, so a lone value that looks like one needs
    // a count of its own: 0xC5 alone becomes 0xC1 0xC5, while five bytes of 7 become 0xC5 0x07.
    if (run > 1 || (value & 0xC0) == 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
    out.push_back(value);
    i += run;
  }
  return out;
}

std::vector<uint8_t> encode(const Image& image) {
  const uint16_t bytes_per_line =
      image.bytes_per_line ? image.bytes_per_line : static_cast<uint16_t>((image.width + 1) & ~1);

  std::vector<uint8_t> out(kHeaderSize, 0);
  out[0] = 10;
  out[kVersionField] = image.version;
  out[2] = 1;  // run-length coded
  out[kBitsField] = 8;
  put_u16le(out, 4, image.xmin);
  put_u16le(out, 6, image.ymin);
  put_u16le(out, kXMaxField, static_cast<uint16_t>(image.xmin + image.width - 1));
  put_u16le(out, kYMaxField, static_cast<uint16_t>(image.ymin + image.height - 1));
  put_u16le(out, 12, 72);
  put_u16le(out, 14, 72);
  out[kPlanesField] = static_cast<uint8_t>(image.planes);
  put_u16le(out, kBytesPerLineField, bytes_per_line);
  put_u16le(out, 68, image.planes == 1 ? 2 : 1);  // palette info: grey or colour

  std::vector<uint8_t> stream;
  for (int y = 0; y < image.height; ++y) {
    std::vector<uint8_t> line;
    for (int plane = 0; plane < image.planes; ++plane) {
      const int shift = image.planes == 1 ? 0 : 16 - 8 * plane;
      for (int x = 0; x < bytes_per_line; ++x) {
        const size_t i = static_cast<size_t>(y) * image.width + x;
        const uint32_t value = x < image.width ? image.pixels.at(i) >> shift : 0xAB;
        line.push_back(static_cast<uint8_t>(value));
      }
    }
    if (image.runs_span_lines) {
      stream.insert(stream.end(), line.begin(), line.end());
    } else {
      const std::vector<uint8_t> coded = rle(line);
      out.insert(out.end(), coded.begin(), coded.end());
    }
  }
  if (image.runs_span_lines) {
    const std::vector<uint8_t> coded = rle(stream);
    out.insert(out.end(), coded.begin(), coded.end());
  }

  if (image.planes == 1 && image.write_palette) {
    out.push_back(12);
    for (size_t i = 0; i < 256; ++i) {
      const uint32_t entry = i < image.palette.size() ? image.palette[i] : 0;
      out.push_back(static_cast<uint8_t>(entry >> 16));
      out.push_back(static_cast<uint8_t>(entry >> 8));
      out.push_back(static_cast<uint8_t>(entry));
    }
  }
  return out;
}

}  // namespace pcxfile

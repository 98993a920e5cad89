// BMP reader: uncompressed, bottom-up bitmaps of 8, 16, 24 and 32 bits per
// pixel, decoded straight into the program's 32-bit format.
//
// The pixel data is found through the file header's data offset and the
// palette right behind the information header, by that header's own size,
// so files with the larger V4 and V5 headers read like plain ones.
#include <array>
#include <cstdint>
#include <string>

#include "cl/error.h"
#include "image/providers.h"

namespace {

constexpr char kNoHeader[] = "File not big enough to read the BMP header";
constexpr char kTruncated[] = "BMP file is truncated";

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;

struct BmpHeader {
  uint32_t data_offset = 0;
  uint32_t info_size = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bits = 0;
  uint32_t colours_used = 0;
};

// The checks a user can be told about by name come first, in the order they
// are documented, so a file with several faults always reports the same one;
// the sanity checks against forged headers follow.
BmpHeader read_header(ByteView file) {
  ByteReader in(file, kNoHeader);
  if (!in.has(kFileHeaderSize)) in.fail();
  const uint8_t b = in.u8();
  const uint8_t m = in.u8();
  if (b != 'B' || m != 'M') {
    throw CL_Error("BMP Loader:  Doesn't appear to be a valid bitmap, missing header");
  }
  in.skip(8);  // file size and reserved words: writers fill them unreliably
  BmpHeader h;
  h.data_offset = in.u32le();

  if (!in.has(kInfoHeaderSize)) in.fail();
  h.info_size = in.u32le();
  h.width = in.i32le();
  h.height = in.i32le();
  in.skip(2);  // planes
  h.bits = in.u16le();
  const uint32_t compression = in.u32le();
  in.skip(12);  // image size and resolution
  h.colours_used = in.u32le();

  if (h.bits <= 4) throw CL_Error("BMP loader does not support 1,2 or 4 bit bitmaps yet.");
  if (h.height < 0) throw CL_Error("BMP loader does not support top-down bitmaps yet");
  if (compression != 0) throw CL_Error("BMP loader does not support compressed bitmaps yet");

  // A smaller header is the old OS/2 layout, whose fields sit elsewhere:
  // reading it as this one would decode garbage.
  if (h.info_size < kInfoHeaderSize) {
    throw CL_Error("BMP information header of " + std::to_string(h.info_size) +
                   " bytes is not supported");
  }
  if (h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
    throw CL_Error("BMP loader does not support " + std::to_string(h.bits) + " bit bitmaps");
  }
  if (h.width < 0) throw CL_Error("BMP file has a negative width");
  return h;
}

struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;
};
using Palette = std::array<Rgba, 256>;

// Reads the used entries; an index past them reads as opaque black, the
// value the entry would have had if the writer had zeroed it.
Palette read_palette(ByteView file, const BmpHeader& h) {
  Palette palette{};
  const uint32_t count = h.colours_used == 0 || h.colours_used > 256 ? 256 : h.colours_used;
  ByteReader in(file, kTruncated);
  if (uint64_t{kFileHeaderSize} + h.info_size > in.size()) in.fail();
  in.seek(kFileHeaderSize + h.info_size);
  for (uint32_t i = 0; i < count; ++i) {
    Rgba& entry = palette[i];
    entry.b = in.u8();
    entry.g = in.u8();
    entry.r = in.u8();
    in.skip(1);
  }
  return palette;
}

// Widens a 5-bit channel so that 31 becomes 255 and 0 stays 0: the low bits
// copy the value's lowest bit.
uint8_t widen5(uint32_t v) { return static_cast<uint8_t>(v << 3 | ((v & 1) ? 7 : 0)); }

void put(uint8_t* out, const Rgba& c) {
  out[0] = c.r;
  out[1] = c.g;
  out[2] = c.b;
  out[3] = c.a;
}

Rgba decode_pixel(ByteReader& in, uint16_t bits, const Palette& palette) {
  Rgba c;
  switch (bits) {
    case 8:
      return palette[in.u8()];
    case 16: {
      const uint16_t v = in.u16le();
      c.r = widen5(v >> 10 & 31);
      c.g = widen5(v >> 5 & 31);
      c.b = widen5(v & 31);
      return c;
    }
    default:  // 24 and 32: B, G, R and for 32 an unused fourth byte
      c.b = in.u8();
      c.g = in.u8();
      c.r = in.u8();
      if (bits == 32) in.skip(1);
      return c;
  }
}

}  // namespace

DecodeCost CL_BMPProvider::cost(ByteView file) { return header_cost(read_header(file)); }

CL_PixelBuffer CL_BMPProvider::load(ByteView file) {
  const BmpHeader h = read_header(file);
  const Palette palette = h.bits == 8 ? read_palette(file, h) : Palette{};

  // Rows are padded to 4 bytes, but only as a stride: a last row without its
  // padding still holds every pixel, so it is accepted.
  const uint64_t row_bytes = uint64_t{static_cast<uint32_t>(h.width)} * (h.bits / 8);
  const uint64_t stride = (row_bytes + 3) & ~uint64_t{3};
  ByteReader in(file, kTruncated);
  if (h.data_offset > in.size()) in.fail();
  const uint64_t available = in.size() - h.data_offset;
  if (h.width > 0 && h.height > 0) {
    // Division keeps a forged size from overflowing the product.
    const uint64_t rows_above_last = static_cast<uint64_t>(h.height) - 1;
    if (available < row_bytes || rows_above_last > (available - row_bytes) / stride) in.fail();
  }
  check_image_size(h.width, h.height);

  CL_PixelBuffer image(h.width, h.height);
  for (int32_t y = 0; y < h.height; ++y) {
    // Stored bottom-up: the file's first row is the image's last.
    const uint64_t file_row = static_cast<uint64_t>(h.height - 1 - y);
    in.seek(static_cast<size_t>(h.data_offset + file_row * stride));
    uint8_t* out = image.get_data() + static_cast<size_t>(y) * image.get_pitch();
    for (int32_t x = 0; x < h.width; ++x, out += 4) put(out, decode_pixel(in, h.bits, palette));
  }
  return image;
}

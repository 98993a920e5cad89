/*
 * Builds test images in memory and converts them to and from PNG bytes with libpng's simplified
 * API. Colours are packed as 0xAARRGGBB in an image but travel as R, G, B, A bytes through libpng,
 * so the encoder and decoder each reorder them. The cropping and sheet helpers compute expected
 * results pixel by pixel for comparison with decoded output. Coordinates are not range-checked, so
 * callers must keep rectangles inside both source and destination.
 */
#include "support/fixtures.h"

#include <png.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

TestImage::TestImage(int w, int h, uint32_t colour)
    : width(w), height(h), pixels(static_cast<size_t>(w) * h, colour) {}

void TestImage::fill(int left, int top, int right, int bottom, uint32_t colour) {
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) set(x, y, colour);
  }
}

// Position and tag are cut to 8 bits: marker(3, 5, 1) is 0xFF030501, and x = 256 gives the same
// colour as x = 0.
uint32_t marker(int x, int y, int tag) {
  return 0xFF000000u | static_cast<uint32_t>(x & 0xFF) << 16 |
         static_cast<uint32_t>(y & 0xFF) << 8 | static_cast<uint32_t>(tag & 0xFF);
}

TestImage marked_image(int w, int h, int left, int top, int right, int bottom, int tag) {
  TestImage image(w, h);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) image.set(x, y, marker(x, y, tag));
  }
  return image;
}

namespace {

// Releases libpng's state on every way out, including the throws below. The version has to be set
// before libpng is handed the struct.
struct ImageControl {
  png_image image{};
  ImageControl() { image.version = PNG_IMAGE_VERSION; }
  ~ImageControl() { png_image_free(&image); }
};

}  // namespace

std::vector<uint8_t> png_rgba(const TestImage& image) {
  std::vector<uint8_t> rgba;
  rgba.reserve(image.pixels.size() * 4);
  for (const uint32_t c : image.pixels) {
    rgba.push_back(static_cast<uint8_t>(c >> 16));
    rgba.push_back(static_cast<uint8_t>(c >> 8));
    rgba.push_back(static_cast<uint8_t>(c));
    rgba.push_back(static_cast<uint8_t>(c >> 24));
  }
  ImageControl control;
  control.image.width = static_cast<png_uint_32>(image.width);
  control.image.height = static_cast<png_uint_32>(image.height);
  control.image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call only measures: it sets size to the bytes needed. A row stride of 0 means rows
  // are packed without gaps.
  if (!png_image_write_get_memory_size(control.image, size, 0, rgba.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("png encode: ") + control.image.message);
  }
  std::vector<uint8_t> file(size);
  // Here size goes in as the buffer's capacity and comes back as the bytes written, hence the
  // resize after it.
  if (!png_image_write_to_memory(&control.image, file.data(), &size, 0, rgba.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("png encode: ") + control.image.message);
  }
  file.resize(size);
  return file;
}

PngHeader png_header(const std::vector<uint8_t>& file) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 33 bytes are the 8-byte signature plus a whole IHDR chunk: 4 length, 4 type, 13 data, 4 CRC.
  // Testing the size first keeps the later reads in bounds.
  if (file.size() < 33 || !std::equal(kSignature, kSignature + 8, file.begin()) ||
      std::string(file.begin() + 12, file.begin() + 16) != "IHDR") {
    throw std::runtime_error("not a PNG file");
  }
  const auto be32 = [&](size_t at) {
    return static_cast<int>(uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                            uint32_t{file[at + 2]} << 8 | file[at + 3]);
  };
  PngHeader info;
  info.width = be32(16);
  info.height = be32(20);
  info.bit_depth = file[24];
  info.colour_type = file[25];
  return info;
}

TestImage decode_png(const std::vector<uint8_t>& file) {
  ImageControl control;
  if (!png_image_begin_read_from_memory(&control.image, file.data(), file.size())) {
    throw std::runtime_error(std::string("png decode: ") + control.image.message);
  }
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it. libpng then converts to RGBA whatever the file holds.
  control.image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(control.image));
  if (!png_image_finish_read(&control.image, nullptr, rgba.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("png decode: ") + control.image.message);
  }
  TestImage image(static_cast<int>(control.image.width), static_cast<int>(control.image.height));
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint8_t* p = &rgba[i * 4];
    image.pixels[i] = uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
  return image;
}

TestImage crop_into(const TestImage& image, int left, int top, int right, int bottom, int w, int h,
                    int dx, int dy) {
  TestImage out(w, h);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) out.set(dx + x - left, dy + y - top, image.at(x, y));
  }
  return out;
}

TestImage rebuilt_sheet(const TestImage& sheet, int cw, int ch, int fx, int fy, int left, int top,
                        int right, int bottom, int slot_w) {
  const int w = right - left;
  const int h = bottom - top;
  TestImage out(slot_w * fx, h * fy);
  for (int c = 0; c < fx; ++c) {
    for (int r = 0; r < fy; ++r) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // With cw = 10, left = 2 and slot_w = 8, cell 1 is read from column 12 and written from
          // column 8. slot_w must be at least w, or neighbouring parts overlap.
          out.set(c * slot_w + x, r * h + y, sheet.at(c * cw + left + x, r * ch + top + y));
        }
      }
    }
  }
  return out;
}

// Image fixtures for end-to-end tests: small RGBA images built in code,
// written as PNG files and read back from the program's PNG outputs.
// Encoding and decoding go through libpng directly, so a test's view of a
// file does not depend on the program's own PNG code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Pixels as colours 0xAARRGGBB, rows top to bottom.
struct TestImage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;

  TestImage() = default;
  TestImage(int w, int h, uint32_t colour = 0);

  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  void set(int x, int y, uint32_t colour) { pixels[static_cast<size_t>(y) * width + x] = colour; }
  // Sets x from left to right - 1 and y from top to bottom - 1.
  void fill(int left, int top, int right, int bottom, uint32_t colour);
};

// A colour that tells its pixel apart: opaque, red and green from the
// position, blue from the tag (for example a frame number).
uint32_t marker(int x, int y, int tag);

// A w x h transparent image whose pixels inside [left, right) x [top,
// bottom) carry marker(x, y, tag).
TestImage marked_image(int w, int h, int left, int top, int right, int bottom, int tag);

// An 8-bit RGBA PNG (colour type 6) of the image.
std::vector<uint8_t> png_rgba(const TestImage& image);

struct PngHeader {
  int width = 0;
  int height = 0;
  int bit_depth = 0;
  int colour_type = 0;
};

// The IHDR fields of a PNG file; raises std::runtime_error when the bytes
// do not start like one.
PngHeader png_header(const std::vector<uint8_t>& file);

// Decodes a PNG file into RGBA colours; raises std::runtime_error on
// failure.
TestImage decode_png(const std::vector<uint8_t>& file);

// The rect [left, right) x [top, bottom) of the image, moved to (dx, dy) in
// a transparent image of w x h: what a crop with a border looks like.
TestImage crop_into(const TestImage& image, int left, int top, int right, int bottom, int w, int h,
                    int dx, int dy);

// What a sheet of fx x fy cells of cw x ch is rebuilt into: each cell's
// part inside [left, right) x [top, bottom) (cell coordinates) at its
// slot, slot_w wide and the part's height high, the rest transparent black.
TestImage rebuilt_sheet(const TestImage& sheet, int cw, int ch, int fx, int fy, int left, int top,
                        int right, int bottom, int slot_w);

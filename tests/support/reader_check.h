// Checks shared by the tests of the file readers: the colour of every pixel,
// read directly and again after conversion into the program's 32-bit format,
// the message a file is refused with, files cut short, and the bytes of the
// committed fixture files.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/byte_reader.h"
#include "image/pixel_buffer.h"

namespace reader_check {

// One reader's load, e.g. CL_BMPProvider::load.
using Loader = CL_PixelBuffer (*)(ByteView);

// What load_error gives for bytes that load.
extern const char kLoaded[];

// The bytes of a file below tests/fixtures.
std::vector<uint8_t> fixture(const std::string& relative_path);

// The first `size` bytes of a file that holds at least that many.
std::vector<uint8_t> cut(const std::vector<uint8_t>& bytes, size_t size);

// 0xAARRGGBB as text, so that a failed comparison of colours reads as such.
std::string hex(uint32_t colour);

// The CL_Error message the reader refuses the bytes with, or kLoaded.
std::string load_error(Loader load, const std::vector<uint8_t>& bytes);

// The message check_image_size refuses width x height with, or
// "(within the limit)".
std::string size_limit_message(int64_t width, int64_t height);

// Success when the whole file loads and every shorter prefix of it is
// refused with a CL_Error that says something; otherwise names the first
// lengths that are not.
::testing::AssertionResult every_prefix_refused(Loader load, const std::vector<uint8_t>& file);

// Success when the buffer is width x height and every pixel reads as the
// expected colour (0xAARRGGBB, rows top to bottom) both through read_pixel
// and after copy_rect into a new 32-bit buffer; otherwise names the first
// pixels that differ.
::testing::AssertionResult colours_are(const CL_PixelBuffer& image, int width, int height,
                                       const std::vector<uint32_t>& expected);

// The pixels, rows top to bottom, of the picture that ImageMagick converted
// into the 5 x 4 fixtures of several formats; it was this plain PPM, saved
// as src.ppm:
//   P3 5 4 255
//   255 0 0   0 255 0   0 0 255   255 255 0   0 255 255
//   255 0 255 16 32 48  64 80 96  112 128 144 160 176 192
//   208 224 240 3 150 60  250 5 9   7 77 177    200 100 50
//   0 0 0     255 255 255 128 128 128 30 60 90 90 60 30
extern const std::vector<uint32_t> kFixtureColours;

}  // namespace reader_check

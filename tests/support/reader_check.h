// Checks shared by the tests of the file readers: the colour of every pixel,
// read directly and again after conversion into the program's 32-bit format,
// and the bytes of the committed fixture files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/pixel_buffer.h"

namespace reader_check {

// The bytes of a file below tests/fixtures.
std::vector<uint8_t> fixture(const std::string& relative_path);

// Success when the buffer is width x height and every pixel reads as the
// expected colour (0xAARRGGBB, rows top to bottom) both through read_pixel
// and after copy_rect into a new 32-bit buffer; otherwise names the first
// pixels that differ.
::testing::AssertionResult colours_are(const CL_PixelBuffer& image, int width, int height,
                                       const std::vector<uint32_t>& expected);

}  // namespace reader_check

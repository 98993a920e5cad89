// Checks shared by the tests of the file readers: the colour of every pixel,
// read directly and again after conversion into the program's 32-bit format,
// the message a file is refused with, files cut short, and the bytes of the
// committed fixture files.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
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

// load and load_error of one reader on bytes, as a reader's tests name
// them:
//   constexpr auto load = reader_check::load_with<CL_BMPProvider::load>;
template <Loader reader>
CL_PixelBuffer load_with(const std::vector<uint8_t>& bytes) {
  return reader(ByteView{bytes.data(), bytes.size()});
}
template <Loader reader>
std::string load_error_with(const std::vector<uint8_t>& bytes) {
  return load_error(reader, bytes);
}

// A variant of a format, written by the test's writer, and the colours
// its pixels must read as (rows top to bottom).
template <typename Image>
struct Variant {
  const char* name;
  Image file;
  std::vector<uint32_t> expected;
};

// A file the reader must refuse, and the message it must give.
struct Refusal {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  std::string message;
};

// Expects every variant, written by encode, to read as its colours.
template <typename Image>
void expect_variants(Loader reader, std::vector<uint8_t> (*encode)(const Image&),
                     const std::vector<Variant<Image>>& variants);

// Expects every file to be refused with its message.
void expect_refusals(Loader reader, const std::vector<Refusal>& refusals);

// Expects each committed fixture (a path below tests/fixtures) to read as
// the 5 x 4 picture of kFixtureColours.
void expect_fixture_colours(Loader reader, const std::vector<const char*>& paths);

// A palette whose entry i is grey i % 256, so that an index reads back as
// itself.
std::vector<uint32_t> grey_ramp(size_t entries = 256);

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

template <typename Image>
void expect_variants(Loader reader, std::vector<uint8_t> (*encode)(const Image&),
                     const std::vector<Variant<Image>>& variants) {
  for (const Variant<Image>& v : variants) {
    SCOPED_TRACE(v.name);
    const std::vector<uint8_t> bytes = encode(v.file);
    EXPECT_TRUE(colours_are(reader(ByteView{bytes.data(), bytes.size()}), v.file.width,
                            v.file.height, v.expected));
  }
}

}  // namespace reader_check

#include "support/reader_check.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace reader_check {

namespace {

std::string hex(uint32_t colour) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(colour));
  return text;
}

// Appends up to a few mismatches of one way of reading; returns their count.
template <typename Read>
int compare(const char* how, int width, int height, const std::vector<uint32_t>& expected,
            Read read, std::string& report) {
  int wrong = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t want = expected[static_cast<size_t>(y) * width + x];
      const uint32_t got = read(x, y);
      if (got == want) continue;
      if (++wrong <= 4) {
        report += std::string("\n  ") + how + " (" + std::to_string(x) + ", " +
                  std::to_string(y) + "): " + hex(got) + ", expected " + hex(want);
      }
    }
  }
  return wrong;
}

}  // namespace

std::vector<uint8_t> fixture(const std::string& relative_path) {
  const std::string path = std::string(TRELLISAN_FIXTURES) + "/" + relative_path;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open fixture " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

::testing::AssertionResult colours_are(const CL_PixelBuffer& image, int width, int height,
                                       const std::vector<uint32_t>& expected) {
  if (image.get_width() != width || image.get_height() != height) {
    return ::testing::AssertionFailure()
           << "size " << image.get_width() << " x " << image.get_height() << ", expected "
           << width << " x " << height;
  }
  if (expected.size() != static_cast<size_t>(width) * height) {
    return ::testing::AssertionFailure() << "the test gives " << expected.size() << " colours";
  }
  std::string report;
  int wrong = compare("read_pixel", width, height, expected,
                      [&](int x, int y) { return image.read_pixel(x, y); }, report);
  if (width > 0 && height > 0) {
    const CL_PixelBuffer copy(width, height);
    image.copy_rect(copy, Rect(0, 0, width, height), Rect(0, 0, width, height));
    wrong += compare("after copy_rect", width, height, expected,
                     [&](int x, int y) { return copy.read_pixel(x, y); }, report);
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " pixels differ:" << report;
}

}  // namespace reader_check

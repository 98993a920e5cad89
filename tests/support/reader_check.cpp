#include "support/reader_check.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cl/error.h"

namespace reader_check {

namespace {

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
      // Every mismatch is counted, but only the first four are described, so that a wholly wrong
      // image still gives a readable report.
      if (++wrong <= 4) {
        report += std::string("\n  ") + how + " (" + std::to_string(x) + ", " + std::to_string(y) +
                  "): " + hex(got) + ", expected " + hex(want);
      }
    }
  }
  return wrong;
}

}  // namespace

const char kLoaded[] = "(loaded)";

const std::vector<uint32_t> kFixtureColours = {
    0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF,  //
    0xFFFF00FF, 0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0,  //
    0xFFD0E0F0, 0xFF03963C, 0xFFFA0509, 0xFF074DB1, 0xFFC86432,  //
    0xFF000000, 0xFFFFFFFF, 0xFF808080, 0xFF1E3C5A, 0xFF5A3C1E,
};

// Needs 11 bytes with the terminating null: "0x", eight digits and the end.
std::string hex(uint32_t colour) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(colour));
  return text;
}

std::vector<uint8_t> cut(const std::vector<uint8_t>& bytes, size_t size) {
  // A block of its own, so that the sanitizers see a read past its end.
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

std::string load_error(Loader load, const std::vector<uint8_t>& bytes) {
  try {
    load(ByteView{bytes.data(), bytes.size()});
  } catch (const CL_Error& e) {
    return e.message();
  }
  return kLoaded;
}

std::string size_limit_message(int64_t width, int64_t height) {
  try {
    check_image_size(width, height);
  } catch (const CL_Error& e) {
    return e.message();
  }
  return "(within the limit)";
}

::testing::AssertionResult every_prefix_refused(Loader load, const std::vector<uint8_t>& file) {
  // Without this check a loader that refuses everything would pass, since its prefixes would be
  // refused as well.
  const std::string whole = load_error(load, file);
  if (whole != kLoaded) {
    return ::testing::AssertionFailure() << "the whole file is refused: " << whole;
  }
  std::string report;
  int wrong = 0;
  // Starts at 0, so empty input must be refused too, and stops one byte short of the whole file.
  for (size_t size = 0; size < file.size(); ++size) {
    const std::vector<uint8_t> prefix = cut(file, size);
    std::string fault;
    // Not load_error: an empty message would pass for a refusal there, yet
    // a refusal must tell the user something.
    try {
      load(ByteView{prefix.data(), prefix.size()});
      fault = "loads";
    } catch (const CL_Error& e) {
      if (e.message().empty()) fault = "is refused without a message";
    }
    if (fault.empty()) continue;
    if (++wrong <= 4) report += "\n  " + std::to_string(size) + " bytes " + fault;
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << wrong << " of " << file.size() << " shorter prefixes are not refused:" << report;
}

std::vector<uint8_t> fixture(const std::string& relative_path) {
  const std::string path = std::string(TRELLISAN_FIXTURES) + "/" + relative_path;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open fixture " + path);
  // The empty braces make a default istreambuf_iterator, which marks the end of the stream.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

::testing::AssertionResult colours_are(const CL_PixelBuffer& image, int width, int height,
                                       const std::vector<uint32_t>& expected) {
  if (image.get_width() != width || image.get_height() != height) {
    return ::testing::AssertionFailure()
           << "size " << image.get_width() << " x " << image.get_height() << ", expected " << width
           << " x " << height;
  }
  // compare indexes expected without a bounds check, so a list of the wrong length must be turned
  // away first.
  if (expected.size() != static_cast<size_t>(width) * height) {
    return ::testing::AssertionFailure() << "the test gives " << expected.size() << " colours";
  }
  std::string report;
  int wrong = compare(
      "read_pixel", width, height, expected, [&](int x, int y) { return image.read_pixel(x, y); },
      report);
  // An image without pixels has nothing to copy, so the second reading is left out.
  if (width > 0 && height > 0) {
    const CL_PixelBuffer copy(width, height);
    image.copy_rect(copy, Rect(0, 0, width, height), Rect(0, 0, width, height));
    wrong += compare(
        "after copy_rect", width, height, expected,
        [&](int x, int y) { return copy.read_pixel(x, y); }, report);
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  // The count adds up both readings: a pixel that is wrong in each counts twice, and the report
  // can hold up to eight lines.
  return ::testing::AssertionFailure() << wrong << " pixels differ:" << report;
}

void expect_refusals(Loader reader, const std::vector<Refusal>& refusals) {
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(load_error(reader, r.bytes()), r.message);
  }
}

void expect_fixture_colours(Loader reader, const std::vector<const char*>& paths) {
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = fixture(path);
    EXPECT_TRUE(colours_are(reader(ByteView{bytes.data(), bytes.size()}), 5, 4, kFixtureColours));
  }
}

std::vector<uint32_t> grey_ramp(size_t entries) {
  std::vector<uint32_t> palette;
  for (size_t i = 0; i < entries; ++i) palette.push_back(static_cast<uint32_t>(i % 256) * 0x010101);
  return palette;
}

}  // namespace reader_check

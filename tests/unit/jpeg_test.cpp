#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cl/error.h"
#include "cl/output_file.h"
#include "console.h"
#include "image/pixel_buffer.h"
#include "image/providers.h"
#include "support/file_size_limit.h"
#include "support/jpeg_file.h"
#include "support/reader_check.h"
#include "support/run.h"

namespace {

std::vector<uint8_t> read_fixture(const std::string& name) {
  return reader_check::fixture("jpeg/" + name);
}

CL_PixelBuffer load(const std::vector<uint8_t>& file) {
  return CL_JPEGProvider::load(ByteView{file.data(), file.size()});
}

std::string load_error(const std::vector<uint8_t>& file) {
  return reader_check::load_error(CL_JPEGProvider::load, file);
}

// The library's text of the fatal error the file is refused with, or what
// happened instead.
std::string fatal_error(const std::vector<uint8_t>& file) {
  try {
    load(file);
  } catch (const LibraryFatalError& e) {
    return e.message();
  } catch (const CL_Error& e) {
    return "(CL_Error) " + e.message();
  }
  return "(loaded)";
}

uint32_t argb(int r, int g, int b, int a = 255) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
         static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

int channel(uint32_t colour, int shift) { return static_cast<int>(colour >> shift & 0xFF); }

// Lossy data comes back near, not at, what went in; alpha must be exact.
::testing::AssertionResult near_colour(uint32_t actual, uint32_t expected, int tolerance) {
  for (const int shift : {16, 8, 0}) {
    if (std::abs(channel(actual, shift) - channel(expected, shift)) > tolerance) {
      return ::testing::AssertionFailure()
             << std::hex << "0x" << actual << " is not within " << std::dec << tolerance << " of 0x"
             << std::hex << expected;
    }
  }
  if (channel(actual, 24) != channel(expected, 24)) {
    return ::testing::AssertionFailure()
           << std::hex << "alpha of 0x" << actual << " is not that of 0x" << expected;
  }
  return ::testing::AssertionSuccess();
}

// --- Reading ----------------------------------------------------------------

// Made with ImageMagick 6.9:
//   convert -size 16x16 xc:'#E02010' -size 16x16 xc:'#20C040' +append
//     \( -size 16x16 xc:'#1830D0' -size 16x16 xc:'#F0F0F0' +append \) -append
//     -quality 92 [-interlace JPEG] -strip quadrants[_progressive].jpg
// A 32 x 32 image of four flat quadrants, which shows the channel order and
// that rows and columns come out where they belong.
class JpegQuadrantFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(JpegQuadrantFixture, DecodesEachQuadrantToItsColourWithFullAlpha) {
  const CL_PixelBuffer image = load(read_fixture(GetParam()));
  ASSERT_EQ(image.get_width(), 32);
  ASSERT_EQ(image.get_height(), 32);
  const uint32_t quadrant[2][2] = {{argb(0xE0, 0x20, 0x10), argb(0x20, 0xC0, 0x40)},
                                   {argb(0x18, 0x30, 0xD0), argb(0xF0, 0xF0, 0xF0)}};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Chroma may bleed a little across the seams between quadrants.
      const bool near_seam = (x >= 14 && x < 18) || (y >= 14 && y < 18);
      ASSERT_TRUE(near_colour(image.read_pixel(x, y), quadrant[y / 16][x / 16], near_seam ? 40 : 6))
          << GetParam() << " at " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BaselineAndProgressive, JpegQuadrantFixture,
                         ::testing::Values("quadrants.jpg", "quadrants_progressive.jpg"));

// Made with ImageMagick 6.9:
//   convert -size 8x16 gradient:black-white -colorspace Gray -quality 92 -strip grey_gradient.jpg
// One component, black at the top row to white at the bottom.
TEST(JpegReader, GreyFileReadsGreyInEveryChannelTopRowFirst) {
  const CL_PixelBuffer image = load(read_fixture("grey_gradient.jpg"));
  ASSERT_EQ(image.get_width(), 8);
  ASSERT_EQ(image.get_height(), 16);
  for (int y = 0; y < 16; ++y) {
    const int grey = 255 * y / 15;
    for (int x = 0; x < 8; ++x) {
      const uint32_t c = image.read_pixel(x, y);
      EXPECT_EQ(channel(c, 16), channel(c, 8)) << x << "," << y;
      EXPECT_EQ(channel(c, 16), channel(c, 0)) << x << "," << y;
      EXPECT_TRUE(near_colour(c, argb(grey, grey, grey), 3)) << x << "," << y;
    }
  }
}

// Flat colours at high quality come back all but exact.
struct FlatCase {
  int components;
  uint8_t r, g, b;
  uint32_t expected;
};

class JpegFlatColour : public ::testing::TestWithParam<FlatCase> {};

TEST_P(JpegFlatColour, DecodesTheColourWrittenWithAlpha255) {
  const FlatCase& c = GetParam();
  const CL_PixelBuffer image =
      load(encode_jpeg(flat_jpeg_input(11, 7, c.components, c.r, c.g, c.b)));
  ASSERT_EQ(image.get_width(), 11);
  ASSERT_EQ(image.get_height(), 7);
  EXPECT_EQ(image.get_format(), CL_PixelFormat());
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 11; ++x) {
      ASSERT_TRUE(near_colour(image.read_pixel(x, y), c.expected, 2)) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Components, JpegFlatColour,
                         ::testing::Values(FlatCase{3, 200, 60, 20, argb(200, 60, 20)},
                                           FlatCase{3, 0, 0, 0, argb(0, 0, 0)},
                                           FlatCase{3, 255, 255, 255, argb(255, 255, 255)},
                                           FlatCase{1, 90, 0, 0, argb(90, 90, 90)},
                                           FlatCase{1, 255, 0, 0, argb(255, 255, 255)}));

TEST(JpegReader, OtherComponentCountsAreRefusedByCount) {
  // ImageMagick's CMYK file carries an Adobe marker, libjpeg's does not;
  // either way it is the count that decides.
  //   convert -size 8x8 xc:'#E02010' -colorspace CMYK -quality 92 -strip cmyk.jpg
  EXPECT_EQ(load_error(read_fixture("cmyk.jpg")),
            "CL_JPEGProvider: Unsupported color completion: 4");
  EXPECT_EQ(load_error(encode_jpeg(flat_jpeg_input(8, 8, 4, 10, 20, 30))),
            "CL_JPEGProvider: Unsupported color completion: 4");
  EXPECT_EQ(load_error(encode_jpeg(flat_jpeg_input(8, 8, 2, 10, 20))),
            "CL_JPEGProvider: Unsupported color completion: 2");
}

// A header may claim any size up to 65535 a side in a few dozen bytes; the
// claim must be refused before the library or the buffer allocate for it.
TEST(JpegReader, OversizedHeaderIsRefusedBeforeDecoding) {
  const std::vector<uint8_t> small = encode_jpeg(flat_jpeg_input(8, 8, 3, 1, 2, 3));
  size_t sof = 0;
  for (const JpegSegment& s : jpeg_segments(small)) {
    if (s.marker == 0xC0) sof = s.offset;
  }
  ASSERT_NE(sof, 0u);
  const struct {
    int width, height;
  } cases[] = {{65000, 65000}, {32769, 8}, {8, 40000}, {32768, 32768}};
  for (const auto& c : cases) {
    std::vector<uint8_t> file = small;
    file[sof + 5] = static_cast<uint8_t>(c.height >> 8);
    file[sof + 6] = static_cast<uint8_t>(c.height);
    file[sof + 7] = static_cast<uint8_t>(c.width >> 8);
    file[sof + 8] = static_cast<uint8_t>(c.width);
    std::string expected;
    try {
      check_image_size(c.width, c.height);
    } catch (const CL_Error& e) {
      expected = e.message();
    }
    ASSERT_FALSE(expected.empty()) << c.width << " x " << c.height << " should be over the limit";
    EXPECT_EQ(load_error(file), expected);
  }
}

// A file of several scans at full colour resolution needs a coefficient
// store half again the size of its pixels, allocated up front by the
// library; a lying header must not get that either.
TEST(JpegReader, ProgressiveHeaderNeedingOverAGibibyteOfCoefficientsIsRefused) {
  std::vector<uint8_t> file = read_fixture("quadrants_progressive.jpg");  // 4:4:4
  size_t sof = 0;
  for (const JpegSegment& s : jpeg_segments(file)) {
    if (s.marker == 0xC2) sof = s.offset;
  }
  ASSERT_NE(sof, 0u);
  // 16384 x 16384 pixels fit a pixel buffer (exactly 1 GiB); their
  // coefficients take 1.5 GiB.
  file[sof + 5] = file[sof + 7] = 0x40;
  file[sof + 6] = file[sof + 8] = 0x00;
  EXPECT_EQ(load_error(file),
            "CL_JPEGProvider: Image of 16384 x 16384 pixels in several scans needs more than 1 GiB "
            "to decode");
}

// A JPEG of a noisy 64 x 64 picture, whose decoder needs every byte of its
// scan data.
std::vector<uint8_t> noisy_jpeg(bool progressive) {
  JpegInput input = noisy_jpeg_input(64, 64);
  input.progressive = progressive;
  return encode_jpeg(input);
}

// Where the data runs out, the library would fill the rest of the picture
// in with grey. That picture is not in the file, so the file is refused with
// the library's text, as for data it cannot read; the text is raised, not
// printed here.
TEST(JpegReader, DataThatEndsEarlyIsAFatalErrorWithTheLibrarysText) {
  const std::string eof = "Premature end of JPEG file";
  const std::string marker = "Corrupt JPEG data: premature end of data segment";
  ManyScanJpeg bare_scans;
  bare_scans.width = bare_scans.height = 16384;
  bare_scans.scans = 999;
  bare_scans.with_data = false;
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::string message;
  } cases[] = {
      {"baseline cut in half", reader_check::cut(noisy_jpeg(false), noisy_jpeg(false).size() / 2),
       eof},
      {"progressive cut in half", reader_check::cut(noisy_jpeg(true), noisy_jpeg(true).size() / 2),
       eof},
      {"header of 16384 x 16384 and no scan data", header_only_jpeg(16384, 16384), marker},
      {"header of 8 x 8 and no scan data", header_only_jpeg(8, 8), marker},
      {"999 bare scans of 16384 x 16384", many_scan_jpeg(bare_scans), marker},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fatal_error(c.file), c.message) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
  }
}

// The sanitizers reserve address space by the terabyte, so a limit on it
// only tells something without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceCanBeLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressSpaceCanBeLimited = false;
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif
#else
constexpr bool kAddressSpaceCanBeLimited = true;
#endif

// The pixels are allocated once the data has given a row, so a header with
// nothing behind it is refused within far less memory than it claims. Windows
// has no address-space limit for a process.
#ifndef _WIN32
TEST(JpegReaderDeathTest, HeaderWithNothingBehindItIsRefusedBeforeItsPixelsAreAllocated) {
  if (!kAddressSpaceCanBeLimited) GTEST_SKIP() << "address space is not limited under a sanitizer";
  const std::vector<uint8_t> file = header_only_jpeg(16384, 16384);  // 1 GiB of pixels
  const auto load_in_little_memory = [&] {
    unsigned long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t bytes = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
    const rlimit limit{bytes, bytes};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
    std::fputs(fatal_error(file).c_str(), stderr);
    std::exit(0);
  };
  EXPECT_EXIT(load_in_little_memory(), ::testing::ExitedWithCode(0),
              ::testing::Eq("Corrupt JPEG data: premature end of data segment"));
}
#endif  // _WIN32

// Other warnings leave the picture whole and stay quiet: here stray bytes
// between the scan and the end marker.
TEST(JpegReader, StrayBytesBeforeAMarkerAreIgnored) {
  std::vector<uint8_t> file = encode_jpeg(flat_jpeg_input(16, 16, 3, 100, 150, 200));
  file.insert(file.end() - 2, {0x12, 0x34, 0x56});
  ::testing::internal::CaptureStderr();
  const CL_PixelBuffer image = load(file);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(near_colour(image.read_pixel(7, 7), argb(100, 150, 200), 3));
}

// Each scan makes the decoder walk its part of the image again, so the
// scans a file may have are bounded by its size: scans times pixels up to
// 2^34. Small images of many scans read; a large one is refused as the
// first scan past the bound arrives, before it is decoded.
TEST(JpegReader, ScansAreBoundedByScansTimesPixels) {
  ManyScanJpeg small;
  small.scans = 2688;
  const CL_PixelBuffer image = load(many_scan_jpeg(small));
  ASSERT_EQ(image.get_width(), 8);
  EXPECT_TRUE(reader_check::colours_are(image, 8, 8, std::vector<uint32_t>(64, 0xFF808080)));

  // The encoder's own progression with its last scan repeated 1100 times.
  JpegInput input = flat_jpeg_input(8, 8, 3, 100, 150, 200);
  input.progressive = true;
  const std::vector<uint8_t> progressive = encode_jpeg(input);
  const std::vector<JpegSegment> segments = jpeg_segments(progressive);
  ASSERT_EQ(segments.back().marker, 0xD9);
  size_t last_scan = 0;
  for (const JpegSegment& s : segments) {
    if (s.marker == 0xDA) last_scan = s.offset;
  }
  ASSERT_NE(last_scan, 0u);
  const auto begin = progressive.begin();
  const auto eoi = begin + static_cast<std::ptrdiff_t>(segments.back().offset);
  std::vector<uint8_t> padded(begin, eoi);
  for (int i = 0; i < 1100; ++i) {
    padded.insert(padded.end(), begin + static_cast<std::ptrdiff_t>(last_scan), eoi);
  }
  padded.insert(padded.end(), {0xFF, 0xD9});
  EXPECT_TRUE(near_colour(load(padded).read_pixel(3, 3), argb(100, 150, 200), 3));

  const struct {
    int width, height, scans;
    const char* outcome;
  } large[] = {
      {16384, 16384, 65, "CL_JPEGProvider: More than 64 scans in an image of 16384 x 16384 pixels"},
      {4096, 2048, 2049, "CL_JPEGProvider: More than 2048 scans in an image of 4096 x 2048 pixels"},
      {4096, 2048, 2048, reader_check::kLoaded},  // 2^34 exactly
  };
  for (const auto& c : large) {
    ManyScanJpeg shape;
    shape.width = c.width;
    shape.height = c.height;
    shape.scans = c.scans;
    shape.sparse_colour = true;
    EXPECT_EQ(load_error(many_scan_jpeg(shape)), c.outcome) << c.scans << " scans";
  }
}

// Data the decoder cannot read ends the run with status 1 and the library's
// own text on the error stream, as the program's top level reports it.
TEST(JpegReaderDeathTest, UnreadableDataExitsWithTheLibraryMessage) {
  const struct {
    std::vector<uint8_t> file;
    const char* message;
  } cases[] = {
      {{}, "Empty input file"},
      {{'G', 'I', 'F', '8', '9', 'a', 0, 0}, "Not a JPEG file: starts with 0x47 0x49"},
      {{0xFF, 0xD8}, "JPEG datastream contains no image"},
      {{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 8, 0, 0, 0, 8, 1, 1, 0x11, 0},
       "Empty JPEG image (DNL not supported)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fatal_error(c.file), c.message);
    const auto run = [&] { std::exit(run_reporting_errors([&] { load(c.file); })); };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), ::testing::Eq(std::string(c.message) + "\n"))
        << c.message;
  }
}

// --- Writing ----------------------------------------------------------------

// The tables of the JPEG standard's Annex K, row by row, which libjpeg scales
// for a quality setting.
// clang-format off
constexpr int kLuminance[64] = {
     16,  11,  10,  16,  24,  40,  51,  61,
     12,  12,  14,  19,  26,  58,  60,  55,
     14,  13,  16,  24,  40,  57,  69,  56,
     14,  17,  22,  29,  51,  87,  80,  62,
     18,  22,  37,  56,  68, 109, 103,  77,
     24,  35,  55,  64,  81, 104, 113,  92,
     49,  64,  78,  87, 103, 121, 120, 101,
     72,  92,  95,  98, 112, 100, 103,  99,
};
constexpr int kChrominance[64] = {
     17,  18,  24,  47,  99,  99,  99,  99,
     18,  21,  26,  66,  99,  99,  99,  99,
     24,  26,  56,  99,  99,  99,  99,  99,
     47,  66,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99,
     99,  99,  99,  99,  99,  99,  99,  99,
};
// clang-format on

// A table as DQT stores it: scaled for quality 85 (factor 30 %), clamped
// to 1..255 for baseline, in zig-zag order.
std::vector<uint8_t> quality_85_zigzag(const int (&base)[64]) {
  std::vector<uint8_t> out;
  for (int diagonal = 0; diagonal < 15; ++diagonal) {
    const int low = diagonal < 8 ? 0 : diagonal - 7;
    const int high = diagonal < 8 ? diagonal : 7;
    for (int i = 0; i <= high - low; ++i) {
      const int row = diagonal % 2 ? low + i : high - i;
      const int q = (base[row * 8 + diagonal - row] * 30 + 50) / 100;
      out.push_back(static_cast<uint8_t>(q < 1 ? 1 : q > 255 ? 255 : q));
    }
  }
  return out;
}

// Four quadrants, one of them transparent over a colour of its own.
CL_PixelBuffer quadrant_buffer(int width, int height) {
  CL_PixelBuffer buffer(width, height);
  const uint32_t quadrant[2][2] = {{argb(220, 30, 20), argb(30, 200, 60)},
                                   {argb(20, 40, 210), argb(10, 200, 230, 0)}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t c = quadrant[y * 2 / height][x * 2 / width];
      uint8_t* p = buffer.get_data() + y * buffer.get_pitch() + x * 4;
      p[0] = static_cast<uint8_t>(channel(c, 16));
      p[1] = static_cast<uint8_t>(channel(c, 8));
      p[2] = static_cast<uint8_t>(channel(c, 0));
      p[3] = static_cast<uint8_t>(channel(c, 24));
    }
  }
  return buffer;
}

std::vector<uint8_t> save_to_file(const CL_PixelBuffer& buffer, const TempDir& dir) {
  OutputFile out(dir.file("out.jpg"));
  CL_JPEGProvider::save(buffer, out);
  out.commit();
  return dir.read("out.jpg");
}

TEST(JpegWriter, WritesBaselineThreeComponentsAtQuality85) {
  TempDir dir;
  const std::vector<uint8_t> file = save_to_file(quadrant_buffer(20, 12), dir);
  const std::vector<JpegSegment> segments = jpeg_segments(file);
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(segments.front().marker, 0xD8);
  EXPECT_EQ(segments.back().marker, 0xD9);
  EXPECT_EQ(segments.back().offset + 2, file.size());

  std::vector<std::vector<uint8_t>> tables(4);
  int frames = 0;
  for (const JpegSegment& s : segments) {
    if (s.marker >= 0xC1 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 &&
        s.marker != 0xCC) {
      ADD_FAILURE() << "frame other than baseline: 0xFF" << std::hex << int{s.marker};
    }
    if (s.marker == 0xC0) {
      ++frames;
      // precision, height, width, then id / sampling / table per component
      const std::vector<uint8_t> expected = {8, 0, 12,   0, 20, 3,    1, 0x22,
                                             0, 2, 0x11, 1, 3,  0x11, 1};
      EXPECT_EQ(s.payload, expected);
    }
    if (s.marker == 0xDB) {
      for (size_t i = 0; i + 65 <= s.payload.size(); i += 65) {
        ASSERT_EQ(s.payload[i] >> 4, 0) << "16-bit table";
        tables.at(s.payload[i] & 3)
            .assign(s.payload.begin() + static_cast<std::ptrdiff_t>(i + 1),
                    s.payload.begin() + static_cast<std::ptrdiff_t>(i + 65));
      }
    }
  }
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(tables[0], quality_85_zigzag(kLuminance));
  EXPECT_EQ(tables[1], quality_85_zigzag(kChrominance));
}

// The writer takes the program's 32-bit buffers, converting them, and
// buffers already in the 24-bit layout, whose rows may be padded.
class JpegWriterSource : public ::testing::TestWithParam<int> {};

TEST_P(JpegWriterSource, RoundTripKeepsColoursAndDropsAlpha) {
  const CL_PixelBuffer rgba = quadrant_buffer(32, 32);
  CL_PixelBuffer source = rgba;
  if (const int padding = GetParam(); padding >= 0) {
    source = CL_PixelBuffer(32, 32, 32 * 3 + padding, rgb888_format());
    rgba.copy_whole(source);
  }
  TempDir dir;
  const CL_PixelBuffer back = load(save_to_file(source, dir));
  ASSERT_EQ(back.get_width(), 32);
  ASSERT_EQ(back.get_height(), 32);
  for (const auto& point :
       {std::pair<int, int>{8, 8}, {24, 8}, {8, 24}, {24, 24}, {0, 0}, {31, 31}}) {
    const uint32_t written = rgba.read_pixel(point.first, point.second) | 0xFF000000u;
    EXPECT_TRUE(near_colour(back.read_pixel(point.first, point.second), written, 8))
        << point.first << "," << point.second;
  }
}

std::string source_name(const ::testing::TestParamInfo<int>& param) {
  return param.param < 0 ? std::string("Rgba32") : "Rgb24Padding" + std::to_string(param.param);
}

INSTANTIATE_TEST_SUITE_P(Formats, JpegWriterSource, ::testing::Values(-1, 0, 5), source_name);

TEST(JpegWriter, MissingDirectoryIsReportedWithTheName) {
  TempDir dir;
  const std::string target = dir.file("missing/out.jpg");
  OutputFile out(target);
  try {
    CL_JPEGProvider::save(quadrant_buffer(4, 4), out);
    ADD_FAILURE() << "no error";
  } catch (const CL_Error& e) {
    EXPECT_EQ(e.message(), "can't open " + target);
  }
  EXPECT_TRUE(dir.list().empty());
}

// A disk that fills up while the scan data is written, and a buffer with
// no pixels, which only the library refuses here (save_image refuses it
// before it gets this far).
struct EncoderFailure {
  const char* name;
  int width, height;
  unsigned long long file_size_limit;  // 0: none
  const char* message;
};
const EncoderFailure kEncoderFailures[] = {
    {"disk full", 256, 256, 2048, "Output file write error --- out of disk space?"},
    {"no pixels", 0, 16, 0, "Empty JPEG image (DNL not supported)"},
};

CL_PixelBuffer noise(int width, int height) {
  CL_PixelBuffer buffer(width, height);
  for (int i = 0; i < width * height * 4; ++i) {
    buffer.get_data()[i] = static_cast<uint8_t>(i * 7919 % 251);
  }
  return buffer;
}

// An encoder failure raises the library's text; the half-written temporary
// file goes with the OutputFile that owns it, and the file being replaced
// stays as it was.
TEST(JpegWriter, EncoderFailureRaisesTheLibrarysTextAndLeavesTheOldFileAlone) {
  const std::vector<uint8_t> old_file = {'o', 'l', 'd'};
  for (const EncoderFailure& c : kEncoderFailures) {
    if (c.file_size_limit && !kFileSizeLimitWorks) continue;
    TempDir dir;
    dir.write("out.jpg", old_file);
    std::string message = "(no error)";
    try {
      std::optional<FileSizeLimit> limit;
      if (c.file_size_limit) limit.emplace(c.file_size_limit);
      OutputFile out(dir.file("out.jpg"));
      CL_JPEGProvider::save(noise(c.width, c.height), out);
    } catch (const LibraryFatalError& e) {
      message = e.message();
    }
    EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(dir.read("out.jpg"), old_file) << c.name;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"out.jpg"}) << c.name;
  }
}

// Through the program's top level: status 1 and the library's text on the
// error stream, and still nothing left behind.
TEST(JpegWriterDeathTest, EncoderFailureLeavesTheOldFileAlone) {
  const std::vector<uint8_t> old_file = {'o', 'l', 'd'};
  for (const EncoderFailure& c : kEncoderFailures) {
    if (c.file_size_limit && !kFileSizeLimitWorks) continue;
    TempDir dir;
    dir.write("out.jpg", old_file);
    const auto save = [&] {
      // The death test's child ends without undoing the limit.
      std::optional<FileSizeLimit> limit;
      if (c.file_size_limit) limit.emplace(c.file_size_limit);
      std::exit(run_reporting_errors([&] {
        OutputFile out(dir.file("out.jpg"));
        CL_JPEGProvider::save(noise(c.width, c.height), out);
      }));
    };
    EXPECT_EXIT(save(), ::testing::ExitedWithCode(1), ::testing::Eq(std::string(c.message) + "\n"))
        << c.name;
    EXPECT_EQ(dir.read("out.jpg"), old_file) << c.name;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"out.jpg"}) << c.name;
  }
}

// The whole program, rewriting a JPEG sheet on a full disk: the library's
// text alone on the error stream, no report and no pause, status 1, the
// old sheet as it was and no temporary file beside it.
TEST(JpegWriter, ProgramEndsOnAFatalEncoderErrorLeavingTheSheetAlone) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  TempDir dir;
  JpegInput input = flat_jpeg_input(256, 64, 3, 0, 0, 0);
  for (size_t i = 0; i < input.samples.size(); ++i) {
    input.samples[i] = static_cast<uint8_t>(i * 7919 % 251);
  }
  const std::vector<uint8_t> sheet = encode_jpeg(input);
  dir.write("sheet.jpg", sheet);
  RunResult result;
  {
    const FileSizeLimit limit(4096);
    result = run_trellisan(dir.path(), {"sheet", "-x", "2"});
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Output file write error --- out of disk space?\n");
  EXPECT_EQ(result.out.find("Exception caught"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("RETURN"), std::string::npos) << result.out;
  EXPECT_EQ(dir.read("sheet.jpg"), sheet);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"sheet.jpg"});
}

}  // namespace

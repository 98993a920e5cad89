// Hostile inputs replayed through load_image: every file below
// tests/crashers/<format>/ (files built to crash, hang or over-allocate a
// reader, and every input that ever did), and those that cannot be kept as
// files: an endless device, a pipe, a file too large to keep. Each must be
// refused with an error in bounded memory; a hang shows as the timeout that
// the build gives this test.
//
// Some of the files are made by the generators in tests/support; after a
// change there, write them again with
//   crashers_test --gtest_also_run_disabled_tests --gtest_filter='*WriteGenerated*'
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <io.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cl/error.h"
#include "cl/platform.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"
#include "support/jpeg_file.h"
#include "support/png_file.h"
#include "support/reader_check.h"
#include "support/run.h"

namespace {

const std::string kCrashers = TRELLISAN_FIXTURES "/../crashers";
const char* const kFormats[] = {"png", "jpeg", "tga", "bmp", "pcx"};

// Peak resident memory of this process so far.
uint64_t peak_bytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
#endif
}

// How load_image ends: "refused: " and the message, or what else happened.
std::string outcome_of(const std::string& path) {
  try {
    load_image(path);
    return "loaded";
  } catch (const CL_Error& e) {
    return "refused: " + e.message();
  } catch (const LibraryFatalError& e) {
    return "refused: " + e.message();
  } catch (const std::exception& e) {
    return std::string("raised ") + e.what();
  }
}

bool refused(const std::string& outcome) { return outcome.rfind("refused: ", 0) == 0; }

// Far below what the files claim (a GiB and more), far above what reading
// their bytes takes, sanitizers included.
constexpr uint64_t kMemoryBound = uint64_t{256} << 20;

TEST(Crashers, EveryFileIsRefusedInBoundedMemory) {
  int files = 0;
  for (const char* format : kFormats) {
    const std::string dir = kCrashers + "/" + format;
    for (const cl_platform::DirectoryEntry& entry : cl_platform::list_directory(dir, "*")) {
      if (entry.is_directory || entry.name[0] == '.') continue;
      ++files;
      const std::string path = dir + "/" + entry.name;
      const std::string outcome = outcome_of(path);
      EXPECT_TRUE(refused(outcome)) << path << ": " << outcome;
      EXPECT_LE(peak_bytes(), kMemoryBound) << "after " << path;
    }
  }
  EXPECT_GT(files, 0) << "nothing found below " << kCrashers;
}

// A regular file is refused by its size, unread: here a sparse file a byte
// over the limit, which takes no room on the disk.
TEST(Crashers, RegularFileOverTheSizeLimitIsRefusedUnread) {
  TempDir dir;
  const std::string path = dir.file("x.png");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
#ifdef _WIN32
  const bool sized = _chsize_s(_fileno(file), static_cast<long long>(2 * kMaxImageBytes + 1)) == 0;
#else
  const bool sized = ftruncate(fileno(file), static_cast<off_t>(2 * kMaxImageBytes + 1)) == 0;
#endif
  std::fclose(file);
  if (!sized) GTEST_SKIP() << "no sparse file of 2 GiB here";
  EXPECT_EQ(outcome_of(path), "refused: File is too large to be read as an image: " + path);
  EXPECT_LE(peak_bytes(), kMemoryBound);
}

// Windows has neither named pipes among files nor devices to link to.
#ifndef _WIN32

// A pipe tells no size; what it gives is read in steps to its end.
TEST(Crashers, PipeIsReadToItsEnd) {
  TempDir dir;
  const std::string path = dir.file("x.png");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  PngImage png;
  png.width = 300;
  png.height = 200;
  uint32_t noise = 1;  // does not compress, so the file is longer than a step
  for (uint32_t i = 0; i < png.width * png.height * 4; ++i) {
    noise = noise * 1664525 + 1013904223;
    png.samples.push_back(static_cast<uint16_t>(noise >> 24));
  }
  const std::vector<uint8_t> bytes = encode_png(png);
  ASSERT_GT(bytes.size(), size_t{1} << 16);
  std::thread writer([&] {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return;
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  });
  std::string outcome = "loaded";
  CL_PixelBuffer image;
  try {
    image = load_image(path);
  } catch (const CL_Error& e) {
    outcome = e.message();
  }
  writer.join();
  ASSERT_EQ(outcome, "loaded");
  std::vector<uint32_t> colours;
  for (size_t i = 0; i < png.samples.size(); i += 4) {
    colours.push_back(uint32_t{png.samples[i + 3]} << 24 | uint32_t{png.samples[i]} << 16 |
                      uint32_t{png.samples[i + 1]} << 8 | png.samples[i + 2]);
  }
  EXPECT_TRUE(reader_check::colours_are(image, 300, 200, colours));
}

// A device without end, linked under an image's name, is read up to the
// limit and refused there. The store of what was read grows to the limit
// but not past it: the old reader doubled it to twice the limit.
TEST(Crashers, EndlessDeviceIsRefusedAtTheSizeLimit) {
  TempDir dir;
  const std::string path = dir.file("x.png");
  ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
  EXPECT_EQ(outcome_of(path), "refused: File is too large to be read as an image: " + path);
  // The limit, plus the half of it that is copied while the store grows
  // the last time, plus what a sanitizer build adds.
  EXPECT_LE(peak_bytes(), 2 * kMaxImageBytes * 3 / 2 + (uint64_t{512} << 20));
}

#endif  // _WIN32

// Writes the generated files of the folder; see the header comment.
TEST(Crashers, DISABLED_WriteGeneratedFiles) {
  const auto write = [](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = kCrashers + "/jpeg/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size()) << path;
    EXPECT_EQ(std::fclose(file), 0) << path;
  };

  // Loaded with the missing half filled in grey.
  for (const bool progressive : {false, true}) {
    JpegInput input = noisy_jpeg_input(64, 64);
    input.progressive = progressive;
    const std::vector<uint8_t> whole = encode_jpeg(input);
    write(progressive ? "progressive_cut_in_half.jpg" : "cut_in_half.jpg",
          reader_check::cut(whole, whole.size() / 2));
  }
  // 140 bytes that took half a minute and 2 GB to become a grey picture.
  write("header_only_16384.jpg", header_only_jpeg(16384, 16384));
  // About 10 KB of bare scans: minutes of decoding, and 2 GB.
  for (const int scans : {999, 1001}) {
    ManyScanJpeg shape;
    shape.width = shape.height = 16384;
    shape.scans = scans;
    shape.with_data = false;
    write("bare_scans_" + std::to_string(scans) + "_16384.jpg", many_scan_jpeg(shape));
  }
  // As many scans, each with the data it needs: refused by the bound on
  // scans times pixels. (A quarter of the pixels, so that the file stays
  // under the 64 KiB the fuzzer reads of a seed.)
  ManyScanJpeg budget;
  budget.width = budget.height = 8192;
  budget.scans = 999;
  budget.sparse_colour = true;
  write("scans_over_budget_8192.jpg", many_scan_jpeg(budget));
  // A full-resolution progressive header of 16384 x 16384, whose DCT
  // coefficients alone would take 1.5 GiB.
  std::vector<uint8_t> coefficients = reader_check::fixture("jpeg/quadrants_progressive.jpg");
  for (const JpegSegment& s : jpeg_segments(coefficients)) {
    if (s.marker != 0xC2) continue;
    coefficients[s.offset + 5] = coefficients[s.offset + 7] = 0x40;
    coefficients[s.offset + 6] = coefficients[s.offset + 8] = 0x00;
  }
  write("coefficients_over_1gib_16384.jpg", coefficients);
}

}  // namespace

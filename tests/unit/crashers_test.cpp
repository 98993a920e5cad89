// Hostile inputs replayed through load_image: every file below
// tests/crashers/<format>/ (files built to crash, hang or over-allocate a
// reader, and every input that ever did), each as a test of its own named
// by its file, and those that cannot be kept as files: an endless device,
// a pipe, a file too large to keep. Each must be refused with an error in
// bounded memory; a hang shows as the timeout that the build gives these
// tests, on the test of the file that hangs.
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
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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

// "<format>/<name>" of every file below kCrashers, listed when the tests
// are registered.
std::vector<std::string> crasher_files() {
  std::vector<std::string> files;
  for (const char* format : kFormats) {
    const std::string dir = kCrashers + "/" + format;
    for (const cl_platform::DirectoryEntry& entry : cl_platform::list_directory(dir, "*")) {
      if (!entry.is_directory && entry.name[0] != '.') files.push_back(format + ("/" + entry.name));
    }
  }
  return files;
}

// A test name made of the file's: letters and digits kept, the rest '_'.
std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!kept) c = '_';
  }
  return name;
}

class Crashers : public testing::TestWithParam<std::string> {};

TEST_P(Crashers, IsRefusedInBoundedMemory) {
  const std::string path = kCrashers + "/" + GetParam();
  const std::string outcome = outcome_of(path);
  EXPECT_TRUE(refused(outcome)) << path << ": " << outcome;
  EXPECT_LE(peak_bytes(), kMemoryBound) << "after " << path;
}

// No prefix, so that every name starts "Crashers.", as the runs that
// leave these out expect.
INSTANTIATE_TEST_SUITE_P(, Crashers, testing::ValuesIn(crasher_files()), test_name);

TEST(CrasherFiles, AreThere) {
  EXPECT_GT(crasher_files().size(), 0u) << "nothing found below " << kCrashers;
}

// A regular file is refused by its size, unread: here a sparse file a byte
// over the limit, which takes no room on the disk.
TEST(CrasherInputs, RegularFileOverTheSizeLimitIsRefusedUnread) {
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

// Windows has neither named pipes among files nor devices to link to; the
// end-to-end tests run these cases against the Windows build under Wine.
#ifndef _WIN32

// Only regular files are read. A pipe without a writer, a device (endless,
// or empty) and a socket are refused as they are opened, without waiting
// for anything: a hang here shows as the test's timeout.
TEST(CrasherInputs, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
  const int unix_socket = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(unix_socket, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.file("socket.png");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(unix_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const struct {
    const char* name;
    const char* link_to;  // null: the name itself
    const char* message;
  } cases[] = {
      {"pipe.png", nullptr, "Not a regular file, so not read as an image: "},
      {"linked.png", "pipe.png", "Not a regular file, so not read as an image: "},
      {"zero.png", "/dev/zero", "Not a regular file, so not read as an image: "},
      {"null.png", "/dev/null", "Not a regular file, so not read as an image: "},
      // Opening a socket fails at once.
      {"socket.png", nullptr, "Could not open file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    if (c.link_to) {
      const std::string target = c.link_to[0] == '/' ? c.link_to : dir.file(c.link_to);
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }
    EXPECT_EQ(outcome_of(path), std::string("refused: ") + c.message + path);
  }
  close(unix_socket);
  EXPECT_LE(peak_bytes(), kMemoryBound);
}

#endif  // _WIN32

// Writes the generated files of the folder; see the header comment.
TEST(CrasherFiles, DISABLED_WriteGeneratedFiles) {
  const auto write = [](const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string format = name.substr(name.rfind('.') + 1) == "png" ? "png" : "jpeg";
    const std::string path = kCrashers + "/" + format + "/" + name;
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

  // 64 KiB that the PNG reader's own path inflates to 64 MiB before it
  // finds the fault, and then hands to libpng, which decodes it again:
  // image data a row short, with a wrong checksum, and with a bad filter
  // byte in the last row.
  const uint32_t side = 4096;
  const size_t row = 1 + 4 * size_t{side};
  std::vector<uint8_t> rows(row * side);
  const auto png_of = [&](const std::vector<uint8_t>& stream) {
    return join_png({{"IHDR", ihdr_data(side, side, 8, 6)}, {"IDAT", stream}, {"IEND", {}}});
  };
  write("a_row_short_4096.png",
        png_of(zlib_compress(std::vector<uint8_t>(rows.begin(), rows.end() - long(row)))));
  std::vector<uint8_t> bad_checksum = zlib_compress(rows);
  bad_checksum.back() ^= 1;
  write("bad_checksum_4096.png", png_of(bad_checksum));
  rows[(side - 1) * row] = 5;
  write("bad_filter_in_last_row_4096.png", png_of(zlib_compress(rows)));
}

}  // namespace

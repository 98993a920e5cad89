// --dry-run: every input is read and measured and every check made, the
// console shows what the run would show with "Would write" for each
// "Writing", the status is the run's, and nothing is created, replaced or
// removed. Each case is set up twice: one copy gets the dry run, and must
// keep its listing, every file's bytes and every modification time,
// directories' included (a temporary file made and removed again changes
// its directory's); the other gets the real run, whose output and status
// the dry run must match. Most cases leave the debris of a killed run
// where the outputs go or beside the inputs, which a real run that gets
// to its outputs clears and the dry run must not.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bmp_file.h"
#include "support/fixtures.h"
#include "support/jpeg_file.h"
#include "support/run.h"
#include "support/tga_file.h"

namespace {

namespace fs = std::filesystem;

const std::string kDebris = ".trellisan-AbCd1234.tmp";

struct Entry {
  std::vector<uint8_t> bytes;  // none for a directory
  fs::file_time_type modified;
  bool operator==(const Entry& other) const {
    return bytes == other.bytes && modified == other.modified;
  }
};

// Every entry of the tree by its name ("" for the top), with its bytes and
// modification time.
std::map<std::string, Entry> snapshot(const TempDir& dir) {
  std::map<std::string, Entry> entries;
  entries[""] = {{}, fs::last_write_time(fs::u8path(dir.path()))};
  for (const std::string& name : dir.list()) {
    Entry e;
    if (name.back() != '/') e.bytes = dir.read(name);
    e.modified = fs::last_write_time(fs::u8path(dir.file(name)));
    entries[name] = e;
  }
  return entries;
}

// Sets every modification time of the tree a day back, so that any write,
// however soon after the setup, shows in it.
void age(const TempDir& dir) {
  const fs::file_time_type then = fs::file_time_type::clock::now() - std::chrono::hours(24);
  std::vector<std::string> names = dir.list();
  // Deepest first; the top last.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    fs::last_write_time(fs::u8path(dir.file(*it)), then);
  }
  fs::last_write_time(fs::u8path(dir.path()), then);
}

std::vector<uint8_t> frame(int tag, int w = 24, int h = 20) {
  return png_rgba(marked_image(w, h, 2 + tag % 5, 1 + tag % 4, 14 + tag % 7, 12 + tag % 6, tag));
}

void frames(const TempDir& d, const std::string& prefix, int count) {
  for (int i = 1; i <= count; ++i) d.write(prefix + std::to_string(i) + ".png", frame(i));
}

// A 2 x 2 sheet of 16 x 16 cells on a background colour.
TestImage sheet(int tag, uint32_t background = 0) {
  TestImage s(32, 32, background);
  for (int i = 0; i < 4; ++i) {
    const int x0 = i / 2 * 16, y0 = i % 2 * 16;
    s.fill(x0 + 1 + (tag + i) % 4, y0 + 2 + i % 3, x0 + 12 + i % 3, y0 + 13, marker(x0, y0, tag));
  }
  return s;
}

std::vector<uint8_t> bmp_sheet(int tag) {
  const TestImage s = sheet(tag, 0xFFFF00FFu);
  bmpfile::Image b;
  b.width = s.width;
  b.height = s.height;
  for (const uint32_t c : s.pixels) b.pixels.push_back(c & 0xFFFFFFu);
  return bmpfile::encode(b);
}

std::vector<uint8_t> tga_sheet(int tag) {
  const TestImage s = sheet(tag);
  TgaImage tga;
  tga.width = static_cast<uint16_t>(s.width);
  tga.height = static_cast<uint16_t>(s.height);
  tga.pixels = s.pixels;
  return tga_file(tga);
}

struct DryRunCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> args;  // of the real run
  int status;                     // that the real run ends with
  bool writes;                    // whether the real run writes anything
};

std::ostream& operator<<(std::ostream& os, const DryRunCase& c) { return os << c.name; }

class DryRunTest : public testing::TestWithParam<DryRunCase> {};

TEST_P(DryRunTest, ShowsWhatTheRunWouldShowAndTouchesNothing) {
  const DryRunCase& c = GetParam();
  const TempDir dry, real;
  c.setup(dry);
  c.setup(real);
  age(dry);
  const std::map<std::string, Entry> before = snapshot(dry);
  const std::map<std::string, Entry> real_before = snapshot(real);

  std::vector<std::string> dry_args = c.args;
  dry_args.push_back("--dry-run");
  const RunResult would = run_trellisan(dry.path(), dry_args);
  const RunResult did = run_trellisan(real.path(), c.args);

  EXPECT_TRUE(snapshot(dry) == before) << "the dry run changed the tree";
  EXPECT_EQ(did.status, c.status) << did.out;
  EXPECT_EQ(would.status, did.status);
  EXPECT_EQ(would.out, as_dry_run(did.out));
  EXPECT_EQ(would.err, did.err);
  // Guards against a comparison of two runs that did nothing alike.
  EXPECT_EQ(snapshot(real) != real_before, c.writes) << did.out;
}

const DryRunCase kCases[] = {
    {"sequence_in_place",
     [](const TempDir& d) {
       frames(d, "f", 3);
       d.write(kDebris, {'o', 'l', 'd'});
     },
     {"f", "-p", "1"},
     0,
     true},
    {"sequence_into_another_directory_with_frame_data",
     [](const TempDir& d) {
       d.make_dir("frames");
       d.make_dir("out");
       frames(d, "frames/w", 4);
       d.write("out/" + kDebris, {'o', 'l', 'd'});
       d.write("out/w.json", {'{', '}', '\n'});
     },
     {"frames/w", "-o", "out/c", "--data=out/w.json"},
     0,
     true},
    {"sequence_that_fails_in_the_write_pass",
     [](const TempDir& d) {
       frames(d, "f", 4);
       d.make_dir("o3.png");
       d.write(kDebris, {'o', 'l', 'd'});
     },
     {"f", "-o", "o", "--data=d.json"},
     1,
     true},
    {"sequence_that_fails_in_the_bounds_pass",
     [](const TempDir& d) {
       frames(d, "f", 3);
       d.write("f2.png", frame(2, 24, 21));
       d.write(kDebris, {'o', 'l', 'd'});
     },
     {"f", "-o", "o"},
     1,
     false},
    {"sequence_into_a_missing_directory",
     [](const TempDir& d) {
       frames(d, "f", 2);
       d.write(kDebris, {'o', 'l', 'd'});
     },
     {"f", "-o", "nowhere/c"},
     1,
     false},
    {"sequence_where_a_file_stands_for_the_output_directory",
     [](const TempDir& d) {
       frames(d, "f", 2);
       d.write("o", {'o'});
     },
     {"f", "-o", "o/c"},
     1,
     false},
    {"frame_data_where_a_file_stands_for_its_directory",
     [](const TempDir& d) {
       frames(d, "f", 2);
       d.write(kDebris, {'o', 'l', 'd'});
     },
     {"f", "-o", "o", "--data=f1.png/d.json"},
     1,
     false},
    {"frame_data_named_like_debris",
     [](const TempDir& d) {
       frames(d, "f", 2);
       d.make_dir("out");
     },
     {"f", "-o", "o", "--data=out/.trellisan-ABCDEFGH.tmp"},
     1,
     false},
    {"frame_data_that_would_replace_an_input",
     [](const TempDir& d) {
       frames(d, "f", 2);
       d.write(kDebris, {'o', 'l', 'd'});
     },
     {"f", "-o", "o", "--data=f2.png"},
     1,
     false},
    {"sheets_in_place_with_a_bitmap",
     [](const TempDir& d) {
       d.write("s1.png", png_rgba(sheet(1)));
       d.write("s2.bmp", bmp_sheet(2));
       d.write(kDebris, {'o', 'l', 'd'});
     },
     {"s", "-x", "2", "-y", "2", "-t", "255,0,255", "--data=sheets.json"},
     0,
     true},
    {"jpeg_sheet_into_another_directory",
     [](const TempDir& d) {
       d.make_dir("out");
       d.write("s.jpg", encode_jpeg(noisy_jpeg_input(48, 16)));
       d.write("out/" + kDebris, {'o', 'l', 'd'});
     },
     {"s.jpg", "-x", "3", "-o", "out/", "--data=out/s.json"},
     0,
     true},
    {"sheets_that_fail_part_way",
     [](const TempDir& d) {
       d.write("s1.png", png_rgba(sheet(1)));
       d.write("s2.tga", tga_sheet(2));
       d.write("s3.png", png_rgba(sheet(3)));
       d.write(kDebris, {'o', 'l', 'd'});
     },
     {"s", "-x", "2", "-y", "2", "-p", "2"},
     1,
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, DryRunTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DryRunCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace

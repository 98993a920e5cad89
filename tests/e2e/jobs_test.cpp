// The job count changes nothing a user can see: each case runs the same
// inputs with TRELLISAN_JOBS=1 and TRELLISAN_JOBS=8, each in a fresh
// directory, and compares the whole standard output, standard error, the
// exit status, the directory listing and every file's bytes. Each case also
// checks that it went the way it was built to, so that two runs failing
// alike at the first step cannot pass for a comparison.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bmp_file.h"
#include "support/fixtures.h"
#include "support/jpeg_file.h"
#include "support/outcome.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "support/tga_file.h"

namespace {

using MakeInputs = std::function<void(const TempDir&)>;

// Runs with the real memory budget, so that decoded frames are kept
// between the passes as in a user's run; sequence_memory_test runs past it.
Outcome run_case(const MakeInputs& setup, const std::vector<std::string>& args,
                 const std::string& jobs) {
  const TempDir dir;
  setup(dir);
  Outcome o;
  {
    const ScopedEnv jobs_env("TRELLISAN_JOBS", jobs);
    o.run = run_trellisan(dir.path(), args);
  }
  record_tree(dir, o);
  return o;
}

// A 24 x 20 frame drawn in a rect that moves with the frame number, or a
// blank one.
std::vector<uint8_t> frame(int i, bool blank = false, int w = 24, int h = 20) {
  if (blank) return png_rgba(TestImage(w, h));
  return png_rgba(marked_image(w, h, 2 + i % 7, 1 + i % 5, 9 + i % 11, 8 + i % 9, i));
}

std::string two_digits(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// Frames f01.png ... fNN.png.
void frames(const TempDir& dir, int count, const std::function<bool(int)>& blank = nullptr) {
  for (int i = 1; i <= count; ++i)
    dir.write("f" + two_digits(i) + ".png", frame(i, blank && blank(i)));
}

// A JPEG whose Huffman table claims more codes than a table can hold: the
// library gives up on it with a fatal error while reading the header.
std::vector<uint8_t> fatal_jpeg() {
  std::vector<uint8_t> file = encode_jpeg(flat_jpeg_input(24, 20, 3, 200, 10, 10));
  for (const JpegSegment& s : jpeg_segments(file)) {
    if (s.marker != 0xC4) continue;
    // Marker, two length bytes, the table class and id, then 16 counts.
    for (size_t k = 0; k < 16; ++k) file[s.offset + 5 + k] = 0xFF;
    return file;
  }
  ADD_FAILURE() << "the encoder wrote no Huffman table";
  return file;
}

// A 2 x 2 sheet of 16 x 16 cells, each drawn in its own rect.
TestImage sheet(int tag) {
  TestImage s(32, 32);
  for (int c = 0; c < 2; ++c) {
    for (int r = 0; r < 2; ++r) {
      const int x = c * 16, y = r * 16;
      for (int yy = y + 2 + (tag + c) % 4; yy < y + 12 + r; ++yy) {
        for (int xx = x + 1 + (tag + r) % 5; xx < x + 13 + c; ++xx)
          s.set(xx, yy, marker(xx, yy, tag));
      }
    }
  }
  return s;
}

// A frame as above on a field of opaque magenta, with a few faint pixels
// and keyed pixels inside the drawn part.
std::vector<uint8_t> keyed_frame(int i) {
  TestImage image = marked_image(24, 20, 2 + i % 7, 1 + i % 5, 9 + i % 11, 8 + i % 9, i);
  for (uint32_t& p : image.pixels) {
    if (p == 0) p = 0xFFFF00FF;
  }
  image.set(3 + i % 7, 2 + i % 5, 0xFFFF00FF);
  image.set(i % 24, 19, 0x05FFFFFF);
  image.set(23, i % 20, 0x40808080);
  return png_rgba(image);
}

std::vector<uint8_t> bmp_sheet(int tag) {
  const TestImage s = sheet(tag);
  bmpfile::Image b;
  b.width = s.width;
  b.height = s.height;
  for (uint32_t c : s.pixels) b.pixels.push_back(c & 0xFFFFFF);
  return bmpfile::encode(b);
}

// A 160 x 120 frame drawn almost all over, so that a sheet of a few dozen
// is several stripes of compression; every fourth repeats the one before.
std::vector<uint8_t> sheet_frame(int i) {
  const int tag = i % 4 == 0 ? i - 1 : i;
  return png_rgba(marked_image(160, 120, 1 + tag % 3, 2, 158 - tag % 5, 118, tag));
}

struct JobsCase {
  const char* name;
  MakeInputs setup;
  std::vector<std::string> args;
  int status;            // what the run must end with
  const char* out_part;  // a text its standard output must hold
};

std::ostream& operator<<(std::ostream& os, const JobsCase& c) { return os << c.name; }

class JobsTest : public testing::TestWithParam<JobsCase> {};

TEST_P(JobsTest, EightJobsShowWhatOneJobShows) {
  const JobsCase& c = GetParam();
  const Outcome one = run_case(c.setup, c.args, "1");
  const Outcome many = run_case(c.setup, c.args, "8");
  EXPECT_EQ(one.run.status, c.status) << one.run.out << one.run.err;
  EXPECT_NE(one.run.out.find(c.out_part), std::string::npos) << one.run.out;
  expect_same_outcome(one, many);
}

const JobsCase kCases[] = {
    {"sequence_with_blank_frames",
     [](const TempDir& d) { frames(d, 30, [](int i) { return i == 1 || i % 7 == 0; }); },
     {"f", "-o", "o", "-p", "1"},
     0,
     "Writing o30.png...\n"},
    {"size_mismatch_in_the_middle",
     [](const TempDir& d) {
       frames(d, 20);
       d.write("f11.png", png_rgba(marked_image(24, 21, 3, 3, 9, 9, 11)));
     },
     {"f", "-o", "o"},
     1,
     "Exception caught : Error, all images need to be the exact same dimensions"},
    {"unreadable_file_in_the_bounds_pass",
     [](const TempDir& d) {
       frames(d, 20);
       d.write("f09.png", std::vector<uint8_t>(100, 0x42));
     },
     {"f", "-o", "o"},
     1,
     "f09.png - Exception caught : "},
    {"output_that_cannot_be_written",
     [](const TempDir& d) {
       frames(d, 20);
       d.make_dir("o12.png");
     },
     {"f", "-o", "o"},
     1,
     "Writing o12.png...\nException caught : "},
    {"sequence_with_frame_data_in_another_directory",
     [](const TempDir& d) {
       frames(d, 20, [](int i) { return i % 6 == 0; });
       d.make_dir("out");
       d.make_dir("data");
     },
     {"f", "-o", "out/c", "-p", "1", "--data=data/walk.json"},
     0,
     "Writing out/c20.png...\nWriting data/walk.json...\n"},
    {"frame_data_whose_place_is_refused_before_any_image_is_written",
     [](const TempDir& d) {
       frames(d, 20);
       d.make_dir("out");
     },
     {"f", "-o", "o", "--data=out/.trellisan-0123abcd.tmp"},
     1,
     "(Size: 17 X 15)\nException caught : Not written, as a later run would remove it"},
    {"input_too_small_for_the_shared_rect_in_the_write_pass",
     [](const TempDir& d) {
       frames(d, 20);
       d.write("f07.png", png_rgba(TestImage(4, 4)));
     },
     {"f", "-o", "o"},
     1,
     "Writing o06.png...\nException caught : Error, f07.png (Size: 4 X 4) does not hold"},
    {"jpeg_that_ends_the_run_in_the_middle",
     [](const TempDir& d) {
       frames(d, 20);
       std::remove(d.file("f10.png").c_str());
       d.write("f10.jpg", fatal_jpeg());
     },
     {"f", "-o", "o"},
     1,
     "f10.jpg - "},
    {"sheets_with_a_bad_sheet_in_the_middle",
     [](const TempDir& d) {
       for (int i = 1; i <= 9; ++i) d.write("s" + std::to_string(i) + ".png", png_rgba(sheet(i)));
       d.write("s10.bmp", bmp_sheet(10));
       d.make_dir("out");
       d.write("s6.png", png_rgba(TestImage(31, 32)));
     },
     {"s", "-x", "2", "-y", "2", "-p", "1", "-o", "out/"},
     1,
     "Optimizing s6.png Exception caught : Image X doesn't cleanly divide"},
    {"sheets_replaced_in_place_up_to_one_that_cannot_be_written",
     [](const TempDir& d) {
       for (int i = 1; i <= 9; ++i) d.write("s" + std::to_string(i) + ".png", png_rgba(sheet(i)));
       d.write("s0.bmp", bmp_sheet(0));
       const TestImage s5 = sheet(5);
       TgaImage tga;
       tga.width = 32;
       tga.height = 32;
       tga.pixels = s5.pixels;
       d.write("s5.tga", tga_file(tga));
     },
     {"s", "-x", "2", "-y", "2"},
     1,
     "Optimizing s5.tga Final bounding Rect [1, 3, 14, 13] (Size: 13 X 10)\n"
     "Exception caught : TargaProvider doesn't support saving"},
    {"sequence_with_a_threshold_the_key_cleared_and_bled",
     [](const TempDir& d) {
       for (int i = 1; i <= 30; ++i) d.write("f" + two_digits(i) + ".png", keyed_frame(i));
     },
     {"f", "-o", "o", "-p", "1", "--alpha=8", "-t", "255,0,255", "--clear-key", "--bleed=3"},
     0,
     "Writing o30.png...\n"},
    {"sequence_into_one_sheet_merging_repeats",
     [](const TempDir& d) {
       for (int i = 1; i <= 40; ++i) d.write("f" + two_digits(i) + ".png", sheet_frame(i));
     },
     {"f", "-o", "o", "-p", "1", "--sheet=o.png", "--merge-duplicates", "--bleed=2",
      "--data=o.json"},
     0,
     "Merged 10 duplicate frames.\nWriting o.png...\nWriting o.json...\n"},
    {"sheets_keyed_and_bled_slot_by_slot",
     [](const TempDir& d) {
       for (int i = 1; i <= 9; ++i) d.write("s" + std::to_string(i) + ".png", png_rgba(sheet(i)));
       d.write("s10.bmp", bmp_sheet(10));
       d.make_dir("out");
     },
     {"s", "-x", "2", "-y", "2", "-p", "1", "-o", "out/", "-t", "0,0,0", "--clear-key",
      "--bleed=4096"},
     0,
     "Cannot save bitmap yet.  Doing png instead."},
    {"sequence_as_a_godot_resource",
     [](const TempDir& d) { frames(d, 30, [](int i) { return i % 9 == 0; }); },
     {"f", "-o", "o", "-p", "1", "--data=walk.tres", "--format=godot"},
     0,
     "Writing o30.png...\nWriting walk.tres...\n"},
    {"sheets_as_a_json_hash_multipack",
     [](const TempDir& d) {
       for (int i = 1; i <= 9; ++i) d.write("s" + std::to_string(i) + ".png", png_rgba(sheet(i)));
       d.write("s10.bmp", bmp_sheet(10));
       d.make_dir("out");
     },
     {"s", "-x", "2", "-y", "2", "-p", "1", "-o", "out/", "--data=out/s.json",
      "--format=json-hash"},
     0,
     "Writing out/s.json...\nWriting out/s-1.json...\n"},
    {"jpeg_sheet_among_sheets_to_bleed_refused_before_any_is_written",
     [](const TempDir& d) {
       for (int i = 1; i <= 9; ++i) d.write("s" + std::to_string(i) + ".png", png_rgba(sheet(i)));
       d.write("s5.jpg", encode_jpeg(flat_jpeg_input(32, 32, 3, 200, 10, 10)));
     },
     {"s", "-x", "2", "-y", "2", "--bleed=2"},
     1,
     "Found 10 images to process.\nException caught : Error, --bleed cannot be used on the "
     "JPEG sheet s5.jpg"},
};

INSTANTIATE_TEST_SUITE_P(Cases, JobsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<JobsCase>& p) {
                           return std::string(p.param.name);
                         });

class BadJobsTest : public testing::TestWithParam<const char*> {};

TEST_P(BadJobsTest, IsRefusedBeforeAnyFileIsTouched) {
  const TempDir dir;
  frames(dir, 3);
  const std::vector<std::string> before = dir.list();
  const std::map<std::string, std::vector<uint8_t>> bytes = {{"f01.png", dir.read("f01.png")}};
  RunResult r;
  {
    const ScopedEnv jobs("TRELLISAN_JOBS", GetParam());
    r = run_trellisan(dir.path(), {"f"});
  }
  EXPECT_EQ(r.out, std::string(kBanner) +
                       "Exception caught : Error, TRELLISAN_JOBS must be a positive number of "
                       "jobs, not \"" +
                       GetParam() + "\"\n" + kReturnPrompt);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.list(), before);
  EXPECT_TRUE(dir.read("f01.png") == bytes.at("f01.png"));
}

INSTANTIATE_TEST_SUITE_P(Values, BadJobsTest,
                         testing::Values("0", "", "-2", "three", "4x", " 4", "1.5"));

}  // namespace

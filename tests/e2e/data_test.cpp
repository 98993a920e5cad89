// --data=file: after a run that wrote every output, one JSON file that
// tells a game engine where each cut frame sat in its source. Each case
// runs with one job and with eight, each in a fresh directory, and the
// data file must be what the frame data records of the case's known
// geometry give (data/data_file.h, tested on its own), byte for byte, in both;
// a case that does not write over its inputs also runs again, and must
// give the same bytes. The refusals come before any write, and a run that
// fails part way writes no data file.
//
// These run against trellisan.exe under Wine too (make windows-test): the
// data file must be the same bytes there.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/data_file.h"
#include "support/bmp_file.h"
#include "support/fixtures.h"
#include "support/jpeg_file.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "support/tga_file.h"

namespace {

// "{dir}" in a text stands for the run's directory.
std::string in_dir(std::string text, const TempDir& dir) {
  const std::string mark = "{dir}";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), dir.path());
    at += dir.path().size();
  }
  return text;
}

// A frame's drawn box in its own coordinates; all 0 for a blank one.
struct Box {
  int left, top, right, bottom;
  bool blank() const { return right <= left; }
};

Rect union_of(const std::vector<Box>& boxes) {
  Rect u;
  bool first = true;
  for (const Box& b : boxes) {
    if (b.blank()) continue;
    const Rect r(b.left, b.top, b.right, b.bottom);
    u = first ? r
              : Rect(std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right),
                     std::max(u.bottom, r.bottom));
    first = false;
  }
  return u;
}

std::vector<uint8_t> frame_png(int w, int h, const Box& b, int tag) {
  return png_rgba(marked_image(w, h, b.left, b.top, b.right, b.bottom, tag));
}

// A sheet of fx x fy cells of cw x ch, cell i (column by column) drawn in
// boxes[i], on a background colour.
TestImage sheet_image(int cw, int ch, int fx, int fy, const std::vector<Box>& boxes, int tag,
                      uint32_t background = 0) {
  TestImage sheet(cw * fx, ch * fy, background);
  for (int i = 0; i < fx * fy; ++i) {
    const Box& b = boxes[static_cast<size_t>(i)];
    const int x0 = i / fy * cw, y0 = i % fy * ch;
    for (int y = b.top; y < b.bottom; ++y) {
      for (int x = b.left; x < b.right; ++x) sheet.set(x0 + x, y0 + y, marker(x0 + x, y0 + y, tag));
    }
  }
  return sheet;
}

// The sheet's shared rect in cell coordinates: a blank cell joins with its
// centre point.
Rect sheet_rect(int cw, int ch, const std::vector<Box>& boxes) {
  std::vector<Box> joined;
  for (const Box& b : boxes) joined.push_back(b.blank() ? Box{cw / 2, ch / 2, cw / 2, ch / 2} : b);
  Rect u(joined[0].left, joined[0].top, joined[0].right, joined[0].bottom);
  for (const Box& b : joined) {
    u = Rect(std::min(u.left, b.left), std::min(u.top, b.top), std::max(u.right, b.right),
             std::max(u.bottom, b.bottom));
  }
  return u;
}

std::vector<uint8_t> bmp_of(const TestImage& image) {
  bmpfile::Image b;
  b.width = image.width;
  b.height = image.height;
  for (const uint32_t c : image.pixels) b.pixels.push_back(c & 0xFFFFFFu);
  return bmpfile::encode(b);
}

// The width and height a written PNG or JPEG file declares.
std::pair<int, int> image_size(const std::vector<uint8_t>& file) {
  if (file.size() > 2 && file[0] == 0xFF && file[1] == 0xD8) {
    for (const JpegSegment& s : jpeg_segments(file)) {
      if (s.marker == 0xC0 && s.payload.size() >= 5) {
        return {s.payload[3] << 8 | s.payload[4], s.payload[1] << 8 | s.payload[2]};
      }
    }
    return {-1, -1};
  }
  const PngHeader h = png_header(file);
  return {h.width, h.height};
}

struct DataCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> args;  // with --data
  std::string data;               // the data file, as the program names it
  std::string out_tail;           // how standard output ends
  std::function<std::vector<DataImage>()> images;
  bool rerun;  // the run leaves its inputs as they were
};

std::ostream& operator<<(std::ostream& os, const DataCase& c) { return os << c.name; }

struct Outcome {
  RunResult run;
  std::vector<std::string> listing;
  std::string data;
};

Outcome run_in(const TempDir& dir, const DataCase& c, const std::string& jobs) {
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(in_dir(a, dir));
  Outcome o;
  {
    const ScopedEnv jobs_env("TRELLISAN_JOBS", jobs);
    o.run = run_trellisan(dir.path(), args);
  }
  o.listing = dir.list();
  const std::string data = in_dir(c.data, dir);
  const std::string relative =
      data.rfind(dir.path() + "/", 0) == 0 ? data.substr(dir.path().size() + 1) : data;
  if (dir.exists(relative)) o.data = text_of(dir.read(relative));
  return o;
}

class DataTest : public testing::TestWithParam<DataCase> {};

TEST_P(DataTest, DescribesEveryWrittenImageTheSameForAnyJobCount) {
  const DataCase& c = GetParam();
  const TempDir one_dir, many_dir;
  c.setup(one_dir);
  c.setup(many_dir);
  const Outcome one = run_in(one_dir, c, "1");
  const Outcome many = run_in(many_dir, c, "8");

  ASSERT_EQ(one.run.status, 0) << one.run.out;
  EXPECT_TRUE(ends_with(one.run.out, in_dir(c.out_tail, one_dir))) << one.run.out;
  const std::vector<DataImage> images = c.images();
  EXPECT_EQ(one.data, data_file_text(images, in_dir(c.data, one_dir), one_dir.path()));
  for (const DataImage& image : images) {
    ASSERT_TRUE(one_dir.exists(image.path)) << image.path;
    EXPECT_EQ(image_size(one_dir.read(image.path)), std::make_pair(image.width, image.height))
        << image.path;
  }

  EXPECT_EQ(many.run.status, one.run.status);
  EXPECT_TRUE(ends_with(many.run.out, in_dir(c.out_tail, many_dir))) << many.run.out;
  EXPECT_EQ(many.listing, one.listing);
  EXPECT_EQ(many.data, data_file_text(images, in_dir(c.data, many_dir), many_dir.path()));
  if (c.data.find("{dir}") == std::string::npos) {
    EXPECT_EQ(many.run.out, one.run.out);
    EXPECT_EQ(many.data, one.data);
  }

  if (c.rerun) {
    const Outcome again = run_in(many_dir, c, "8");
    EXPECT_EQ(again.run.status, 0) << again.run.out;
    EXPECT_EQ(again.listing, many.listing);
    EXPECT_EQ(again.data, many.data);
  }
}

// Four frames of 24 x 20, the third blank, cropped with a border of 2 from
// frames/ into out/, the data file in data/: every image one level up.
const std::vector<Box> kWalk = {{5, 3, 20, 18}, {8, 6, 22, 17}, {0, 0, 0, 0}, {6, 4, 19, 16}};

// Two frames whose union is the whole frame: nothing is trimmed.
const std::vector<Box> kWhole = {{0, 0, 10, 12}, {6, 2, 16, 9}};

// A 4 x 2 sheet of 12 x 10 cells, the fourth cell blank.
const std::vector<Box> kCoin = {{3, 2, 9, 8},  {4, 1, 10, 7}, {2, 3, 8, 9}, {0, 0, 0, 0},
                                {5, 2, 11, 6}, {3, 4, 9, 10}, {1, 1, 7, 8}, {4, 3, 8, 9}};
const std::vector<Box> kSheetA = {{2, 3, 9, 12}, {4, 1, 14, 10}, {3, 3, 11, 15}, {1, 2, 8, 9}};
const std::vector<Box> kSheetB = {{6, 2, 15, 9}, {3, 1, 12, 8}, {8, 3, 18, 11}, {5, 0, 14, 6}};

std::vector<DataImage> walk_images(const std::string& out, int padding) {
  std::vector<DataImage> images;
  for (int i = 1; i <= 4; ++i) {
    images.push_back(
        sequence_data_image(out + std::to_string(i) + ".png", union_of(kWalk), padding, 24, 20));
  }
  return images;
}

void walk_frames(const TempDir& d, const std::string& prefix) {
  for (int i = 0; i < 4; ++i) {
    d.write(prefix + std::to_string(i + 1) + ".png", frame_png(24, 20, kWalk[i], i + 1));
  }
}

const DataCase kCases[] = {
    {"sequence_with_padding_and_a_blank_frame_in_subdirectories",
     [](const TempDir& d) {
       for (const char* sub : {"frames", "out", "data"}) d.make_dir(sub);
       walk_frames(d, "frames/w");
     },
     {"frames/w", "-o", "out/cut", "-p", "2", "--data=data/walk.json"},
     "data/walk.json",
     "Writing out/cut4.png...\nWriting data/walk.json...\n",
     [] { return walk_images("out/cut", 2); },
     true},
    {"sequence_in_place_with_nothing_trimmed",
     [](const TempDir& d) {
       d.write("f1.png", frame_png(16, 12, kWhole[0], 1));
       d.write("f2.png", frame_png(16, 12, kWhole[1], 2));
     },
     {"f", "--data=anim.json"},
     "anim.json",
     "Writing f2.png...\nWriting anim.json...\n",
     [] {
       return std::vector<DataImage>{sequence_data_image("f1.png", union_of(kWhole), 0, 16, 12),
                                     sequence_data_image("f2.png", union_of(kWhole), 0, 16, 12)};
     },
     true},
    // A blank frame of another size keeps its own source size; '\' in the
    // data path is '/', as in -o.
    {"sequence_with_a_larger_blank_frame_and_a_backslash_in_the_data_path",
     [](const TempDir& d) {
       d.make_dir("meta");
       d.write("g1.png", frame_png(24, 20, kWalk[0], 1));
       d.write("g2.png", png_rgba(TestImage(30, 26)));
       d.write("g3.png", frame_png(24, 20, kWalk[1], 3));
     },
     {"g", "-o", "o", "--data=meta\\g.json"},
     "meta/g.json",
     "Writing o3.png...\nWriting meta/g.json...\n",
     [] {
       const Rect shared = union_of({kWalk[0], kWalk[1]});
       return std::vector<DataImage>{sequence_data_image("o1.png", shared, 0, 24, 20),
                                     sequence_data_image("o2.png", shared, 0, 30, 26),
                                     sequence_data_image("o3.png", shared, 0, 24, 20)};
     },
     true},
    {"sequence_with_the_data_file_named_by_its_absolute_path",
     [](const TempDir& d) {
       for (const char* sub : {"frames", "out", "data"}) d.make_dir(sub);
       walk_frames(d, "frames/w");
     },
     {"frames/w", "-o", "out/cut", "-p", "1", "--data={dir}/data/walk.json"},
     "{dir}/data/walk.json",
     "Writing out/cut4.png...\nWriting {dir}/data/walk.json...\n",
     [] { return walk_images("out/cut", 1); },
     true},
    {"png_sheet_in_place_with_padding_and_a_blank_cell",
     [](const TempDir& d) {
       d.make_dir("atlas");
       d.write("coin.png", png_rgba(sheet_image(12, 10, 4, 2, kCoin, 1)));
     },
     {"coin.png", "-x", "4", "-y", "2", "-p", "3", "--data=atlas/coin.json"},
     "atlas/coin.json",
     "Final bounding Rect [1, 1, 14, 10] (Size: 13 X 9)\nWriting atlas/coin.json...\n",
     [] {
       return std::vector<DataImage>{sheet_data_image("coin.png", TextureFormat::kRgba8888,
                                                      sheet_rect(12, 10, kCoin), 3, 4, 2, 12, 10)};
     },
     false},
    // A JPEG holds no alpha: every cell is kept whole.
    {"jpeg_sheet_into_another_directory",
     [](const TempDir& d) {
       d.make_dir("out");
       d.write("s.jpg", encode_jpeg(noisy_jpeg_input(48, 16)));
     },
     {"s.jpg", "-x", "3", "-o", "out/", "--data=out/s.json"},
     "out/s.json",
     "Final bounding Rect [0, 0, 16, 16] (Size: 16 X 16)\nWriting out/s.json...\n",
     [] {
       return std::vector<DataImage>{sheet_data_image("out/s.jpg", TextureFormat::kRgb888,
                                                      Rect(0, 0, 16, 16), 0, 3, 1, 16, 16)};
     },
     true},
    // Two sheets of other cell sizes, the second a bitmap on magenta, written
    // as a PNG.
    {"two_sheets_in_one_run",
     [](const TempDir& d) {
       d.make_dir("sheets");
       d.make_dir("out");
       d.write("sheets/a.png", png_rgba(sheet_image(16, 16, 2, 2, kSheetA, 1)));
       d.write("sheets/b.bmp", bmp_of(sheet_image(20, 12, 2, 2, kSheetB, 5, 0xFFFF00FFu)));
     },
     {"sheets/", "-x", "2", "-y", "2", "-p", "1", "-t", "255,0,255", "-o", "out/",
      "--data=sheets.json"},
     "sheets.json",
     "Cannot save bitmap yet.  Doing png instead.Writing sheets.json...\n",
     [] {
       return std::vector<DataImage>{
           sheet_data_image("out/a.png", TextureFormat::kRgba8888, sheet_rect(16, 16, kSheetA), 1,
                            2, 2, 16, 16),
           sheet_data_image("out/b.png", TextureFormat::kRgba8888, sheet_rect(20, 12, kSheetB), 1,
                            2, 2, 20, 12)};
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, DataTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DataCase>& p) {
                           return std::string(p.param.name);
                         });

struct RefusalCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> args;
  std::string message;
  bool posix_only = false;  // the message or the file kind is POSIX's
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

class DataRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(DataRefusalTest, ComesBeforeAnyWrite) {
  const RefusalCase& c = GetParam();
  if (c.posix_only && testing_windows_binary()) GTEST_SKIP() << "POSIX only";
  const TempDir dir;
  c.setup(dir);
  const std::vector<std::string> listing = dir.list();
  std::map<std::string, std::vector<uint8_t>> bytes;
  for (const std::string& name : listing) {
    struct stat st;
    if (lstat(dir.file(name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      bytes[name] = dir.read(name);
  }

  const RunResult r = run_trellisan(dir.path(), c.args);

  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, failure(c.message))) << r.out;
  EXPECT_EQ(r.out.find("Writing"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Optimizing"), std::string::npos) << r.out;
  EXPECT_EQ(dir.list(), listing);
  for (const auto& [name, old] : bytes) EXPECT_TRUE(dir.read(name) == old) << name;
}

void two_frames(const TempDir& d) {
  d.write("f1.png", frame_png(24, 20, kWalk[0], 1));
  d.write("f2.png", frame_png(24, 20, kWalk[1], 2));
}

void two_frames_and_out(const TempDir& d) {
  two_frames(d);
  d.make_dir("out");
}

const RefusalCase kRefusals[] = {
    {"data_file_is_an_input",
     two_frames,
     {"f", "-o", "o", "--data=f1.png"},
     "Error, the frame data would replace an input, f1.png"},
    {"data_file_is_an_output",
     two_frames,
     {"f", "-o", "o", "--data=o2.png"},
     "Error, the output of f2.png and the frame data would both be written to o2.png"},
    {"data_file_is_an_output_spelled_another_way",
     two_frames_and_out,
     {"f", "-o", "out/o", "--data=out/../out/./o1.png"},
     "Error, the output of f1.png and the frame data would both be written to "
     "out/../out/./o1.png (the same file as out/o1.png)"},
    {"data_file_is_a_sheet_rebuilt_in_place",
     [](const TempDir& d) { d.write("s1.png", png_rgba(sheet_image(16, 16, 2, 2, kSheetA, 1))); },
     {"s", "-x", "2", "-y", "2", "--data=s1.png"},
     "Error, the output of s1.png and the frame data would both be written to s1.png"},
    {"data_file_in_a_missing_directory",
     two_frames,
     {"f", "-o", "o", "--data=nowhere/d.json"},
     "Error, cannot write --data=nowhere/d.json: No such file or directory"},
    {"data_file_is_a_directory",
     [](const TempDir& d) {
       two_frames(d);
       d.make_dir("meta");
     },
     {"f", "-o", "o", "--data=meta"},
     "Error, cannot write --data=meta: Is a directory"},
    // A name that can only be a directory's is one too, not a name without
    // a relative path.
    {"data_file_is_a_directory_by_its_slash",
     two_frames_and_out,
     {"f", "-o", "o", "--data=out/"},
     "Error, cannot write --data=out/: Is a directory"},
    {"data_file_is_a_directory_by_its_dot",
     two_frames_and_out,
     {"f", "-o", "o", "--data=out/."},
     "Error, cannot write --data=out/.: Is a directory"},
    {"data_file_where_a_file_stands_for_its_directory",
     two_frames,
     {"f", "-o", "o", "--data=f1.png/d.json"},
     "Error, cannot write --data=f1.png/d.json: Not a directory",
     true},
    {"data_file_name_longer_than_the_file_system_allows",
     two_frames,
     {"f", "-o", "o", "--data=" + std::string(300, 'd') + ".json"},
     "Error, cannot write --data=" + std::string(300, 'd') + ".json: File name too long",
     true},
    // The next run into that directory would remove it as debris.
    {"data_file_named_like_a_temporary_file",
     two_frames_and_out,
     {"f", "-o", "o", "--data=out/.trellisan-ABCDEFGH.tmp"},
     "Not written, as a later run would remove it as a killed run's temporary file: "
     "out/.trellisan-ABCDEFGH.tmp"},
    {"data_file_is_a_pipe",
     [](const TempDir& d) {
       two_frames(d);
       ASSERT_EQ(mkfifo(d.file("d.json").c_str(), 0644), 0);
     },
     {"f", "-o", "o", "--data=d.json"},
     "Not a regular file, so not replaced: d.json",
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, DataRefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& p) {
                           return std::string(p.param.name);
                         });

// JSON text must be UTF-8, so a name that is not cannot go into it; without
// --data the same run is fine.
TEST(DataNames, ANameThatIsNotUtf8IsRefusedBeforeAnyWrite) {
  if (testing_windows_binary()) GTEST_SKIP() << "Windows names are UTF-16, and always convert";
  const TempDir dir;
  const std::string name =
      "f\xff"
      "1.png";
  dir.write(name, frame_png(24, 20, kWalk[0], 1));
  dir.write("f2.png", frame_png(24, 20, kWalk[1], 2));
  const std::vector<std::string> listing = dir.list();

  const RunResult refused = run_trellisan(dir.path(), {"f", "-o", "o", "--data=d.json"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(ends_with(refused.out, failure("Error, --data=d.json cannot name o\xff"
                                             "1.png: the "
                                             "name is not valid UTF-8")))
      << refused.out;
  EXPECT_EQ(dir.list(), listing);

  const RunResult plain = run_trellisan(dir.path(), {"f", "-o", "o"});
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_TRUE(
      dir.exists("o\xff"
                 "1.png"));
}

// A run that fails part way has written some images, but no data file: an
// old one is left as it was.
TEST(DataAfterAFailure, NoDataFileIsWrittenAndAnOldOneStaysWhole) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    std::string written;  // an output the run got to write before it failed
  };
  const Case cases[] = {
      {"an output that is a directory",
       [](const TempDir& d) {
         walk_frames(d, "f");
         d.make_dir("o3.png");
       },
       {"f", "-o", "o", "--data=d.json"},
       "o2.png"},
      {"a sheet that cannot be written back",
       [](const TempDir& d) {
         const TestImage sheet = sheet_image(16, 16, 2, 2, kSheetA, 2);
         TgaImage tga;
         tga.width = static_cast<uint16_t>(sheet.width);
         tga.height = static_cast<uint16_t>(sheet.height);
         tga.pixels = sheet.pixels;
         d.write("s1.png", png_rgba(sheet_image(16, 16, 2, 2, kSheetA, 1)));
         d.write("s2.tga", tga_file(tga));
       },
       {"s", "-x", "2", "-y", "2", "--data=d.json"},
       "s1.png"},
  };
  const std::vector<uint8_t> old_data = {'{', '}', '\n'};
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string(c.what) + " with " + jobs + " jobs");
      const ScopedEnv jobs_env("TRELLISAN_JOBS", jobs);
      const TempDir dir;
      c.setup(dir);
      const std::vector<uint8_t> before =
          dir.exists(c.written) ? dir.read(c.written) : std::vector<uint8_t>();
      dir.write("d.json", old_data);

      const RunResult r = run_trellisan(dir.path(), c.args);

      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_EQ(r.out.find("d.json..."), std::string::npos) << r.out;
      EXPECT_TRUE(dir.read("d.json") == old_data);
      ASSERT_TRUE(dir.exists(c.written));
      EXPECT_FALSE(dir.read(c.written) == before) << c.written << " was not written";
      for (const std::string& name : dir.list()) {
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
      }
    }
  }
}

// A device in the data file's place is the system's: refused before any
// write, and left as it is. (As root, /dev/null itself would be replaced;
// a node of the same device made here stands for it.)
TEST(DataPlace, ADeviceIsNeverReplaced) {
  if (testing_windows_binary()) GTEST_SKIP() << "Windows has no devices among files";
  const TempDir dir;
  two_frames(dir);
  if (mknod(dir.file("null.json").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here";
  }
  const std::vector<std::string> listing = dir.list();
  const RunResult r = run_trellisan(dir.path(), {"f", "-o", "o", "--data=null.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, failure("Not a regular file, so not replaced: null.json"))) << r.out;
  EXPECT_EQ(r.out.find("Writing"), std::string::npos) << r.out;
  EXPECT_EQ(dir.list(), listing);
  struct stat st;
  ASSERT_EQ(lstat(dir.file("null.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// A link whose end is no file to replace is replaced itself, also where
// the system reaches the end by a link of its own whose text is no path
// (/dev/stdout, with standard output a pipe, ends at "pipe:[N]").
TEST(DataPlace, LinksToStandardOutputAreReplacedThemselves) {
  if (testing_windows_binary()) GTEST_SKIP() << "Windows replaces every link itself";
  const TempDir dir;
  two_frames(dir);
  dir.make_dir("out");
  ASSERT_EQ(symlink("/proc/self/fd/1", dir.file("d.json").c_str()), 0);
  ASSERT_EQ(symlink("/dev/stdout", dir.file("out/c1.png").c_str()), 0);
  const RunResult r = run_trellisan(dir.path(), {"f", "-o", "out/c", "--data=d.json"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ends_with(r.out, "Writing out/c2.png...\nWriting d.json...\n")) << r.out;
  for (const char* name : {"d.json", "out/c1.png"}) {
    struct stat st;
    ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
  }
  EXPECT_NE(text_of(dir.read("d.json")).find("\"image\": \"out/c1.png\""), std::string::npos);
}

// The data file is written last; a write of it that fails gives the
// system's reason, as an image's does.
TEST(DataPlace, AFailedWriteOfTheDataFileGivesTheSystemsReason) {
  if (testing_windows_binary()) GTEST_SKIP() << "Windows has no file-size limit";
  const TempDir dir;
  // One flat sheet of 64 cells: a small image, and a data file of many
  // frames.
  dir.write("s.png", png_rgba(TestImage(512, 8, 0xFF336699u)));
  dir.make_dir("out");
  const std::vector<uint8_t> old_data = {'{', '}', '\n'};
  dir.write("d.json", old_data);
  RunOptions options;
  options.file_size_limit = 4096;
  const RunResult r =
      run_trellisan(dir.path(), {"s", "-x", "64", "-o", "out/", "--data=d.json"}, "\n", options);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, "Writing d.json...\n" + failure("File too large"))) << r.out;
  EXPECT_TRUE(dir.read("d.json") == old_data);
  EXPECT_TRUE(dir.exists("out/s.png"));
}

// The relative path names the file the run wrote: "sub/.." with sub a
// link to deep/a/b is deep/a, where the system puts the images, not the
// directory that holds sub.
TEST(DataPlace, ImagesAreNamedWhereThroughLinksTheyWereWritten) {
  if (testing_windows_binary()) GTEST_SKIP() << "Windows takes \"..\" from the text";
  const TempDir dir;
  two_frames(dir);
  dir.make_dir("deep");
  dir.make_dir("deep/a");
  dir.make_dir("deep/a/b");
  dir.make_dir("deep/a/out");
  dir.make_dir("data");
  ASSERT_EQ(symlink("deep/a/b", dir.file("sub").c_str()), 0);
  ASSERT_EQ(symlink("../deep/a/b", dir.file("data/link").c_str()), 0);
  struct Case {
    const char* data;
    const char* image;  // of the first frame, as the data file names it
  };
  const Case cases[] = {
      {"d.json", "deep/a/out/cut1.png"},
      {"data/d.json", "../deep/a/out/cut1.png"},
      {"sub/d.json", "../out/cut1.png"},
      {"data/link/../d.json", "out/cut1.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const RunResult r =
        run_trellisan(dir.path(), {"f", "-o", "sub/../out/cut", std::string("--data=") + c.data});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(dir.exists("deep/a/out/cut1.png"));
    const std::string text = text_of(dir.read(c.data));
    EXPECT_NE(text.find("\"image\": \"" + std::string(c.image) + "\""), std::string::npos) << text;
  }
}

}  // namespace

// --format: the data file's layouts beside Phaser 3's. Each run's whole
// standard output and every data file's bytes, with one job and with
// eight; the refusals, which come before any file is read or written; and
// the run that fails part way, which writes no data file at all. The
// engine test (tests/engine) shows that PixiJS and Godot draw what these
// files say.
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "support/tga_file.h"

namespace {

// A sheet of two 6 x 4 cells side by side, the first drawn in
// [1, 3) x [1, 3), the second in [2, 5) x [0, 4): the shared rect is
// [1, 5) x [0, 4).
TestImage two_cells(int tag) {
  // Cell 0 covers columns 0 to 5 and cell 1 columns 6 to 11, so x = 8 to 10 below is 2 to 4 within
  // the second cell. The union of both drawings is 4 x 4 at (1, 0), and these numbers come back in
  // the expected texts: a spriteSourceSize of x 1, y 0, w 4, h 4, and a Godot margin of 6 - 4 = 2
  // in width and 4 - 4 = 0 in height. A change to the extent of that union changes the sheet cases
  // in kCases.
  TestImage sheet(12, 4);
  for (int y = 1; y < 3; ++y) {
    for (int x = 1; x < 3; ++x) sheet.set(x, y, marker(x, y, tag));
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 8; x < 11; ++x) sheet.set(x, y, marker(x, y, tag + 1));
  }
  return sheet;
}

// Two sheets, the second named with a space and a '#'.
void two_sheets(const TempDir& d) {
  for (const char* sub : {"sheets", "out", "data"}) d.make_dir(sub);
  // Tags 1 and 3, because two_cells also uses tag + 1: the four cells get the tags 1, 2, 3 and 4.
  d.write("sheets/a.png", png_rgba(two_cells(1)));
  // The space and the '#' are escaped in the JSON image path ("b%20%232.png") but stand as they
  // are in the Godot path and in the frame and animation names.
  d.write("sheets/b #2.png", png_rgba(two_cells(3)));
}

// Two 8 x 6 frames, drawn in [2, 5) x [1, 4) and [3, 7) x [2, 5).
void two_frames(const TempDir& d) {
  for (const char* sub : {"frames", "out", "data"}) d.make_dir(sub);
  // The union of the two drawings is [2, 7) x [1, 5), so 5 x 4 at (2, 1), and the Godot margin is
  // 8 - 5 = 3 wide and 6 - 4 = 2 high. A padding of 1 on each side makes a 7 x 6 cell, so in the
  // single sheet of 14 x 6 the second frame starts at x = 7 + 1 = 8.
  d.write("frames/w1.png", png_rgba(marked_image(8, 6, 2, 1, 5, 4, 1)));
  d.write("frames/w2.png", png_rgba(marked_image(8, 6, 3, 2, 7, 5, 2)));
}

// What one run left behind, copied out of its directory so that runs can be compared once their
// directories are out of scope.
struct FormatRun {
  RunResult result;
  std::vector<std::string> listing;
  std::map<std::string, std::string> data;  // each data file's text
};

// Each call sets up a directory of its own, so no run finds another's output, and two calls that
// differ only in jobs must return equal results.
FormatRun run_in(const std::function<void(const TempDir&)>& setup,
                 const std::vector<std::string>& args, const std::vector<std::string>& data_files,
                 const char* jobs) {
  const TempDir dir;
  setup(dir);
  FormatRun run;
  {
    // The inner block ends the life of jobs_env with the run, before the results are collected.
    const ScopedEnv jobs_env("TRELLISAN_JOBS", jobs);
    run.result = run_trellisan(dir.path(), args);
  }
  run.listing = dir.list();
  for (const std::string& f : data_files) {
    // A file that is not there gets no entry, rather than an empty text: a missing file then
    // differs from the expected map, and a dry run can be checked by the map being empty.
    if (dir.exists(f)) run.data[f] = text_of(dir.read(f));
  }
  return run;
}

struct FormatCase {
  // Also the suffix of the googletest name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> args;
  // The end of the real run's standard output. The dry run's expected end is made from it with
  // as_dry_run, so it is given once, in its "Writing" form.
  std::string out_tail;
  std::map<std::string, std::string> data;  // every data file and its text
};

// googletest prints a parameter with this operator; without it, a failing case would be shown as
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

class FormatTest : public testing::TestWithParam<FormatCase> {};

// The run with one job is held against the written expectations and the run with eight against the
// first, so an error common to both shows in the first comparison and one that depends on threads
// in the second.
TEST_P(FormatTest, WritesEveryFileTheSameForAnyJobCount) {
  const FormatCase& c = GetParam();
  std::vector<std::string> files;
  // The expected map's keys are the files to collect, so a case names its data files only once.
  for (const auto& [name, text] : c.data) files.push_back(name);
  const FormatRun one = run_in(c.setup, c.args, files, "1");
  const FormatRun many = run_in(c.setup, c.args, files, "8");
  // An assertion, not an expectation: after a failed first run the comparisons below would only
  // repeat its failure.
  ASSERT_EQ(one.result.status, 0) << one.result.out;
  EXPECT_TRUE(ends_with(one.result.out, c.out_tail)) << one.result.out;
  EXPECT_EQ(one.data, c.data);
  EXPECT_EQ(many.result.status, 0);
  // The whole output is compared, so the order of the progress lines may not depend on which
  // worker finishes first.
  EXPECT_EQ(many.result.out, one.result.out);
  EXPECT_EQ(many.listing, one.listing);
  EXPECT_EQ(many.data, one.data);

  // A dry run says it would write each of them, and writes nothing.
  std::vector<std::string> args = c.args;
  // The option goes on a copy of the arguments, as the case itself is const and shared.
  args.push_back("--dry-run");
  const FormatRun dry = run_in(c.setup, args, files, "8");
  EXPECT_EQ(dry.result.status, 0) << dry.result.out;
  EXPECT_TRUE(ends_with(dry.result.out, as_dry_run(c.out_tail))) << dry.result.out;
  EXPECT_TRUE(dry.data.empty());
}

// Some numbers follow from the layout. Without padding, the 4 x 4 cells of a sheet lie at x = 0
// and 4. load_steps is the count of textures and atlas regions plus one for the resource itself: 2
// + 2 + 1 = 5 for the two frames, 2 + 4 + 1 = 7 for the two sheets. Image paths are relative to
// the data file's directory, hence "../out/" from data/ but "out/" from the top. In the multipack
// only the first file lists the others.
const FormatCase kCases[] = {
    {"sheets_as_a_json_hash_multipack",
     two_sheets,
     {"sheets/", "-x", "2", "-p", "1", "-o", "out/", "--data=data/atlas.json",
      "--format=json-hash"},
     "Writing data/atlas.json...\nWriting data/atlas-1.json...\n",
     {{"data/atlas.json", R"({
  "frames": {
    "a.png#0": {
      "frame": {"x": 0, "y": 0, "w": 4, "h": 4},
      "rotated": false,
      "trimmed": true,
      "spriteSourceSize": {"x": 1, "y": 0, "w": 4, "h": 4},
      "sourceSize": {"w": 6, "h": 4}
    },
    "a.png#1": {
      "frame": {"x": 5, "y": 0, "w": 4, "h": 4},
      "rotated": false,
      "trimmed": true,
      "spriteSourceSize": {"x": 1, "y": 0, "w": 4, "h": 4},
      "sourceSize": {"w": 6, "h": 4}
    }
  },
  "animations": {
    "a": [
      "a.png#0",
      "a.png#1"
    ]
  },
  "meta": {
    "app": "trellisan",
    "version": "2.5",
    "image": "../out/a.png",
    "format": "RGBA8888",
    "size": {"w": 10, "h": 4},
    "scale": "1",
    "related_multi_packs": [
      "atlas-1.json"
    ]
  }
}
)"},
      {"data/atlas-1.json", R"({
  "frames": {
    "b #2.png#0": {
      "frame": {"x": 0, "y": 0, "w": 4, "h": 4},
      "rotated": false,
      "trimmed": true,
      "spriteSourceSize": {"x": 1, "y": 0, "w": 4, "h": 4},
      "sourceSize": {"w": 6, "h": 4}
    },
    "b #2.png#1": {
      "frame": {"x": 5, "y": 0, "w": 4, "h": 4},
      "rotated": false,
      "trimmed": true,
      "spriteSourceSize": {"x": 1, "y": 0, "w": 4, "h": 4},
      "sourceSize": {"w": 6, "h": 4}
    }
  },
  "animations": {
    "b #2": [
      "b #2.png#0",
      "b #2.png#1"
    ]
  },
  "meta": {
    "app": "trellisan",
    "version": "2.5",
    "image": "../out/b%20%232.png",
    "format": "RGBA8888",
    "size": {"w": 10, "h": 4},
    "scale": "1"
  }
}
)"}}},
    // One image, one animation named by the output base.
    {"sequence_in_one_sheet_as_json_hash",
     two_frames,
     {"frames/w", "-o", "out/cut", "-p", "1", "--sheet=out/walk.png", "--data=data/walk.json",
      "--format=json-hash"},
     "Writing out/walk.png...\nWriting data/walk.json...\n",
     {{"data/walk.json", R"({
  "frames": {
    "cut1.png": {
      "frame": {"x": 1, "y": 1, "w": 5, "h": 4},
      "rotated": false,
      "trimmed": true,
      "spriteSourceSize": {"x": 2, "y": 1, "w": 5, "h": 4},
      "sourceSize": {"w": 8, "h": 6}
    },
    "cut2.png": {
      "frame": {"x": 8, "y": 1, "w": 5, "h": 4},
      "rotated": false,
      "trimmed": true,
      "spriteSourceSize": {"x": 2, "y": 1, "w": 5, "h": 4},
      "sourceSize": {"w": 8, "h": 6}
    }
  },
  "animations": {
    "cut": [
      "cut1.png",
      "cut2.png"
    ]
  },
  "meta": {
    "app": "trellisan",
    "version": "2.5",
    "image": "../out/walk.png",
    "format": "RGBA8888",
    "size": {"w": 14, "h": 6},
    "scale": "1"
  }
}
)"}}},
    {"sequence_as_a_godot_resource",
     two_frames,
     {"frames/w", "-o", "out/cut", "-p", "1", "--data=data/walk.tres", "--format=godot"},
     "Writing out/cut2.png...\nWriting data/walk.tres...\n",
     {{"data/walk.tres", R"([gd_resource type="SpriteFrames" load_steps=5 format=3]

[ext_resource type="Texture2D" path="../out/cut1.png" id="1"]
[ext_resource type="Texture2D" path="../out/cut2.png" id="2"]

[sub_resource type="AtlasTexture" id="AtlasTexture_1"]
atlas = ExtResource("1")
region = Rect2(1, 1, 5, 4)
margin = Rect2(2, 1, 3, 2)

[sub_resource type="AtlasTexture" id="AtlasTexture_2"]
atlas = ExtResource("2")
region = Rect2(1, 1, 5, 4)
margin = Rect2(2, 1, 3, 2)

[resource]
animations = [{
"frames": [{
"duration": 1.0,
"texture": SubResource("AtlasTexture_1")
}, {
"duration": 1.0,
"texture": SubResource("AtlasTexture_2")
}],
"loop": true,
"name": &"cut",
"speed": 5.0
}]
)"}}},
    {"sheets_as_a_godot_resource",
     two_sheets,
     {"sheets/", "-x", "2", "-o", "out/", "--data=sheets.tres", "--format=godot"},
     "Writing sheets.tres...\n",
     {{"sheets.tres", R"([gd_resource type="SpriteFrames" load_steps=7 format=3]

[ext_resource type="Texture2D" path="out/a.png" id="1"]
[ext_resource type="Texture2D" path="out/b #2.png" id="2"]

[sub_resource type="AtlasTexture" id="AtlasTexture_1"]
atlas = ExtResource("1")
region = Rect2(0, 0, 4, 4)
margin = Rect2(1, 0, 2, 0)

[sub_resource type="AtlasTexture" id="AtlasTexture_2"]
atlas = ExtResource("1")
region = Rect2(4, 0, 4, 4)
margin = Rect2(1, 0, 2, 0)

[sub_resource type="AtlasTexture" id="AtlasTexture_3"]
atlas = ExtResource("2")
region = Rect2(0, 0, 4, 4)
margin = Rect2(1, 0, 2, 0)

[sub_resource type="AtlasTexture" id="AtlasTexture_4"]
atlas = ExtResource("2")
region = Rect2(4, 0, 4, 4)
margin = Rect2(1, 0, 2, 0)

[resource]
animations = [{
"frames": [{
"duration": 1.0,
"texture": SubResource("AtlasTexture_1")
}, {
"duration": 1.0,
"texture": SubResource("AtlasTexture_2")
}],
"loop": true,
"name": &"a",
"speed": 5.0
}, {
"frames": [{
"duration": 1.0,
"texture": SubResource("AtlasTexture_3")
}, {
"duration": 1.0,
"texture": SubResource("AtlasTexture_4")
}],
"loop": true,
"name": &"b #2",
"speed": 5.0
}]
)"}}},
};

// The generator names each test after its case; without it googletest would number them, and the
// numbers would shift when a case is added in between.
INSTANTIATE_TEST_SUITE_P(Cases, FormatTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FormatCase>& p) {
                           return std::string(p.param.name);
                         });

struct RefusalCase {
  const char* name;
  std::function<void(const TempDir&)> setup;
  // These hold one mistake each, so that the message can only come from the check the case is
  // named for.
  std::vector<std::string> args;
  std::string message;
  bool measures;  // the refusal comes once the inputs are measured, else before
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

class FormatRefusalTest : public testing::TestWithParam<RefusalCase> {};

// Three signs together show that nothing was written: no "Writing" line in the output, the same
// listing before and after, and the refusal as the last thing printed.
TEST_P(FormatRefusalTest, ComesBeforeAnyWrite) {
  const RefusalCase& c = GetParam();
  // The skip goes by the case's name: a new case that depends on a name with invalid UTF-8 bytes
  // must have "utf8" in its own.
  if (testing_windows_binary() && std::string(c.name).find("utf8") != std::string::npos) {
    GTEST_SKIP() << "Windows names are UTF-16, and always convert";
  }
  const TempDir dir;
  c.setup(dir);
  const std::vector<std::string> listing = dir.list();
  const RunResult r = run_trellisan(dir.path(), c.args);
  EXPECT_EQ(r.status, 1);
  // Only the end is compared, since a refusal that comes after measuring has progress lines before
  // it.
  EXPECT_TRUE(ends_with(r.out, failure(c.message))) << r.out;
  EXPECT_EQ(r.out.find("Writing"), std::string::npos) << r.out;
  // This line stands for the measuring having been done, and it is checked both ways: it must be
  // there when measures is true and absent when it is false.
  EXPECT_EQ(r.out.find("Final bounding Rect") != std::string::npos, c.measures) << r.out;
  EXPECT_EQ(dir.list(), listing);
}

// In the strings with raw bytes, a \x escape takes in every hex digit that follows it. The '.' or
// '-' after \xff ends the escape; a digit or a letter from a to f in that place would become part
// of it.
const RefusalCase kRefusals[] = {
    {"an_unknown_format",
     two_frames,
     {"frames/w", "-o", "out/o", "--data=d.json", "--format=spine"},
     "Error, --format must be phaser3, json-hash or godot, not \"spine\"",
     false},
    {"a_format_without_data",
     two_frames,
     {"frames/w", "-o", "out/o", "--format=godot"},
     "Error, --format=godot needs a data file to write: give one with --data",
     false},
    {"json_hash_in_sequence_mode",
     two_frames,
     {"frames/w", "-o", "out/o", "--data=d.json", "--format=json-hash"},
     "Error, --format=json-hash writes a file per image: in sequence mode it needs --sheet",
     false},
    // The second sheet's data file would be the output of sheets/d-1.png.
    {"a_further_data_file_that_is_an_output",
     [](const TempDir& d) {
       for (const char* sub : {"sheets", "out"}) d.make_dir(sub);
       d.write("sheets/a.png", png_rgba(two_cells(1)));
       // The sheets are taken as a.png, then d-1.png. The second one's frame data goes to the
       // --data name with "-1" before the extension, out/d-1.png, which is also where its own
       // cropped image goes.
       d.write("sheets/d-1.png", png_rgba(two_cells(3)));
     },
     {"sheets/", "-x", "2", "-o", "out/", "--data=out/d.png", "--format=json-hash"},
     "Error, the output of sheets/d-1.png and the frame data would both be written to "
     "out/d-1.png",
     false},
    {"a_further_data_file_that_cannot_be_written",
     [](const TempDir& d) {
       two_sheets(d);
       // A directory in the place of the second data file: the first, data/atlas.json, could be
       // written, so the case shows that the further names are checked as well before anything is.
       d.make_dir("data/atlas-1.json");
     },
     {"sheets/", "-x", "2", "-o", "out/", "--data=data/atlas.json", "--format=json-hash"},
     "Error, cannot write --data=data/atlas-1.json: Is a directory",
     false},
    // The first file names the second; JSON text must be UTF-8.
    {"a_further_data_file_not_utf8",
     two_sheets,
     {"sheets/", "-x", "2", "-o", "out/", "--data=data/\xff.json", "--format=json-hash"},
     "Error, --data=data/\xff.json cannot name data/\xff-1.json: the name is not valid UTF-8",
     false},
    // Every output name is UTF-8 ("cut\xc3\xa9.png"), the animation's is
    // not: it stops where the input's name goes on.
    {"an_animation_name_not_utf8",
     [](const TempDir& d) {
       d.make_dir("out");
       // The input prefix is "w", and what follows it in the file name, the byte A9, is put after
       // the output base "cut" and C3. Together C3 A9 is one UTF-8 character; C3 alone, at the end
       // of the animation's name, lacks its second byte.
       d.write("w\xa9.png", png_rgba(marked_image(8, 6, 2, 1, 5, 4, 1)));
     },
     {"w", "-o", "out/cut\xc3", "--data=d.tres", "--format=godot"},
     "Error, --data=d.tres cannot name the animation cut\xc3: the name is not valid UTF-8",
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, FormatRefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& p) {
                           return std::string(p.param.name);
                         });

// Two data files that are one file through a link could not both be
// written.
TEST(FormatRefusals, TwoDataFilesThatAreOneFile) {
  if (testing_windows_binary()) GTEST_SKIP() << "no symbolic links made under Wine";
  const TempDir dir;
  two_sheets(dir);
  // The link's target is relative to the link's own directory, so it means data/atlas.json. It
  // dangles until the next line writes that file.
  ASSERT_EQ(symlink("atlas.json", dir.file("data/atlas-1.json").c_str()), 0);
  dir.write("data/atlas.json", {'{', '}', '\n'});
  const RunResult r = run_trellisan(dir.path(), {"sheets/", "-x", "2", "-o", "out/",
                                                 "--data=data/atlas.json", "--format=json-hash"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with(r.out, failure("Error, two files of the frame data would both be written "
                                       "to data/atlas-1.json (the same file as data/atlas.json)")))
      << r.out;
  // The old text is still there, so the refusal came before either name was opened for writing.
  EXPECT_EQ(text_of(dir.read("data/atlas.json")), "{}\n");
}

// A run that fails part way has written some sheets, but none of the data
// files: old ones stay as they were.
TEST(FormatAfterAFailure, NoDataFileIsWritten) {
  // Eight jobs matter here: other sheets may be in work when one fails, and still no data file may
  // appear.
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string(jobs) + " jobs");
    const ScopedEnv jobs_env("TRELLISAN_JOBS", jobs);
    const TempDir dir;
    const TestImage sheet = two_cells(5);
    TgaImage tga;
    // The sheet is 12 x 4, so the narrowing to 16 bits loses nothing.
    tga.width = static_cast<uint16_t>(sheet.width);
    tga.height = static_cast<uint16_t>(sheet.height);
    tga.pixels = sheet.pixels;
    dir.write("s1.png", png_rgba(two_cells(1)));
    dir.write("s2.png", png_rgba(two_cells(3)));
    dir.write("s3.tga", tga_file(tga));
    // Three sheets would give d.json, d-1.json and d-2.json. Only the middle one exists
    // beforehand, so the checks cover both a file that must not be created and one that must not
    // be replaced.
    dir.write("d-1.json", {'{', '}', '\n'});
    const RunResult r =
        run_trellisan(dir.path(), {"s", "-x", "2", "--data=d.json", "--format=json-hash"});
    EXPECT_EQ(r.status, 1) << r.out;
    // Shows that the run got as far as the third sheet; a failure at the start would pass the data
    // file checks without testing anything.
    EXPECT_NE(r.out.find("Optimizing s3.tga"), std::string::npos) << r.out;
    // There is no -o, so the sheets are written in place, and bytes other than the ones set up
    // mean that s2.png was written before the failure.
    EXPECT_FALSE(dir.read("s2.png") == png_rgba(two_cells(3))) << "s2.png was not written";
    EXPECT_FALSE(dir.exists("d.json"));
    EXPECT_FALSE(dir.exists("d-2.json"));
    EXPECT_EQ(text_of(dir.read("d-1.json")), "{}\n");
  }
}

}  // namespace

// Output paths are all worked out before the first write: a run in which
// two inputs would be written to one file, or an output would replace
// another input, stops with an error naming both, and writes nothing.
// One file is found however its path is spelled: through ".", "..",
// doubled separators, an absolute prefix, links to directories and to
// files, and hard links.
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/bmp_file.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/tga_file.h"

namespace {

// One row of the table: the files and links to set up, the command line, and the exact text the
// run must print. The link lists and the flag have defaults, so a row without links ends at out.
struct ClashCase {
  const char* name;
  std::vector<std::string> dirs;
  // The order matters: a file's position, counted from 1, is the tag that image_file draws it
  // with, and so decides the rect that out expects for it.
  std::vector<std::string> files;  // each a small drawn image of its type
  std::vector<std::string> args;   // "<dir>" stands for the test's directory
  std::string out;                 // the whole standard output after the banner
  // The contents are stored as given, so a relative one is resolved from the link's own directory:
  // out/c1.png holding c2.png leads to out/c2.png. The target need not exist.
  std::vector<std::pair<std::string, std::string>> links = {};       // symbolic: name, contents
  // Here both names are taken from the test's directory, and the second must be one of the files.
  std::vector<std::pair<std::string, std::string>> hard_links = {};  // name, existing file
  bool on_windows = true;  // whether the case holds for the Windows build under Wine
};

// Replaces every "<dir>" in text by dir.
std::string with_dir(std::string text, const std::string& dir) {
  for (size_t at = text.find("<dir>"); at != std::string::npos; at = text.find("<dir>", at)) {
    text.replace(at, 5, dir);
    // The search goes on after the inserted text, so a dir that itself held the marker could not
    // make the loop endless.
    at += dir.size();
  }
  return text;
}

// GoogleTest prints a parameter through this operator; without it a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& os, const ClashCase& c) { return os << c.name; }

// The extension picks the encoding, with PNG for every other name. The tag moves the left edge of
// the drawn part: tags 1, 2 and 3 give 2, 3 and 1, which are the left values in the expected
// rects.
std::vector<uint8_t> image_file(const std::string& name, int tag) {
  const TestImage image = marked_image(8, 8, 1 + tag % 3, 2, 6, 7, tag);
  // The length test comes first because size() - 4 would wrap round for a shorter name, and
  // compare would throw.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0) {
    bmpfile::Image b;
    b.width = image.width;
    b.height = image.height;
    for (const uint32_t c : image.pixels) b.pixels.push_back(c & 0xFFFFFF);
    return bmpfile::encode(b);
  }
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tga") == 0) {
    TgaImage tga;
    tga.width = static_cast<uint16_t>(image.width);
    tga.height = static_cast<uint16_t>(image.height);
    tga.pixels = image.pixels;
    return tga_file(tga);
  }
  return png_rgba(image);
}

// Holds no state of its own: each row gets a fresh directory inside the test body.
class ClashTest : public testing::TestWithParam<ClashCase> {};

// Takes a snapshot of the directory, runs the program once, and checks the printed text, the exit
// status, and that the directory is as it was.
TEST_P(ClashTest, StopsNamingBothInputsAndWritesNothing) {
  const ClashCase& c = GetParam();
  if (!c.on_windows && testing_windows_binary()) {
    GTEST_SKIP() << "Windows replaces a link as a name, and Wine shows Unix links as files";
  }
  const TempDir dir;
  for (const std::string& d : c.dirs) dir.make_dir(d);
  std::map<std::string, std::vector<uint8_t>> before;
  int tag = 0;
  for (const std::string& f : c.files) {
    // The tag is raised before use, so the first file gets 1. The bytes are kept for the
    // comparison after the run.
    before[f] = image_file(f, ++tag);
    dir.write(f, before[f]);
  }
#ifndef _WIN32
  // Links are made after the files, because a hard link needs its target to exist. A symbolic one
  // may dangle, which the rows with outputs yet to be made rely on.
  for (const auto& link : c.links) {
    ASSERT_EQ(symlink(link.second.c_str(), dir.file(link.first).c_str()), 0) << link.first;
  }
  for (const auto& link : c.hard_links) {
    ASSERT_EQ(::link(dir.file(link.second).c_str(), dir.file(link.first).c_str()), 0) << link.first;
  }
#endif
  // Taken after the links are made and before the run, so that a difference afterwards comes from
  // the program.
  const std::vector<std::string> listing = dir.list();
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(with_dir(arg, dir.path()));

  const RunResult r = run_trellisan(dir.path(), args);

  // The whole text is compared, so it also fixes when the run stops: the sheet rows (-x, -y) end
  // right after the count of images, the others only after the bounds pass. The error is expected
  // on standard output, with nothing on standard error.
  EXPECT_EQ(r.out, std::string(kBanner) + with_dir(c.out, dir.path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The names and the contents are checked apart, since an input that was overwritten would leave
  // the listing unchanged.
  EXPECT_EQ(dir.list(), listing);
  for (const auto& f : before) EXPECT_TRUE(dir.read(f.first) == f.second) << f.first;
}

// Made in number order, so that frame i gets tag i; halberdier_bounds works out the rects from
// that.
std::vector<std::string> halberdier_frames() {
  std::vector<std::string> files;
  for (int i = 1; i <= 12; ++i) files.push_back("h/halberdier-idle-" + std::to_string(i) + ".png");
  return files;
}

// The bounds pass of the twelve frames, in the listing's byte order.
std::string halberdier_bounds() {
  // In byte order a dot sorts before a digit, so 1.png comes before 10.png, and 10, 11 and 12 come
  // before 2.
  const int order[] = {1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9};
  std::string text = "Found 12 images to process.\n";
  // 99 lies above any left edge drawn here, so the first frame replaces it. The smallest edge is
  // 1, from frames such as 3, and the final rect is 1, 2, 6, 7 with size 5 X 5.
  int left = 99, right = 0;
  for (const int i : order) {
    // Must match the left edge in image_file: frame 10 gives 2, frame 11 gives 3 and frame 12
    // gives 1.
    const int l = 1 + i % 3;
    left = l < left ? l : left;
    right = 6;
    text += "h/halberdier-idle-" + std::to_string(i) + ".png - Rect [" + std::to_string(l) +
            ", 2, 6, 7] (Size: " + std::to_string(6 - l) + " X 5)\n";
  }
  return text + "Final bounding Rect [" + std::to_string(left) + ", 2, " + std::to_string(right) +
         ", 7] (Size: " + std::to_string(right - left) + " X 5)\n";
}

// The bounds pass over Fa.png and Fxa.png in dir.
std::string fx_bounds(const std::string& dir) {
  // Fa.png is the first file and Fxa.png the second, so their left edges are 2 and 3 and the
  // joined rect keeps 2. dir is the directory as the command line spells it, such as "./".
  return "Found 2 images to process.\n" + dir + "Fa.png - Rect [2, 2, 6, 7] (Size: 4 X 5)\n" + dir +
         "Fxa.png - Rect [3, 2, 6, 7] (Size: 3 X 5)\n"
         "Final bounding Rect [2, 2, 6, 7] (Size: 4 X 5)\n";
}

// The bounds pass over f1.png and f2.png.
std::string f12_bounds() {
  // Also fits the row that lists keep/real.png as a third file: the prefix f does not match it, so
  // the count stays 2 and the tags of f1.png and f2.png do not change.
  return "Found 2 images to process.\nf1.png - Rect [2, 2, 6, 7] (Size: 4 X 5)\n"
         "f2.png - Rect [3, 2, 6, 7] (Size: 3 X 5)\n"
         "Final bounding Rect [2, 2, 6, 7] (Size: 4 X 5)\n";
}

const ClashCase kCases[] = {
    {"wildcard_prefix_longer_than_what_it_matches",
     {"h", "ho"},
     halberdier_frames(),
     {"h/halberdier-idle-*", "-o", "ho/cut-"},
     halberdier_bounds() +
         failure("Error, h/halberdier-idle-1.png and h/halberdier-idle-2.png would both be "
                 "written to ho/cut-.png")},
    {"two_input_types_of_one_name",
     {},
     {"Birds1.png", "Birds1.tga"},
     {"Birds", "-o", "CroppedBirds"},
     "Found 2 images to process.\nBirds1.png - Rect [2, 2, 6, 7] (Size: 4 X 5)\n"
     "Birds1.tga - Rect [3, 2, 6, 7] (Size: 3 X 5)\n"
     "Final bounding Rect [2, 2, 6, 7] (Size: 4 X 5)\n" +
         failure("Error, Birds1.png and Birds1.tga would both be written to CroppedBirds1.png")},
    {"bmp_and_png_sheet_of_one_name_in_place",
     {},
     {"a.bmp", "a.png"},
     {"a", "-x", "2"},
     "Found 2 images to process.\n" +
         failure("Error, a.bmp and a.png would both be written to a.png")},
    {"bmp_and_png_sheet_of_one_name_to_another_directory",
     {"out", "s"},
     {"s/a.bmp", "s/a.png", "s/b.png"},
     {"s/", "-o", "out/", "-y", "2"},
     "Found 3 images to process.\n" +
         failure("Error, s/a.bmp and s/a.png would both be written to out/a.png")},
    {"output_replacing_a_later_input",
     {},
     {"Fa.png", "Fxa.png"},
     {"F", "-o", "Fx"},
     fx_bounds("") + failure("Error, the output of Fa.png would replace another input, Fxa.png")},
    // The same clash, the output's directory spelled in other ways.
    {"output_directory_spelled_dot",
     {},
     {"Fa.png", "Fxa.png"},
     {"F", "-o", "./Fx"},
     fx_bounds("") + failure("Error, the output of Fa.png would replace another input, Fxa.png "
                             "(written to ./Fxa.png)")},
    {"output_directory_spelled_with_doubled_separators",
     {},
     {"Fa.png", "Fxa.png"},
     {"F", "-o", ".//Fx"},
     fx_bounds("") + failure("Error, the output of Fa.png would replace another input, Fxa.png "
                             "(written to .//Fxa.png)")},
    {"output_directory_spelled_through_dot_dot",
     {"sub"},
     {"Fa.png", "Fxa.png"},
     {"F", "-o", "sub/../Fx"},
     fx_bounds("") + failure("Error, the output of Fa.png would replace another input, Fxa.png "
                             "(written to sub/../Fxa.png)")},
    {"output_directory_spelled_absolute",
     {},
     {"Fa.png", "Fxa.png"},
     {"F", "-o", "<dir>/Fx"},
     fx_bounds("") + failure("Error, the output of Fa.png would replace another input, Fxa.png "
                             "(written to <dir>/Fxa.png)")},
    {"input_directory_spelled_dot",
     {},
     {"Fa.png", "Fxa.png"},
     {"./F", "-o", "Fx"},
     fx_bounds("./") + failure("Error, the output of ./Fa.png would replace another input, "
                               "./Fxa.png (written to Fxa.png)")},
    {"output_directory_through_a_link_to_dot",
     {},
     {"Fa.png", "Fxa.png"},
     {"F", "-o", "here/Fx"},
     fx_bounds("") + failure("Error, the output of Fa.png would replace another input, Fxa.png "
                             "(written to here/Fxa.png)"),
     {{"here", "."}},
     {},
     false},
    // Outputs are written through links, so a link decides the file.
    {"output_linked_to_another_input",
     {},
     {"f1.png", "f2.png"},
     {"f", "-o", "c"},
     f12_bounds() + failure("Error, the output of f1.png would replace another input, f2.png "
                            "(written to c1.png)"),
     {{"c1.png", "f2.png"}},
     {},
     false},
    {"output_hard_linked_to_another_input",
     {},
     {"f1.png", "f2.png"},
     {"f", "-o", "c"},
     f12_bounds() + failure("Error, the output of f1.png would replace another input, f2.png "
                            "(written to c1.png)"),
     {},
     {{"c1.png", "f2.png"}},
     true},
    {"two_outputs_linked_to_one_existing_file",
     {"keep"},
     {"f1.png", "f2.png", "keep/real.png"},
     {"f", "-o", "c"},
     f12_bounds() +
         failure("Error, f1.png and f2.png would both be written to c2.png (the same file as "
                 "c1.png)"),
     {{"c1.png", "keep/real.png"}, {"c2.png", "keep/../keep/real.png"}},
     {},
     false},
    {"output_linked_to_another_output_yet_to_be_made",
     {"out"},
     {"f1.png", "f2.png"},
     {"f", "-o", "out/c"},
     f12_bounds() + failure("Error, f1.png and f2.png would both be written to out/c2.png (the "
                            "same file as out/c1.png)"),
     {{"out/c1.png", "c2.png"}},
     {},
     false},
    // Neither file exists yet: they meet through a link to a directory.
    {"outputs_meeting_through_a_directory_link",
     {"out", "a"},
     {"f1.png", "f2.png"},
     {"f", "-o", "out/c"},
     f12_bounds() + failure("Error, f1.png and f2.png would both be written to out/c2.png (the "
                            "same file as out/c1.png)"),
     {{"b", "a"}, {"out/c1.png", "../a/x.png"}, {"out/c2.png", "../b/x.png"}},
     {},
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ClashTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ClashCase>& p) {
                           // GoogleTest stops the program when two rows share a name, or when a
                           // name holds anything but letters, digits and underscores.
                           return std::string(p.param.name);
                         });

}  // namespace

// Output paths are all worked out before the first write: a run in which
// two inputs would be written to one path, or an output would replace
// another input, stops with an error naming both, and writes nothing.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bmp_file.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/tga_file.h"

namespace {

struct ClashCase {
  const char* name;
  std::vector<std::string> dirs;
  std::vector<std::string> files;  // each a small drawn image of its type
  std::vector<std::string> args;
  std::string out;  // the whole standard output after the banner
};

std::ostream& operator<<(std::ostream& os, const ClashCase& c) { return os << c.name; }

std::vector<uint8_t> image_file(const std::string& name, int tag) {
  const TestImage image = marked_image(8, 8, 1 + tag % 3, 2, 6, 7, tag);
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

std::string failure(const std::string& message) {
  return "Exception caught : " + message + "\n" + kReturnPrompt;
}

class ClashTest : public testing::TestWithParam<ClashCase> {};

TEST_P(ClashTest, StopsNamingBothInputsAndWritesNothing) {
  const ClashCase& c = GetParam();
  const TempDir dir;
  for (const std::string& d : c.dirs) dir.make_dir(d);
  std::map<std::string, std::vector<uint8_t>> before;
  int tag = 0;
  for (const std::string& f : c.files) {
    before[f] = image_file(f, ++tag);
    dir.write(f, before[f]);
  }
  const std::vector<std::string> listing = dir.list();

  const RunResult r = run_trellisan(dir.path(), c.args);

  EXPECT_EQ(r.out, std::string(kBanner) + c.out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.list(), listing);
  for (const auto& f : before) EXPECT_TRUE(dir.read(f.first) == f.second) << f.first;
}

std::vector<std::string> halberdier_frames() {
  std::vector<std::string> files;
  for (int i = 1; i <= 12; ++i) files.push_back("h/halberdier-idle-" + std::to_string(i) + ".png");
  return files;
}

// The bounds pass of the twelve frames, in the listing's byte order.
std::string halberdier_bounds() {
  const int order[] = {1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9};
  std::string text = "Found 12 images to process.\n";
  int left = 99, right = 0;
  for (const int i : order) {
    const int l = 1 + i % 3;
    left = l < left ? l : left;
    right = 6;
    text += "h/halberdier-idle-" + std::to_string(i) + ".png - Rect [" + std::to_string(l) +
            ", 2, 6, 7] (Size: " + std::to_string(6 - l) + " X 5)\n";
  }
  return text + "Final bounding Rect [" + std::to_string(left) + ", 2, " + std::to_string(right) +
         ", 7] (Size: " + std::to_string(right - left) + " X 5)\n";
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
     "Found 2 images to process.\nFa.png - Rect [2, 2, 6, 7] (Size: 4 X 5)\n"
     "Fxa.png - Rect [3, 2, 6, 7] (Size: 3 X 5)\n"
     "Final bounding Rect [2, 2, 6, 7] (Size: 4 X 5)\n" +
         failure("Error, the output of Fa.png would replace another input, Fxa.png")},
};

INSTANTIATE_TEST_SUITE_P(Cases, ClashTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ClashCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace

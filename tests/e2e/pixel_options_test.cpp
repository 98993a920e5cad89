// --alpha, --clear-key and --bleed end to end, in both modes: the rect
// follows the alpha threshold and the pixels stay as read; the key's pixels
// and no others become 0,0,0,0; bleeding matches a naive reference byte for
// byte, never changes alpha and never crosses from one sheet slot into
// another; and every refusal comes before any file is touched.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bmp_file.h"
#include "support/fixtures.h"
#include "support/jpeg_file.h"
#include "support/outcome.h"
#include "support/run.h"

namespace {

std::string found(int n) {
  return std::string(kBanner) + "Found " + std::to_string(n) + " images to process.\n";
}

constexpr uint32_t kMagenta = 0xFFFF00FF;

uint32_t alpha(uint32_t colour) { return colour >> 24; }
uint32_t channel(uint32_t colour, int c) { return colour >> (16 - 8 * c) & 0xFF; }

struct Area {
  int left, top, right, bottom;
  bool holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The rule as it reads, on purpose without cleverness: every round is a
// pass over the whole image against a copy of it, and of the filled marks,
// from before the round; only pixels of the area take part. Returns true
// when every pixel of the area is filled at the end.
bool naive_bleed(TestImage& image, const Area& area, int rounds) {
  std::vector<bool> filled(image.pixels.size());
  for (size_t i = 0; i < filled.size(); ++i) filled[i] = alpha(image.pixels[i]) > 0;
  for (int round = 0; round < rounds; ++round) {
    const TestImage before = image;
    const std::vector<bool> filled_before = filled;
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const size_t at = static_cast<size_t>(y) * image.width + x;
        if (!area.holds(x, y) || filled_before[at]) continue;
        uint32_t sum[3] = {0, 0, 0};
        uint32_t n = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || !area.holds(nx, ny)) continue;
            if (!filled_before[static_cast<size_t>(ny) * image.width + nx]) continue;
            for (int c = 0; c < 3; ++c) sum[c] += channel(before.at(nx, ny), c);
            ++n;
          }
        }
        if (n == 0) continue;
        uint32_t colour = image.at(x, y) & 0xFF000000;
        for (int c = 0; c < 3; ++c) colour |= (sum[c] + n / 2) / n << (16 - 8 * c);
        image.set(x, y, colour);
        filled[at] = true;
      }
    }
  }
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (!filled[static_cast<size_t>(y) * image.width + x]) return false;
    }
  }
  return true;
}

void naive_clear_key(TestImage& image, uint32_t key) {
  for (uint32_t& p : image.pixels) {
    if (p == key) p = 0;
  }
}

// Every alpha of the output is the one the plain cut has.
void expect_alpha_of(const TempDir& dir, const std::string& name, const TestImage& cut) {
  const TestImage actual = decode_png(dir.read(name));
  ASSERT_EQ(actual.pixels.size(), cut.pixels.size()) << name;
  for (size_t i = 0; i < cut.pixels.size(); ++i) {
    ASSERT_EQ(alpha(actual.pixels[i]), alpha(cut.pixels[i])) << name << " pixel " << i;
  }
}

std::vector<uint8_t> bmp24(const TestImage& image) {
  bmpfile::Image b;
  b.width = image.width;
  b.height = image.height;
  for (uint32_t c : image.pixels) b.pixels.push_back(c & 0xFFFFFF);
  return bmpfile::encode(b);
}

// --- sequence mode ----------------------------------------------------------

// Three 24 x 20 frames: two drawn with faint pixels around them, and one of
// faint pixels alone, which a threshold of 5 or more makes blank.
std::vector<TestImage> faint_frames() {
  std::vector<TestImage> frames;
  frames.push_back(marked_image(24, 20, 8, 6, 14, 12, 1));
  frames.back().set(2, 3, 0x03FFFFFF);
  frames.push_back(marked_image(24, 20, 10, 8, 16, 13, 2));
  frames.back().set(21, 17, 0x0A00FF00);
  frames.back().set(23, 0, 0xFE0000FF);
  frames.back().set(12, 10, 0x01FFFFFF);  // inside the drawn part: written as read
  frames.emplace_back(24, 20);
  frames.back().set(5, 15, 0x05FF0000);
  frames.back().set(18, 4, 0x05FF0000);
  return frames;
}

struct AlphaCase {
  int threshold;
  Area frame[3];  // each frame's rect; a blank one's centre point is followed by the warning
  Area final;
};

TEST(AlphaSequence, TheRectShrinksExactlyWithTheThresholdAndPixelsStayAsRead) {
  const AlphaCase cases[] = {
      {0, {{2, 3, 14, 12}, {10, 0, 24, 18}, {5, 4, 19, 16}}, {2, 0, 24, 18}},
      {2, {{2, 3, 14, 12}, {10, 0, 24, 18}, {5, 4, 19, 16}}, {2, 0, 24, 18}},
      {3, {{8, 6, 14, 12}, {10, 0, 24, 18}, {5, 4, 19, 16}}, {5, 0, 24, 18}},
      {5, {{8, 6, 14, 12}, {10, 0, 24, 18}, {12, 10, 12, 10}}, {8, 0, 24, 18}},
      {10, {{8, 6, 14, 12}, {10, 0, 24, 13}, {12, 10, 12, 10}}, {8, 0, 24, 13}},
      {253, {{8, 6, 14, 12}, {10, 0, 24, 13}, {12, 10, 12, 10}}, {8, 0, 24, 13}},
      {254, {{8, 6, 14, 12}, {10, 8, 16, 13}, {12, 10, 12, 10}}, {8, 6, 16, 13}},
  };
  const std::vector<TestImage> frames = faint_frames();
  for (const AlphaCase& c : cases) {
    SCOPED_TRACE("--alpha=" + std::to_string(c.threshold));
    TempDir dir;
    for (int i = 0; i < 3; ++i) dir.write("f" + std::to_string(i) + ".png", png_rgba(frames[i]));

    const RunResult r = run_trellisan(
        dir.path(), {"f", "-o", "o", "-p", "1", "--alpha=" + std::to_string(c.threshold)});

    std::string expected = found(3);
    for (int i = 0; i < 3; ++i) {
      const Area& a = c.frame[i];
      expected +=
          "f" + std::to_string(i) + ".png - " + rect_line("Rect", a.left, a.top, a.right, a.bottom);
      if (a.left == a.right) expected += kBlankWarning;
    }
    const Area& f = c.final;
    expected += rect_line("Final bounding Rect", f.left, f.top, f.right, f.bottom);
    for (int i = 0; i < 3; ++i) expected += "Writing o" + std::to_string(i) + ".png...\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    const int w = f.right - f.left + 2, h = f.bottom - f.top + 2;
    for (int i = 0; i < 3; ++i) {
      expect_png(dir, "o" + std::to_string(i) + ".png",
                 crop_into(frames[i], f.left, f.top, f.right, f.bottom, w, h, 1, 1));
    }
  }
}

// A frame on an opaque magenta field, with pixels that are nearly the key
// and must keep their bytes, one of them the key's colour under alpha 0.
TestImage keyed_frame(int tag) {
  TestImage image(20, 16, kMagenta);
  image.fill(4 + tag, 3, 12 + tag, 11, 0xFF204060 + static_cast<uint32_t>(tag));
  image.set(5 + tag, 4, kMagenta);    // inside the drawn part: cleared too
  image.set(6 + tag, 4, 0x80FF00FF);  // half transparent
  image.set(7 + tag, 4, 0xFFFF00FE);  // one step off
  image.set(8 + tag, 4, 0x00FF00FF);  // alpha 0 already
  return image;
}

TEST(ClearKeySequence, KeyedPixelsAndNoOthersBecomeTransparentBlack) {
  // Bitmaps hold no alpha: the near-key pixels of other alphas read opaque.
  const struct {
    const char* name;
    bool bitmap;
  } cases[] = {{"png", false}, {"bmp", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<TestImage> frames;
    for (int i = 0; i < 2; ++i) {
      frames.push_back(keyed_frame(i));
      const std::string name = "k" + std::to_string(i) + "." + c.name;
      if (c.bitmap) {
        dir.write(name, bmp24(frames.back()));
        for (uint32_t& p : frames.back().pixels) p |= 0xFF000000;
      } else {
        dir.write(name, png_rgba(frames.back()));
      }
    }

    const RunResult r =
        run_trellisan(dir.path(), {"k", "-o", "o", "-p", "2", "-t", "255,0,255", "--clear-key"});

    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(rect_line("Final bounding Rect", 4, 3, 13, 11)), std::string::npos)
        << r.out;
    for (int i = 0; i < 2; ++i) {
      TestImage expected = crop_into(frames[i], 4, 3, 13, 11, 13, 12, 2, 2);
      naive_clear_key(expected, kMagenta);
      expect_png(dir, "o" + std::to_string(i) + ".png", expected);
    }
  }
}

// Frames with a transparent margin whose colour bytes are left over, a
// half-transparent pixel (which counts as filled) and a one-pixel gap in
// the drawn part.
TestImage bleed_frame(int tag) {
  TestImage image(24, 20, 0x00123456);
  for (int y = 5; y < 13; ++y) {
    for (int x = 6 + tag; x < 15 + tag; ++x) image.set(x, y, marker(x * 9, y * 13, tag * 50));
  }
  image.set(10 + tag, 8, 0x00FFFFFF);
  image.set(5 + tag, 12, 0x40FF8000);
  return image;
}

struct BleedCase {
  int rounds;
  bool fills_everything;
};

const BleedCase kBleedCases[] = {{1, false}, {2, false}, {4096, true}};

TEST(BleedSequence, MatchesTheNaiveRuleOnTheWholePaddedOutput) {
  for (const bool keyed : {false, true}) {
    for (const BleedCase& c : kBleedCases) {
      SCOPED_TRACE("--bleed=" + std::to_string(c.rounds) + (keyed ? " --clear-key" : ""));
      TempDir dir;
      std::vector<TestImage> frames;
      for (int i = 0; i < 3; ++i) {
        frames.push_back(bleed_frame(i));
        // A keyed row across the frame: it takes no part in the rect, and
        // where the cut holds it, it is cleared first and then bled into
        // like any other transparent pixel, lending no colour.
        if (keyed) frames.back().fill(0, 9, 24, 10, kMagenta);
        dir.write("b" + std::to_string(i) + ".png", png_rgba(frames.back()));
      }
      std::vector<std::string> args = {"b",  "-o", "o",
                                       "-p", "2",  "--bleed=" + std::to_string(c.rounds)};
      if (keyed) args.insert(args.end(), {"-t", "255,0,255", "--clear-key"});

      const RunResult r = run_trellisan(dir.path(), args);

      EXPECT_EQ(r.status, 0) << r.out;
      ASSERT_NE(r.out.find(rect_line("Final bounding Rect", 5, 5, 17, 13)), std::string::npos)
          << r.out;
      const int w = 12 + 4, h = 8 + 4;
      for (int i = 0; i < 3; ++i) {
        const std::string name = "o" + std::to_string(i) + ".png";
        TestImage cut = crop_into(frames[i], 5, 5, 17, 13, w, h, 2, 2);
        if (keyed) naive_clear_key(cut, kMagenta);
        TestImage expected = cut;
        EXPECT_EQ(naive_bleed(expected, Area{0, 0, w, h}, c.rounds), c.fills_everything);
        expect_png(dir, name, expected);
        expect_alpha_of(dir, name, cut);
      }
    }
  }
}

// --- frame-sheet mode -------------------------------------------------------

// A sheet of fx x fy cells of cw x ch, and what it is rebuilt into: each
// cell's part inside `shared` at its slot, slot_w wide.
TestImage rebuilt(const TestImage& sheet, int cw, int ch, int fx, int fy, const Area& shared,
                  int slot_w) {
  return rebuilt_sheet(sheet, cw, ch, fx, fy, shared.left, shared.top, shared.right, shared.bottom,
                       slot_w);
}

TEST(AlphaSheets, TheRectShrinksExactlyWithTheThresholdAndBlankCellsJoinTheirCentre) {
  // Three 16 x 16 cells: two drawn with a faint pixel each, one with only a
  // faint pixel, which a threshold of 6 or more makes a blank cell.
  TestImage sheet(48, 16);
  sheet.fill(2, 2, 6, 6, 0xFF102030);
  sheet.set(12, 3, 0x06FFFFFF);
  sheet.fill(16 + 3, 1, 16 + 7, 5, 0xFF405060);
  sheet.set(16 + 1, 13, 0x14FFFFFF);
  sheet.set(32 + 13, 12, 0x06FFFFFF);
  const struct {
    int threshold;
    Area shared;
  } cases[] = {
      {0, {1, 1, 14, 14}}, {5, {1, 1, 14, 14}},
      {6, {1, 1, 8, 14}},  // the blank cell's centre (8, 8) joins
      {19, {1, 1, 8, 14}}, {20, {2, 1, 8, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("--alpha=" + std::to_string(c.threshold));
    TempDir dir;
    dir.write("s.png", png_rgba(sheet));

    const RunResult r =
        run_trellisan(dir.path(), {"s.png", "-x", "3", "--alpha=" + std::to_string(c.threshold)});

    const Area& a = c.shared;
    EXPECT_EQ(r.out, found(1) + "Optimizing s.png " +
                         rect_line("Final bounding Rect", a.left, a.top, a.right, a.bottom));
    EXPECT_EQ(r.status, 0);
    expect_png(dir, "s.png", rebuilt(sheet, 16, 16, 3, 1, a, a.right - a.left));
  }
}

TEST(ClearKeySheets, AKeyedBitmapSheetBecomesAPngWithTheKeyCleared) {
  TempDir dir;
  TestImage sheet(40, 16, kMagenta);
  for (int c = 0; c < 2; ++c) {
    sheet.fill(20 * c + 3, 2, 20 * c + 15, 13, 0xFF000000 | static_cast<uint32_t>(0x30 * (c + 1)));
    sheet.set(20 * c + 5, 6, kMagenta);
    sheet.set(20 * c + 6, 6, 0xFFFF01FF);
  }
  dir.write("walk.bmp", bmp24(sheet));

  const RunResult r = run_trellisan(
      dir.path(), {"walk.bmp", "-x", "2", "-p", "1", "-t", "255,0,255", "--clear-key"});

  EXPECT_EQ(r.out, found(1) + "Optimizing walk.bmp " +
                       rect_line("Final bounding Rect", 3, 2, 16, 13) +
                       "Cannot save bitmap yet.  Doing png instead.");
  EXPECT_EQ(r.status, 0);
  TestImage expected = rebuilt(sheet, 20, 16, 2, 1, Area{3, 2, 15, 13}, 13);
  naive_clear_key(expected, kMagenta);
  expect_png(dir, "walk.png", expected);
}

// A 2 x 2 sheet of 16 x 14 cells, each drawn in one solid colour of its
// own with a hole, at a place of its own.
TestImage solid_cells_sheet() {
  TestImage sheet(32, 28);
  const uint32_t colours[4] = {0xFFE01010, 0xFF10E010, 0xFF1010E0, 0xFFE0E010};
  for (int c = 0; c < 2; ++c) {
    for (int r = 0; r < 2; ++r) {
      const int x = 16 * c + 2 + 3 * r, y = 14 * r + 2 + 2 * c;
      sheet.fill(x, y, x + 6, y + 5, colours[c * 2 + r]);
      sheet.set(x + 2, y + 2, 0x00000000);
      sheet.set(x + 5, y + 4, colours[c * 2 + r] & 0x80FFFFFF);
    }
  }
  return sheet;
}

TEST(BleedSheets, EachSlotMatchesTheNaiveRuleOnItsOwnAndNoColourCrosses) {
  const TestImage sheet = solid_cells_sheet();
  // The cells' union is [2, 2, 11, 9]; with -p 3 a slot is 12 wide.
  const Area shared{2, 2, 11, 9};
  const int slot_w = 12, h = 7;
  for (const BleedCase& c : kBleedCases) {
    SCOPED_TRACE("--bleed=" + std::to_string(c.rounds));
    TempDir dir;
    dir.write("s.png", png_rgba(sheet));

    const RunResult r = run_trellisan(dir.path(), {"s.png", "-x", "2", "-y", "2", "-p", "3",
                                                   "--bleed=" + std::to_string(c.rounds)});

    EXPECT_EQ(r.out,
              found(1) + "Optimizing s.png " + rect_line("Final bounding Rect", 2, 2, 14, 9));
    EXPECT_EQ(r.status, 0);
    const TestImage cut = rebuilt(sheet, 16, 14, 2, 2, shared, slot_w);
    TestImage expected = cut;
    for (int col = 0; col < 2; ++col) {
      for (int row = 0; row < 2; ++row) {
        const Area slot{col * slot_w, row * h, (col + 1) * slot_w, (row + 1) * h};
        EXPECT_EQ(naive_bleed(expected, slot, c.rounds), c.fills_everything);
      }
    }
    expect_png(dir, "s.png", expected);
    expect_alpha_of(dir, "s.png", cut);
    if (!c.fills_everything) continue;
    // Filled from one solid colour, a slot holds that colour alone.
    const TestImage out = decode_png(dir.read("s.png"));
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        const uint32_t own = sheet.at(16 * (x / slot_w) + 2 + 3 * (y / h) + 1,
                                      14 * (y / h) + 2 + 2 * (x / slot_w) + 1);
        ASSERT_EQ(out.at(x, y) & 0xFFFFFF, own & 0xFFFFFF) << x << ", " << y;
      }
    }
  }
}

// --- refusals -----------------------------------------------------------------

namespace fs = std::filesystem;

// What a run could change about a directory: its entries, every file's
// bytes, and every modification time, the directories' included (a
// temporary file made and removed again shows in its directory's).
struct Snapshot {
  std::vector<std::string> listing;
  std::map<std::string, std::vector<uint8_t>> bytes;
  std::map<std::string, fs::file_time_type> times;

  bool operator==(const Snapshot& o) const {
    return listing == o.listing && bytes == o.bytes && times == o.times;
  }
};

// Sets every time an hour back first, so that any write, however soon
// after the setup, moves it.
void age(const TempDir& dir) {
  const fs::file_time_type past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const std::string& name : dir.list()) fs::last_write_time(dir.file(name), past);
  fs::last_write_time(dir.path(), past);
}

Snapshot snapshot(const TempDir& dir) {
  Snapshot s;
  s.listing = dir.list();
  for (const std::string& name : s.listing) {
    if (name.back() != '/') s.bytes[name] = dir.read(name);
    s.times[name] = fs::last_write_time(dir.file(name));
  }
  s.times["."] = fs::last_write_time(dir.path());
  return s;
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  std::string before;  // console text before the report
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public testing::TestWithParam<RefusalCase> {};

// Frames and sheets side by side, PNG and JPEG, each with its own output
// in place: a run that went on would replace or create something.
TEST_P(Refusal, ComesBeforeAnyFileIsTouched) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  dir.make_dir("in");
  dir.make_dir("out");
  dir.write("in/s1.png", png_rgba(solid_cells_sheet()));
  dir.write("in/s2.jpg", encode_jpeg(noisy_jpeg_input(32, 28)));
  dir.write("in/s3.png", png_rgba(solid_cells_sheet()));
  dir.write("out/s1.png", png_rgba(TestImage(2, 2)));
  age(dir);
  const Snapshot before = snapshot(dir);

  const RunResult r = run_trellisan(dir.path(), c.args);

  EXPECT_EQ(r.out, kBanner + c.before + failure(c.message));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(snapshot(dir) == before) << "the run touched a file";
}

const std::string kJpeg = " cannot be used on the JPEG sheet in/s2.jpg, which holds no alpha";

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    testing::Values(RefusalCase{"AlphaAboveRange",
                                {"in/s", "--alpha=255"},
                                "",
                                "Error, --alpha must be a number from 0 to 254, not \"255\""},
                    RefusalCase{"AlphaNegative",
                                {"in/s", "-x", "2", "--alpha=-1"},
                                "",
                                "Error, --alpha must be a number from 0 to 254, not \"-1\""},
                    RefusalCase{"AlphaEmpty",
                                {"in/s", "--alpha="},
                                "",
                                "Error, --alpha must be a number from 0 to 254, not \"\""},
                    RefusalCase{"BleedAboveRange",
                                {"in/s", "--bleed=4097"},
                                "",
                                "Error, --bleed must be a number from 0 to 4096, not \"4097\""},
                    RefusalCase{"BleedNotANumber",
                                {"in/s", "-x", "2", "--bleed", "2px"},
                                "",
                                "Error, --bleed must be a number from 0 to 4096, not \"2px\""},
                    RefusalCase{"ClearKeyWithoutAKey",
                                {"in/s", "-x", "2", "--clear-key"},
                                "",
                                "Error, --clear-key needs a colour key to clear: give one with -t"},
                    RefusalCase{"JpegSheetBled",
                                {"in/s", "-x", "2", "-y", "2", "--bleed=1"},
                                "Found 3 images to process.\n",
                                "Error, --bleed" + kJpeg},
                    RefusalCase{"JpegSheetKeyCleared",
                                {"in/s", "-x", "2", "-o", "out/", "-t", "255,0,255", "--clear-key"},
                                "Found 3 images to process.\n",
                                "Error, --clear-key" + kJpeg},
                    RefusalCase{"JpegSheetBoth",
                                {"in/s", "-x", "2", "-t", "0,0,0", "--clear-key", "--bleed=4096",
                                 "-o", "out/"},
                                "Found 3 images to process.\n",
                                "Error, --clear-key and --bleed" + kJpeg}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

// Nothing but --clear-key and a positive --bleed needs alpha: a JPEG sheet
// takes the others, and sheets of both types run side by side.
TEST(JpegSheets, TakeAThresholdAndNoBleeding) {
  TempDir dir;
  dir.write("s1.jpeg", encode_jpeg(noisy_jpeg_input(32, 28)));
  dir.write("s2.png", png_rgba(solid_cells_sheet()));

  const RunResult r =
      run_trellisan(dir.path(), {"s", "-x", "2", "--alpha=254", "--bleed=0", "-t", "1,2,3"});

  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"s1.jpeg", "s2.png"}));
}

}  // namespace

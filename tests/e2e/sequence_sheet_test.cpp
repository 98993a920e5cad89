// --sheet, --sheet-columns and --merge-duplicates end to end: every cut
// frame in one PNG of equal cells, row by row, each cell the pixels the
// frame's own file would hold; repeats merged; the data file's rects; the
// size limit, the clashes and the refusals before any write; and a failed
// run that leaves an existing sheet whole.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/data_file.h"
#include "support/fixtures.h"
#include "support/outcome.h"
#include "support/run.h"

namespace {

// A frame's drawn box; a blank frame has none.
struct Box {
  int left, top, right, bottom;
  bool blank() const { return right <= left; }
};
constexpr Box kBlank = {0, 0, 0, 0};

std::string frame_name(size_t i) { return "f" + std::to_string(10 + i) + ".png"; }

// 30 x 24 frames f10.png, f11.png, ..., frame i drawn in boxes[i] with
// marker colours tagged i.
TestImage frame_image(size_t i, const Box& b) {
  return b.blank() ? TestImage(30, 24)
                   : marked_image(30, 24, b.left, b.top, b.right, b.bottom, static_cast<int>(i));
}

void write_frames(const TempDir& dir, const std::vector<Box>& boxes) {
  for (size_t i = 0; i < boxes.size(); ++i)
    dir.write(frame_name(i), png_rgba(frame_image(i, boxes[i])));
}

Rect shared_rect(const std::vector<Box>& boxes) {
  Rect u(0, 0, 0, 0);
  bool first = true;
  for (const Box& b : boxes) {
    if (b.blank()) continue;
    if (first) {
      u = Rect(b.left, b.top, b.right, b.bottom);
      first = false;
    }
    u = Rect(std::min(u.left, b.left), std::min(u.top, b.top), std::max(u.right, b.right),
             std::max(u.bottom, b.bottom));
  }
  return u;
}

// What the console shows up to the sheet's line.
std::string measured(const std::vector<Box>& boxes) {
  std::string out =
      std::string(kBanner) + "Found " + std::to_string(boxes.size()) + " images to process.\n";
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& b = boxes[i];
    out += frame_name(i) + " - ";
    out += b.blank() ? rect_line("Rect", 15, 12, 15, 12) + kBlankWarning
                     : rect_line("Rect", b.left, b.top, b.right, b.bottom);
  }
  const Rect u = shared_rect(boxes);
  return out + rect_line("Final bounding Rect", u.left, u.top, u.right, u.bottom);
}

// The sheet worked out from the frames: cell k of `columns` holds frame
// cells[k] cut to the shared rect, with the padding around it.
TestImage expected_sheet(const std::vector<Box>& boxes, const std::vector<size_t>& cells,
                         int columns, int pad) {
  const Rect u = shared_rect(boxes);
  const int w = u.get_width() + 2 * pad, h = u.get_height() + 2 * pad;
  const int rows = (static_cast<int>(cells.size()) + columns - 1) / columns;
  TestImage sheet(w * columns, h * rows);
  for (size_t k = 0; k < cells.size(); ++k) {
    const size_t i = cells[k];
    const TestImage cut =
        crop_into(frame_image(i, boxes[i]), u.left, u.top, u.right, u.bottom, w, h, pad, pad);
    const int x0 = static_cast<int>(k) % columns * w, y0 = static_cast<int>(k) / columns * h;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) sheet.set(x0 + x, y0 + y, cut.at(x, y));
    }
  }
  return sheet;
}

std::vector<size_t> first(size_t n) {
  std::vector<size_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = i;
  return all;
}

// Boxes that move with the frame number, every one inside 30 x 24.
std::vector<Box> moving(size_t n) {
  std::vector<Box> boxes;
  for (size_t i = 0; i < n; ++i) {
    const int k = static_cast<int>(i);
    boxes.push_back({3 + k % 5, 2 + k % 4, 12 + k % 7, 9 + k % 6});
  }
  return boxes;
}

struct LayoutCase {
  const char* name;
  std::vector<Box> boxes;
  std::vector<std::string> options;  // besides the inputs, -o and --sheet
  int columns;                       // what the sheet must have
  int pad;
};

std::ostream& operator<<(std::ostream& os, const LayoutCase& c) { return os << c.name; }

class SheetLayoutRun : public testing::TestWithParam<LayoutCase> {};

TEST_P(SheetLayoutRun, PlacesEveryFrameRowByRowInCellsOfTheCutSize) {
  const LayoutCase& c = GetParam();
  const TempDir dir;
  write_frames(dir, c.boxes);
  std::vector<std::string> args = {"f", "-o", "out", "--sheet=sheet.png"};
  args.insert(args.end(), c.options.begin(), c.options.end());

  const RunResult r = run_trellisan(dir.path(), args);

  EXPECT_EQ(r.out, measured(c.boxes) + "Writing sheet.png...\n");
  EXPECT_EQ(r.status, 0);
  // No file a frame: the inputs and the sheet alone.
  std::vector<std::string> listing;
  for (size_t i = 0; i < c.boxes.size(); ++i) listing.push_back(frame_name(i));
  listing.push_back("sheet.png");
  EXPECT_EQ(dir.list(), listing);
  expect_png(dir, "sheet.png", expected_sheet(c.boxes, first(c.boxes.size()), c.columns, c.pad));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetLayoutRun,
    testing::Values(LayoutCase{"OneFrame", moving(1), {}, 1, 0},
                    LayoutCase{"TwoFramesSideBySide", moving(2), {}, 2, 0},
                    LayoutCase{"FiveFramesThreeColumns", moving(5), {}, 3, 0},
                    LayoutCase{"NineFramesASquare", moving(9), {}, 3, 0},
                    LayoutCase{"TenFramesFourColumns", moving(10), {}, 4, 0},
                    LayoutCase{"OneColumn", moving(4), {"--sheet-columns=1"}, 1, 0},
                    LayoutCase{"MoreColumnsThanFrames", moving(3), {"--sheet-columns", "10"}, 3, 0},
                    LayoutCase{"TwoColumnsLastRowShort", moving(5), {"--sheet-columns=2"}, 2, 0},
                    LayoutCase{"PaddingAndABlankFrame",
                               {{4, 3, 10, 9}, kBlank, {8, 5, 20, 11}, {6, 1, 9, 4}},
                               {"-p", "2"},
                               2,
                               2}),
    [](const testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// Cell i of the sheet is byte for byte the file a run without --sheet
// writes for frame i, also once the key is cleared and colour bled.
TEST(SheetRun, CellsHoldWhatEachFrameFileHolds) {
  const TempDir dir;
  dir.make_dir("cut");
  for (int i = 0; i < 5; ++i) {
    TestImage image = marked_image(30, 24, 4 + i, 3, 14 + i, 12 + i % 3, i);
    for (int x = 0; x < 30; ++x) image.set(x, 20, 0xFFFF00FF);  // a keyed line under the sprite
    image.set(5 + i, 4, 0xFFFF00FF);
    dir.write("k" + std::to_string(i) + ".png", png_rgba(image));
  }
  const std::vector<std::string> edges = {"-p", "3", "-t", "255,0,255", "--clear-key", "--bleed=2"};
  std::vector<std::string> files = {"k", "-o", "cut/k"};
  files.insert(files.end(), edges.begin(), edges.end());
  std::vector<std::string> sheet = {"k", "-o", "cut/k", "--sheet=cut/all.png"};
  sheet.insert(sheet.end(), edges.begin(), edges.end());
  ASSERT_EQ(run_trellisan(dir.path(), files).status, 0);
  const RunResult r = run_trellisan(dir.path(), sheet);
  ASSERT_EQ(r.status, 0) << r.out;

  const TestImage all = decode_png(dir.read("cut/all.png"));
  ASSERT_EQ(all.width % 3, 0);
  const int w = all.width / 3, h = all.height / 2;  // 5 frames: 3 columns, 2 rows
  for (int i = 0; i < 6; ++i) {
    const TestImage cut = i < 5 ? decode_png(dir.read("cut/k" + std::to_string(i) + ".png"))
                                : TestImage(w, h);  // the cell no frame has
    ASSERT_EQ(cut.width, w);
    ASSERT_EQ(cut.height, h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        ASSERT_EQ(all.at(i % 3 * w + x, i / 3 * h + y), cut.at(x, y))
            << "cell " << i << " at " << x << ", " << y;
      }
    }
  }
}

// A frame of the sprites A, B, C on transparent black, with a hole at
// (7, 7) that shows the background; or B on opaque magenta, which
// --clear-key makes B.
TestImage sprite(char which) {
  TestImage image(30, 24, which == 'K' ? 0xFFFF00FF : 0);
  const int tag = which == 'K' ? 'B' : which;
  const TestImage drawn = marked_image(30, 24, 5, 4, 15, 14, tag);
  for (int y = 4; y < 14; ++y) {
    for (int x = 5; x < 15; ++x) {
      if (x != 7 || y != 7) image.set(x, y, drawn.at(x, y));
    }
  }
  return image;
}

struct MergeCase {
  const char* name;
  std::vector<std::string> options;
  std::vector<char> cells;      // the frames' sprites in the sheet's cells
  std::vector<size_t> cell_of;  // frame i's cell
};

TEST(SheetRun, MergesRepeatsIntoTheirFirstCellAndTheDataSaysWhere) {
  const std::vector<char> frames = {'A', 'B', 'A', 'K', 'B', 'C'};
  const MergeCase cases[] = {
      {"with the key cleared, K is B",
       {"-t", "255,0,255", "--clear-key"},
       {'A', 'B', 'C'},
       {0, 1, 0, 1, 1, 2}},
      {"with the key kept, K is its own",
       {"-t", "255,0,255"},
       {'A', 'B', 'K', 'C'},
       {0, 1, 0, 2, 1, 3}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    for (size_t i = 0; i < frames.size(); ++i)
      dir.write(frame_name(i), png_rgba(sprite(frames[i])));
    std::vector<std::string> args = {
        "f", "-o", "o", "-p", "1", "--sheet=s.PNG", "--merge-duplicates", "--data=d.json"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    const RunResult r = run_trellisan(dir.path(), args);

    std::string expected = std::string(kBanner) + "Found 6 images to process.\n";
    for (size_t i = 0; i < frames.size(); ++i) {
      expected += frame_name(i) + " - " + rect_line("Rect", 5, 4, 15, 14);
    }
    expected += rect_line("Final bounding Rect", 5, 4, 15, 14);
    expected += "Merged " + std::to_string(frames.size() - c.cells.size()) +
                " duplicate frames.\nWriting s.PNG...\nWriting d.json...\n";
    EXPECT_EQ(r.out, expected);
    ASSERT_EQ(r.status, 0);

    // Cells of 12 x 12, two columns for 3 or 4 of them.
    TestImage sheet(24, 24);
    for (size_t k = 0; k < c.cells.size(); ++k) {
      TestImage cut = crop_into(sprite(c.cells[k]), 5, 4, 15, 14, 12, 12, 1, 1);
      if (c.options.size() > 2) {
        for (uint32_t& p : cut.pixels) p = p == 0xFFFF00FF ? 0 : p;
      }
      for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x)
          sheet.set(static_cast<int>(k % 2) * 12 + x, static_cast<int>(k / 2) * 12 + y,
                    cut.at(x, y));
      }
    }
    expect_png(dir, "s.PNG", sheet);

    DataImage image;
    image.path = "s.PNG";
    image.width = 24;
    image.height = 24;
    for (size_t i = 0; i < frames.size(); ++i) {
      const int x = static_cast<int>(c.cell_of[i] % 2) * 12 + 1;
      const int y = static_cast<int>(c.cell_of[i] / 2) * 12 + 1;
      image.frames.push_back({"o" + std::to_string(10 + i) + ".png", Rect(x, y, x + 10, y + 10),
                              Rect(5, 4, 15, 14), 30, 24});
    }
    const std::vector<uint8_t> data = dir.read("d.json");
    EXPECT_EQ(std::string(data.begin(), data.end()), data_file_text({image}, "d.json", ""));
  }
}

TEST(SheetRun, MergingCountsNoneWhenNoFrameRepeatsAndADryRunWritesNothing) {
  const TempDir dir;
  write_frames(dir, moving(3));
  const std::vector<std::string> before = dir.list();
  const RunResult r =
      run_trellisan(dir.path(), {"f", "--sheet=s.png", "--merge-duplicates", "--dry-run"});
  EXPECT_EQ(r.out, measured(moving(3)) + "Merged 0 duplicate frames.\nWould write s.png...\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.list(), before);
}

// A sheet past 65535 pixels a side is refused before anything is written;
// merged down to fewer cells, the same frames fit.
TEST(SheetRun, SheetsWiderThan65535AreRefusedWithTheirSize) {
  const TempDir dir;
  TestImage line(30000, 1, 0xFF00FF00);
  for (int i = 0; i < 3; ++i) dir.write("w" + std::to_string(i) + ".png", png_rgba(line));
  const std::string measured_lines = std::string(kBanner) + "Found 3 images to process.\n" +
                                     "w0.png - " + rect_line("Rect", 0, 0, 30000, 1) + "w1.png - " +
                                     rect_line("Rect", 0, 0, 30000, 1) + "w2.png - " +
                                     rect_line("Rect", 0, 0, 30000, 1) +
                                     rect_line("Final bounding Rect", 0, 0, 30000, 1);
  const std::vector<std::string> before = dir.list();

  const RunResult wide = run_trellisan(dir.path(), {"w", "--sheet=s.png", "--sheet-columns=3"});
  EXPECT_EQ(wide.out, measured_lines + failure("Error, the sheet s.png would be 90000 x 1 pixels, "
                                               "more than 65535 a side"));
  EXPECT_EQ(wide.status, 1);
  EXPECT_EQ(dir.list(), before);

  const RunResult merged =
      run_trellisan(dir.path(), {"w", "--sheet=s.png", "--sheet-columns=3", "--merge-duplicates"});
  EXPECT_EQ(merged.out, measured_lines + "Merged 2 duplicate frames.\nWriting s.png...\n");
  EXPECT_EQ(merged.status, 0);
  expect_png(dir, "s.png", line);
}

// An existing sheet stays whole when the run fails: in the cut of a frame,
// or in writing the sheet itself; no data file and no temporary file are
// left.
TEST(SheetRun, AFailedRunLeavesAnExistingSheetWhole) {
  const struct {
    const char* name;
    bool small_frame;          // a blank 4 x 4 frame among them fails its cut
    uint64_t file_size_limit;  // or the sheet cannot be written whole
    std::string tail;
  } cases[] = {
      {"a frame that cannot be cut", true, 0,
       failure(
           "Error, f12.png (Size: 4 X 4) does not hold the final bounding Rect [3, 2, 17, 14]")},
      {"a sheet past the file-size limit", false, 60,
       "Writing old.png...\n" + failure("File too large")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows has no file-size limit; under Wine its signal ends the process.
    if (c.file_size_limit != 0 && testing_windows_binary()) continue;
    const TempDir dir;
    std::vector<Box> boxes = moving(6);
    write_frames(dir, boxes);
    if (c.small_frame) dir.write(frame_name(2), png_rgba(TestImage(4, 4)));
    const std::vector<uint8_t> old_sheet = png_rgba(marked_image(8, 8, 0, 0, 8, 8, 1));
    dir.write("old.png", old_sheet);
    const std::vector<std::string> before = dir.list();
    RunOptions limits;
    limits.file_size_limit = c.file_size_limit;

    const RunResult r =
        run_trellisan(dir.path(), {"f", "--sheet=old.png", "--data=d.json"}, "", limits);

    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
    EXPECT_EQ(dir.list(), before);
    EXPECT_TRUE(dir.read("old.png") == old_sheet);
  }
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  bool measured;  // refused after the bounds pass, not at the options
  std::string message;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

class SheetRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(SheetRefusal, ComesBeforeAnyWrite) {
  const RefusalCase& c = GetParam();
  const TempDir dir;
  write_frames(dir, moving(2));
  dir.make_dir("dir.png");
  const std::vector<std::string> before = dir.list();

  const RunResult r = run_trellisan(dir.path(), c.args);

  EXPECT_EQ(r.out, (c.measured ? measured(moving(2)) : std::string(kBanner)) + failure(c.message));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.list(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SheetRefusal,
    testing::Values(
        RefusalCase{"NotAPngName",
                    {"f", "--sheet=s.jpg"},
                    false,
                    "Error, --sheet must name a .png file, not \"s.jpg\""},
        RefusalCase{"EmptyName",
                    {"f", "--sheet="},
                    false,
                    "Error, --sheet must name a .png file, not \"\""},
        RefusalCase{"InFrameSheetMode",
                    {"f", "-x", "2", "--sheet=s.png"},
                    false,
                    "Error, --sheet=s.png is for sequence mode: frame sheets (-x or -y above 1) "
                    "are written each on its own"},
        RefusalCase{"ColumnsWithoutASheet",
                    {"f", "--sheet-columns=2"},
                    false,
                    "Error, --sheet-columns=2 needs --sheet"},
        RefusalCase{"MergingWithoutASheet",
                    {"f", "--merge-duplicates"},
                    false,
                    "Error, --merge-duplicates needs --sheet"},
        RefusalCase{"NoColumns",
                    {"f", "--sheet=s.png", "--sheet-columns=0"},
                    false,
                    "Error, --sheet-columns must be a number from 1 to 65535, not \"0\""},
        RefusalCase{"TooManyColumns",
                    {"f", "--sheet=s.png", "--sheet-columns=65536"},
                    false,
                    "Error, --sheet-columns must be a number from 1 to 65535, not \"65536\""},
        RefusalCase{"SheetIsAnInput",
                    {"f", "--sheet=f10.png"},
                    true,
                    "Error, the sheet would replace an input, f10.png"},
        RefusalCase{"SheetIsAnInputSpelledOtherwise",
                    {"f", "--sheet=./dir.png/../f11.png"},
                    true,
                    "Error, the sheet would replace an input, f11.png (written to "
                    "./dir.png/../f11.png)"},
        RefusalCase{"SheetIsTheDataFile",
                    {"f", "--sheet=s.png", "--data=s.png"},
                    true,
                    "Error, the sheet and the frame data would both be written to s.png"},
        RefusalCase{"DataFileIsAnInput",
                    {"f", "--sheet=s.png", "--data=f11.png"},
                    true,
                    "Error, the frame data would replace an input, f11.png"},
        // Frames named alike write no file of their own, but the data
        // file would hold one of them under that name.
        RefusalCase{"TwoFramesOneNameInTheData",
                    {"f1*", "--sheet=s.png", "--data=d.json"},
                    true,
                    "Error, the frames of f10.png and f11.png would both be named f1*.png in "
                    "--data=d.json"},
        RefusalCase{"SheetIsADirectory", {"f", "--sheet=dir.png"}, true, "Is a directory"},
        RefusalCase{"SheetInAMissingDirectory",
                    {"f", "--sheet=none/s.png"},
                    true,
                    "No such file or directory"}),
    [](const testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

}  // namespace

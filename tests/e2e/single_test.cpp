// Frame-sheet mode end to end: each sheet measured cell by cell, rebuilt
// with every cell cut to the sheet's shared rect and transparent columns on
// the right of each, and written back under its own name and type. Each
// test compares the whole console text, the exit status and the files.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image_file.h"
#include "support/bmp_file.h"
#include "support/fixtures.h"
#include "support/jpeg_file.h"
#include "support/outcome.h"
#include "support/run.h"
#include "support/tga_file.h"

namespace {

std::string final_line(int l, int t, int r, int b) {
  return "Final bounding Rect [" + std::to_string(l) + ", " + std::to_string(t) + ", " +
         std::to_string(r) + ", " + std::to_string(b) + "] (Size: " + std::to_string(r - l) +
         " X " + std::to_string(b - t) + ")\n";
}

std::string found(int n) {
  return std::string(kBanner) + "Found " + std::to_string(n) + " images to process.\n";
}

struct CellRect {
  int left, top, right, bottom;  // in cell coordinates; all 0 for a blank cell
};

// A sheet of fx x fy cells of cw x ch, cells listed column by column; each
// drawn cell carries markers of its sheet position, so a misplaced pixel
// shows.
TestImage make_sheet(int cw, int ch, int fx, int fy, const std::vector<CellRect>& cells) {
  TestImage sheet(cw * fx, ch * fy);
  for (int c = 0; c < fx; ++c) {
    for (int r = 0; r < fy; ++r) {
      const CellRect& cell = cells[static_cast<size_t>(c * fy + r)];
      for (int y = cell.top; y < cell.bottom; ++y) {
        for (int x = cell.left; x < cell.right; ++x) {
          const int sx = c * cw + x;
          const int sy = r * ch + y;
          sheet.set(sx, sy, marker(sx, sy, c * fy + r));
        }
      }
    }
  }
  return sheet;
}

// What the rebuilt sheet holds: each cell's part inside `shared` at its
// slot, slot_w wide and shared's height high, the rest transparent black.
TestImage rebuilt(const TestImage& sheet, int cw, int ch, int fx, int fy, const CellRect& shared,
                  int slot_w) {
  return rebuilt_sheet(sheet, cw, ch, fx, fy, shared.left, shared.top, shared.right, shared.bottom,
                       slot_w);
}

TEST(SingleRun, WorkedExampleRebuildsTheSheetPixelForPixel) {
  TempDir dir;
  const TestImage sheet =
      make_sheet(32, 32, 4, 1, {{4, 2, 28, 30}, {5, 1, 27, 31}, {3, 2, 26, 30}, {6, 3, 29, 29}});
  dir.write("sheet.png", png_rgba(sheet));

  const RunResult r = run_trellisan(dir.path(), {"sheet.png", "-x", "4", "-p", "2"});

  EXPECT_EQ(r.out, found(1) + "Optimizing sheet.png " + final_line(3, 1, 31, 31));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"sheet.png"});
  // Cell c's pixels from x 3 to 28 and y 1 to 30 land at x 28c to 28c + 25
  // and y 0 to 29; columns 28c + 26 and 28c + 27 stay transparent black.
  const TestImage out = decode_png(dir.read("sheet.png"));
  ASSERT_EQ(out.width, 112);
  ASSERT_EQ(out.height, 30);
  for (int c = 0; c < 4; ++c) {
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 28; ++x) {
        const uint32_t expected = x < 26 ? sheet.at(32 * c + 3 + x, 1 + y) : 0u;
        ASSERT_EQ(out.at(28 * c + x, y), expected) << "cell " << c << " at " << x << ", " << y;
      }
    }
  }
}

struct GridCase {
  const char* name;
  int cw, ch, fx, fy, padding;
  std::vector<CellRect> cells;  // column by column
  CellRect shared;
  int slot_w;
  CellRect printed;
};

void PrintTo(const GridCase& g, std::ostream* os) { *os << g.name; }

class SingleGrid : public testing::TestWithParam<GridCase> {};

TEST_P(SingleGrid, RebuildsTheGrid) {
  const GridCase& g = GetParam();
  TempDir dir;
  const TestImage sheet = make_sheet(g.cw, g.ch, g.fx, g.fy, g.cells);
  dir.write("grid.png", png_rgba(sheet));

  const RunResult r =
      run_trellisan(dir.path(), {"grid.png", "-x", std::to_string(g.fx), "-y", std::to_string(g.fy),
                                 "-p", std::to_string(g.padding)});

  EXPECT_EQ(r.out,
            found(1) + "Optimizing grid.png " +
                final_line(g.printed.left, g.printed.top, g.printed.right, g.printed.bottom));
  EXPECT_EQ(r.status, 0);
  expect_png(dir, "grid.png", rebuilt(sheet, g.cw, g.ch, g.fx, g.fy, g.shared, g.slot_w));
}

const CellRect kBlank{0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Grids, SingleGrid,
    testing::Values(
        // One column of full-width strips, packed edge to edge.
        GridCase{"OneByFourPaddingZero",
                 20,
                 16,
                 1,
                 4,
                 0,
                 {{2, 3, 10, 12}, {5, 1, 12, 9}, {1, 4, 8, 14}, {3, 2, 15, 10}},
                 {1, 1, 15, 14},
                 14,
                 {1, 1, 15, 14}},
        // The blank third cell pulls the rect out to its centre (8, 8); the
        // printed right edge and width carry the padding, the height not.
        GridCase{"FiveByOnePaddingTwoWithABlankCell",
                 16,
                 16,
                 5,
                 1,
                 2,
                 {{2, 2, 6, 6}, {3, 3, 7, 7}, kBlank, {1, 4, 5, 6}, {2, 2, 4, 5}},
                 {1, 2, 8, 8},
                 9,
                 {1, 2, 10, 8}},
        // Slots step down the rows as well as across the columns.
        GridCase{"TwoByTwoNegativePaddingActsAsZero",
                 16,
                 12,
                 2,
                 2,
                 -3,
                 {{4, 2, 9, 7}, {5, 3, 12, 10}, {3, 4, 8, 8}, {6, 1, 10, 6}},
                 {3, 1, 12, 10},
                 9,
                 {3, 1, 12, 10}}),
    [](const testing::TestParamInfo<GridCase>& p) { return std::string(p.param.name); });

TEST(SingleRun, DivisibilityErrorsContinueTheOptimizingLine) {
  struct Case {
    int fx, fy;
    const char* message;
  };
  const Case cases[] = {
      {3, 1, "Image X doesn't cleanly divide into requested cell size"},
      {4, 7, "Image Y doesn't cleanly divide into requested cell size"},
      {3, 7, "Image X doesn't cleanly divide into requested cell size"},  // X is tested first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const std::vector<uint8_t> input = png_rgba(marked_image(100, 30, 1, 1, 50, 20, 0));
    dir.write("s.png", input);

    const RunResult r = run_trellisan(
        dir.path(), {"s.png", "-x", std::to_string(c.fx), "-y", std::to_string(c.fy)});

    EXPECT_EQ(r.out, found(1) + "Optimizing s.png " + failure(c.message));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("s.png"), input);
  }
}

TEST(SingleRun, FrameCountsBelowOneFailBeforeTheFirstSheet) {
  struct Case {
    const char* x;
    const char* y;
    const char* message;
  };
  const Case cases[] = {
      {"3", "0", "Error, frame counts must be at least 1 (got 3 across and 0 down)"},
      {"-2", "4", "Error, frame counts must be at least 1 (got -2 across and 4 down)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const std::vector<uint8_t> input = png_rgba(marked_image(12, 12, 1, 1, 5, 5, 0));
    dir.write("s.png", input);

    const RunResult r = run_trellisan(dir.path(), {"s.png", "-x", c.x, "-y", c.y});

    EXPECT_EQ(r.out, found(1) + failure(c.message));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("s.png"), input);
  }
}

TEST(SingleRun, SheetsOfDifferentSizesEachGetTheirOwnRect) {
  TempDir dir;
  dir.make_dir("out");
  const TestImage a =
      make_sheet(16, 16, 4, 1, {{1, 1, 4, 4}, {2, 2, 6, 5}, {1, 3, 3, 6}, {5, 1, 7, 2}});
  const TestImage b =
      make_sheet(10, 30, 4, 1, {{0, 10, 10, 20}, {2, 0, 3, 30}, {4, 4, 6, 6}, {1, 1, 2, 2}});
  dir.write("s1.png", png_rgba(a));
  dir.write("s2.png", png_rgba(b));

  // Only the directory part of the output base counts in this mode.
  const RunResult r = run_trellisan(dir.path(), {"s", "-x", "4", "-o", "out/ignored"});

  EXPECT_EQ(r.out, found(2) + "Optimizing s1.png " + final_line(1, 1, 7, 6) + "Optimizing s2.png " +
                       final_line(0, 0, 10, 30));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.list(),
            (std::vector<std::string>{"out/", "out/s1.png", "out/s2.png", "s1.png", "s2.png"}));
  expect_png(dir, "out/s1.png", rebuilt(a, 16, 16, 4, 1, {1, 1, 7, 6}, 6));
  expect_png(dir, "out/s2.png", rebuilt(b, 10, 30, 4, 1, {0, 0, 10, 30}, 10));
}

TEST(SingleRun, FailingSecondSheetKeepsTheFirstAndLeavesTheThird) {
  TempDir dir;
  const TestImage a = make_sheet(8, 8, 2, 1, {{1, 1, 3, 3}, {2, 2, 5, 6}});
  const std::vector<uint8_t> b = png_rgba(marked_image(17, 8, 0, 0, 4, 4, 1));
  const std::vector<uint8_t> c = png_rgba(make_sheet(8, 8, 2, 1, {{1, 1, 3, 3}, {0, 0, 8, 8}}));
  dir.write("f1.png", png_rgba(a));
  dir.write("f2.png", b);
  dir.write("f3.png", c);

  const RunResult r = run_trellisan(dir.path(), {"f", "-x", "2"});

  EXPECT_EQ(r.out, found(3) + "Optimizing f1.png " + final_line(1, 1, 5, 6) + "Optimizing f2.png " +
                       failure("Image X doesn't cleanly divide into requested cell size"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"f1.png", "f2.png", "f3.png"}));
  expect_png(dir, "f1.png", rebuilt(a, 8, 8, 2, 1, {1, 1, 5, 6}, 4));
  EXPECT_EQ(dir.read("f2.png"), b);
  EXPECT_EQ(dir.read("f3.png"), c);
}

TEST(SingleRun, OutputBaseWithoutDirectoryWritesIntoTheWorkingDirectory) {
  TempDir dir;
  dir.make_dir("frames");
  const TestImage sheet = make_sheet(6, 6, 2, 1, {{1, 1, 3, 3}, {2, 2, 4, 5}});
  const std::vector<uint8_t> input = png_rgba(sheet);
  dir.write("frames/sheet.png", input);

  const RunResult r = run_trellisan(dir.path(), {"frames\\sheet", "-x", "2", "-o", "Cropped"});

  EXPECT_EQ(r.out, found(1) + "Optimizing frames/sheet.png " + final_line(1, 1, 4, 5));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"frames/", "frames/sheet.png", "sheet.png"}));
  EXPECT_EQ(dir.read("frames/sheet.png"), input);
  expect_png(dir, "sheet.png", rebuilt(sheet, 6, 6, 2, 1, {1, 1, 4, 5}, 3));
}

TEST(SingleRun, AllBlankSheetIsRefusedAndLeftAsItWas) {
  // Every cell joins at its centre (4, 4): the rebuilt sheet has padding
  // columns but no rows, which cannot be saved over the sheet.
  TempDir dir;
  const std::vector<uint8_t> input = png_rgba(TestImage(16, 8, 0x00FF0000));
  dir.write("blank.png", input);

  const RunResult r = run_trellisan(dir.path(), {"blank.png", "-x", "2", "-p", "2"});

  EXPECT_EQ(r.out, found(1) + "Optimizing blank.png " + final_line(4, 4, 6, 4) +
                       failure("Cannot save blank.png: the image to save is empty (4 x 0 "
                               "pixels)"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"blank.png"});
  EXPECT_EQ(dir.read("blank.png"), input);
}

TEST(SingleRun, BmpSheetWithColourKeyIsWrittenAsPngBesideIt) {
  TempDir dir;
  const uint32_t pink = 0xFF00FF;
  bmpfile::Image bmp;
  bmp.width = 25;
  bmp.height = 4;
  bmp.pixels.assign(100, pink);
  // Frame i draws column 1 + (i % 3) of rows 1 and 2 of its 5 x 4 cell.
  for (int i = 0; i < 5; ++i) {
    for (int y = 1; y <= 2; ++y) {
      bmp.pixels[static_cast<size_t>(y * 25 + i * 5 + 1 + i % 3)] = 0x102030u + i;
    }
  }
  const std::vector<uint8_t> input = bmpfile::encode(bmp);
  dir.write("pink.bmp", input);

  const RunResult r = run_trellisan(dir.path(), {"pink.bmp", "-x", "5", "-t", "255,0,255"});

  EXPECT_EQ(r.out, found(1) + "Optimizing pink.bmp " + final_line(1, 1, 4, 3) +
                       "Cannot save bitmap yet.  Doing png instead.");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"pink.bmp", "pink.png"}));
  EXPECT_EQ(dir.read("pink.bmp"), input);
  // The key only decides the rect: pink pixels inside it stay, opaque.
  TestImage sheet(25, 4);
  for (size_t i = 0; i < sheet.pixels.size(); ++i) sheet.pixels[i] = 0xFF000000u | bmp.pixels[i];
  expect_png(dir, "pink.png", rebuilt(sheet, 5, 4, 5, 1, {1, 1, 4, 3}, 3));
}

TEST(SingleRun, TargaSheetCannotBeWrittenBack) {
  TempDir dir;
  TgaImage tga;
  tga.width = 8;
  tga.height = 4;
  tga.pixels.assign(32, 0);
  tga.pixels[1 * 8 + 1] = 0xFF112233;
  tga.pixels[2 * 8 + 6] = 0xFF445566;
  const std::vector<uint8_t> input = tga_file(tga);
  dir.write("s.tga", input);

  const RunResult r = run_trellisan(dir.path(), {"s.tga", "-x", "2"});

  EXPECT_EQ(r.out, found(1) + "Optimizing s.tga " + final_line(1, 1, 3, 3) +
                       failure("TargaProvider doesn't support saving"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"s.tga"});
  EXPECT_EQ(dir.read("s.tga"), input);
}

TEST(SingleRun, JpegSheetIsWrittenBackAsJpeg) {
  TempDir dir;
  dir.write("s.jpg", encode_jpeg(flat_jpeg_input(64, 16, 3, 200, 120, 40)));

  const RunResult r = run_trellisan(dir.path(), {"s.jpg", "-x", "4", "-p", "2"});

  // A JPEG is opaque edge to edge: every cell is kept whole, plus padding.
  EXPECT_EQ(r.out, found(1) + "Optimizing s.jpg " + final_line(0, 0, 18, 16));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"s.jpg"});
  const std::vector<uint8_t> file = dir.read("s.jpg");
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);
  const CL_PixelBuffer out = load_image(dir.file("s.jpg"));
  ASSERT_EQ(out.get_width(), 72);
  ASSERT_EQ(out.get_height(), 16);
  // Away from the padding the cells keep their colour; the padding columns,
  // transparent black before the alpha was dropped, come out dark.
  for (int c = 0; c < 4; ++c) {
    const uint32_t inside = out.read_pixel(18 * c + 4, 8);
    EXPECT_NEAR(static_cast<int>(inside >> 16 & 0xFF), 200, 12) << "cell " << c;
    EXPECT_NEAR(static_cast<int>(inside >> 8 & 0xFF), 120, 12) << "cell " << c;
    EXPECT_NEAR(static_cast<int>(inside & 0xFF), 40, 12) << "cell " << c;
    const uint32_t pad = out.read_pixel(18 * c + 17, 8);
    EXPECT_LT(static_cast<int>(pad >> 16 & 0xFF), 100) << "cell " << c;
  }
}

}  // namespace

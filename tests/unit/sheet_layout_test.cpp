// The sheet of a sequence run: how many columns and rows, where each cell
// is, the size limit, the cells with repeats merged, cells shown where
// their frames were decoded, and cells let go as the rows are written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cl/error.h"
#include "sequence_sheet.h"

namespace {

TEST(SheetLayout, ColumnsAreTheOptionUpToTheFramesOrASquareByDefault) {
  const struct {
    size_t cells;
    int32_t option;
    size_t columns, rows;
  } cases[] = {
      {1, 0, 1, 1}, {2, 0, 2, 1},  {5, 0, 3, 2}, {9, 0, 3, 3},     {10, 0, 4, 3},    {17, 0, 5, 4},
      {5, 1, 1, 5}, {3, 10, 3, 1}, {7, 3, 3, 3}, {240, 0, 16, 15}, {1, 65535, 1, 1},
  };
  for (const auto& c : cases) {
    const SheetLayout layout = sheet_layout(10, 6, c.cells, c.option);
    EXPECT_EQ(layout.columns, c.columns) << c.cells << " cells, option " << c.option;
    EXPECT_EQ(layout.rows(), c.rows) << c.cells << " cells, option " << c.option;
    EXPECT_EQ(layout.width(), int64_t{10} * static_cast<int64_t>(c.columns));
    EXPECT_EQ(layout.height(), int64_t{6} * static_cast<int64_t>(c.rows));
  }
}

TEST(SheetLayout, CellsGoRowByRow) {
  const SheetLayout layout = sheet_layout(10, 6, 5, 0);  // 3 columns, 2 rows
  EXPECT_EQ(layout.cell(0), Rect(0, 0, 10, 6));
  EXPECT_EQ(layout.cell(2), Rect(20, 0, 30, 6));
  EXPECT_EQ(layout.cell(3), Rect(0, 6, 10, 12));
  EXPECT_EQ(layout.cell(4), Rect(10, 6, 20, 12));
}

std::string size_error(int32_t w, int32_t h, size_t cells, int32_t columns) {
  try {
    check_sheet_size(sheet_layout(w, h, cells, columns), "out/s.png");
  } catch (const CL_Error& e) {
    return e.message();
  }
  return "";
}

TEST(SheetLayout, SheetsUpTo65535ASideAreTakenAndNoLarger) {
  EXPECT_EQ(size_error(13107, 10, 5, 5), "");  // 65535 wide
  EXPECT_EQ(size_error(10, 13107, 5, 1), "");  // 65535 high
  EXPECT_EQ(size_error(13107, 10, 6, 6),
            "Error, the sheet out/s.png would be 78642 x 10 pixels, more than 65535 a side");
  EXPECT_EQ(size_error(1, 65536, 1, 0),
            "Error, the sheet out/s.png would be 1 x 65536 pixels, more than 65535 a side");
  EXPECT_EQ(size_error(0, 10, 4, 0),
            "Cannot save out/s.png: the image to save is empty (0 x 20 pixels)");
}

// A w x h frame of one colour.
CL_PixelBuffer flat(int w, int h, uint8_t value) {
  CL_PixelBuffer frame(w, h);
  for (int i = 0; i < w * h * 4; ++i) frame.get_data()[i] = value;
  return frame;
}

TEST(SheetCells, RepeatsTakeTheFirstCellOnlyWhenMerging) {
  const std::vector<uint8_t> values = {1, 2, 1, 3, 2, 2};
  SheetCells kept(false);
  SheetCells merged(true);
  std::vector<size_t> merged_cells;
  for (size_t i = 0; i < values.size(); ++i) {
    const CL_PixelBuffer frame = flat(2, 1, values[i]);
    EXPECT_EQ(kept.place(whole_cell(frame), 0), i);
    merged_cells.push_back(merged.place(whole_cell(frame), pixel_hash(whole_cell(frame))));
  }
  EXPECT_EQ(merged_cells, (std::vector<size_t>{0, 1, 0, 2, 1, 1}));
  EXPECT_EQ(merged.count(), 3u);
  EXPECT_EQ(merged.merged(), 3u);
  EXPECT_EQ(merged.bytes(), 3u * 8);
  EXPECT_EQ(kept.merged(), 0u);
  EXPECT_EQ(kept.count(), 6u);
}

TEST(SheetCells, FramesOfOneHashButOtherBytesKeepTheirOwnCells) {
  SheetCells cells(true);
  EXPECT_EQ(cells.place(whole_cell(flat(2, 2, 5)), 42), 0u);
  EXPECT_EQ(cells.place(whole_cell(flat(2, 2, 6)), 42), 1u);
  EXPECT_EQ(cells.place(whole_cell(flat(2, 2, 6)), 42), 1u);
  EXPECT_EQ(cells.merged(), 1u);
}

TEST(SheetCells, RowsOfTheSheetAreTheCellsRowsAndZeroWhereNoCellIs) {
  SheetCells cells(false);
  for (uint8_t v = 1; v <= 3; ++v) {
    CL_PixelBuffer frame = flat(2, 2, v);
    frame.get_data()[8] = static_cast<uint8_t>(v + 100);  // the second row's first byte
    cells.place(whole_cell(frame), 0);
  }
  const SheetLayout layout = sheet_layout(2, 2, 3, 0);  // 2 x 2 cells, the last empty
  std::vector<uint8_t> row(16, 0xEE);
  cells.sheet_row(layout, 1, row.data());
  EXPECT_EQ(row, (std::vector<uint8_t>{101, 1, 1, 1, 1, 1, 1, 1, 102, 2, 2, 2, 2, 2, 2, 2}));
  cells.sheet_row(layout, 2, row.data());
  EXPECT_EQ(row, (std::vector<uint8_t>{3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A frame shown where it was decoded reads, hashes and merges as the
// same pixels cut into a buffer of their own.
TEST(SheetCells, AFrameShownInPlaceIsItsCut) {
  CL_PixelBuffer source(6, 5);
  for (int i = 0; i < 6 * 5 * 4; ++i) source.get_data()[i] = static_cast<uint8_t>(i * 7 + 1);
  const Rect area(1, 1, 4, 3);
  const int32_t padding = 2;
  CL_PixelBuffer cut(3 + 2 * padding, 2 + 2 * padding);  // zeroed
  source.copy_rect(cut, Rect(padding, padding, padding + 3, padding + 2), area);

  const SheetCell in_place{source, area, padding};
  const SheetCell whole = whole_cell(cut);
  ASSERT_EQ(in_place.width(), 7);
  ASSERT_EQ(in_place.height(), 6);
  for (int32_t line = 0; line < 6; ++line) {
    SCOPED_TRACE(line);
    std::vector<uint8_t> a(7 * 4, 0xEE), b(7 * 4, 0xDD);
    in_place.row(line, a.data());
    whole.row(line, b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(0, std::memcmp(b.data(), cut.get_data() + line * cut.get_pitch(), b.size()));
  }
  EXPECT_EQ(pixel_hash(in_place), pixel_hash(whole));

  SheetCells cells(true);
  EXPECT_EQ(cells.place(whole, pixel_hash(whole)), 0u);
  EXPECT_EQ(cells.place(in_place, pixel_hash(in_place)), 0u);
  EXPECT_EQ(cells.merged(), 1u);
  EXPECT_EQ(cells.bytes(), whole.bytes());
}

// Cells are let go row by row of cells, once every sheet row they hold
// lies above the one given; the rows below still read.
TEST(SheetCells, CellsAreLetGoOnceTheirRowsAreAbove) {
  SheetCells cells(false);
  for (uint8_t v = 1; v <= 5; ++v) cells.place(whole_cell(flat(2, 2, v)), 0);
  const SheetLayout layout = sheet_layout(2, 2, 5, 2);  // 3 rows of cells, 4 x 6 pixels
  ASSERT_EQ(cells.bytes(), 5u * 16);
  EXPECT_EQ(cells.let_go_above(layout, 1), 0u);  // the first row of cells ends at row 2
  EXPECT_EQ(cells.let_go_above(layout, 2), 2u * 16);
  EXPECT_EQ(cells.let_go_above(layout, 3), 0u);
  EXPECT_EQ(cells.bytes(), 3u * 16);
  std::vector<uint8_t> row(16, 0xEE);
  cells.sheet_row(layout, 2, row.data());
  EXPECT_EQ(row, (std::vector<uint8_t>{3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4}));
  EXPECT_EQ(cells.let_go_above(layout, 1000), 3u * 16);  // the last row, short of a cell
  EXPECT_EQ(cells.bytes(), 0u);
}

}  // namespace

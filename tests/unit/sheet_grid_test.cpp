// The grid of a frame sheet: where each cell lies, and the one check that
// the counts divide the sheet, made before any cell is measured.
#include <gtest/gtest.h>

#include <string>

#include "cl/error.h"
#include "single.h"

namespace {

std::string divide_error(int32_t width, int32_t height, int32_t cols, int32_t rows) {
  try {
    divide_sheet(width, height, cols, rows);
  } catch (const CL_Error& e) {
    return e.message();
  }
  return "";
}

TEST(DivideSheet, CellsTileTheSheetColumnByColumnAndRowByRow) {
  const SheetGrid strip = divide_sheet(128, 32, 4, 1);
  EXPECT_EQ(strip.cell(0, 0), Rect(0, 0, 32, 32));
  EXPECT_EQ(strip.cell(2, 0), Rect(64, 0, 96, 32));
  EXPECT_EQ(strip.cell(3, 0), Rect(96, 0, 128, 32));

  const SheetGrid grid = divide_sheet(12, 6, 3, 3);
  EXPECT_EQ(grid.cell(1, 2), Rect(4, 4, 8, 6));
  EXPECT_EQ(grid.cell(2, 0), Rect(8, 0, 12, 2));

  EXPECT_EQ(divide_sheet(100, 30, 100, 30).cell(99, 29), Rect(99, 29, 100, 30));
}

TEST(DivideSheet, RefusesCountsThatDoNotDivideTheSheetTheWidthFirst) {
  const std::string x = "Image X doesn't cleanly divide into requested cell size";
  const std::string y = "Image Y doesn't cleanly divide into requested cell size";
  EXPECT_EQ(divide_error(100, 30, 3, 1), x);
  EXPECT_EQ(divide_error(100, 30, 1, 7), y);
  EXPECT_EQ(divide_error(100, 30, 3, 7), x);
  // Counts below 1 make no grid at all.
  EXPECT_EQ(divide_error(100, 30, 0, 1), x);
  EXPECT_EQ(divide_error(100, 30, -2, 1), x);
  EXPECT_EQ(divide_error(100, 30, 1, 0), y);
  EXPECT_EQ(divide_error(100, 30, 1, -5), y);
  EXPECT_EQ(divide_error(100, 30, 100, 30), "");
}

}  // namespace

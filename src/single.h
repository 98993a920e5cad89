// Frame-sheet mode: each input is a grid of cells, rebuilt with every cell
// cut to the sheet's own shared rect.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "bounds.h"
#include "cl/rect.h"
#include "image/image_file.h"
#include "inputs.h"
#include "mode.h"
#include "mode_settings.h"

class Single : private Mode {
 public:
  Single(std::string input_prefix, std::string output_base, const ModeSettings& settings)
      : Mode(std::move(input_prefix), std::move(output_base), settings) {}

  // Lists the sheets, checks the outputs' paths (run_outputs.h), and
  // optimises each: sheets are rebuilt side by side and replaced in list
  // order, and the frame data is written after them (--data); a dry run
  // writes nothing. Raises CL_Error before the first sheet when a frame
  // count is below 1, and when the edge settings need alpha (--clear-key,
  // --bleed) that a sheet written as JPEG cannot keep. Each item holds at
  // most two images at once, the sheet and the rebuilt sheet, and all of
  // them stay within the memory budget.
  void run();
};

// A sheet divided into equal cells.
struct SheetGrid {
  int32_t cell_width = 0;
  int32_t cell_height = 0;

  // Cell (c, r) in sheet coordinates: column c from the left, row r from
  // the top, both counted from 0.
  Rect cell(int32_t c, int32_t r) const {
    return Rect(c * cell_width, r * cell_height, (c + 1) * cell_width, (r + 1) * cell_height);
  }
};

// The grid of cols x rows cells over a sheet of width x height pixels.
// Raises CL_Error "Image X doesn't cleanly divide into requested cell size"
// when cols is below 1 or does not divide the width; else the same with
// "Image Y" when rows is below 1 or does not divide the height.
SheetGrid divide_sheet(int32_t width, int32_t height, int32_t cols, int32_t rows);

// The name a sheet is written under: output_dir and the sheet's own name,
// with a "bmp" extension turned into "png" (bitmaps cannot be written),
// and whether it was so turned.
SaveName sheet_output_path(const InputSet& inputs, const std::string& file_name);

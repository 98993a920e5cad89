// ModeSettings: what either mode is given besides the names, one record
// filled at the front door (run_config.h) from the command line and the
// environment, and passed down to whichever mode runs. A mode reads the
// fields it needs: sequence mode has no use for the frame counts.
#pragma once

#include <cstdint>
#include <string>

#include "bounds.h"
#include "output_settings.h"

struct ModeSettings {
  // Cells across and down a frame sheet (-x, -y); either above 1 selects
  // frame-sheet mode.
  int32_t frames_x = 1;
  int32_t frames_y = 1;
  // Sequence mode: the border around every output; frame-sheet mode: the
  // columns to the right of every cell (-p).
  int32_t padding = 0;
  PixelRule rule;
  int jobs = 1;
  // The decoded images held at once take up to this many bytes (see
  // memory_budget.h). A run is given default_memory_budget().
  uint64_t memory_budget = 0;
  OutputSettings output;
  // Sequence mode, --sheet: every cut frame goes into this one PNG, in a
  // grid of cells, and no file is written a frame; empty for a file a
  // frame.
  std::string sheet_path;
  // --sheet-columns: the sheet's columns, at most; 0 for the default.
  int32_t sheet_columns = 0;
  // --merge-duplicates: a frame that repeats an earlier one, byte for
  // byte, is shown by that frame's cell.
  bool merge_duplicates = false;
};

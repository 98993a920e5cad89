// The one image a sequence run writes with --sheet: every cut frame in a
// grid of equal cells, in input order, row by row. The layout (how many
// columns and rows, where each cell is), the cells placed so far with
// repeated frames merged (--merge-duplicates), and the sheet's rows as the
// PNG writer asks for them, made from the cells without a copy of the
// whole sheet. A cell may show its frame where it was decoded, cut only as
// its rows are read, and cells are let go as soon as the rows written no
// longer need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cl/rect.h"
#include "image/pixel_buffer.h"

// The largest sheet written, a side: what the engines' textures and the
// common image tools take.
constexpr int64_t kMaxSheetSide = 65535;

// `cells` cells of cell_width x cell_height: cell i at column i mod
// columns, row i div columns.
struct SheetLayout {
  int32_t cell_width = 0;
  int32_t cell_height = 0;
  size_t cells = 0;
  size_t columns = 1;

  size_t rows() const { return (cells + columns - 1) / columns; }
  int64_t width() const { return int64_t{cell_width} * static_cast<int64_t>(columns); }
  int64_t height() const { return int64_t{cell_height} * static_cast<int64_t>(rows()); }
  // Where cell i's pixels are in the sheet.
  Rect cell(size_t i) const;
};

// The layout of `cells` cells (at least 1): min(columns, cells) columns
// when columns is above 0 (--sheet-columns), else ceil(sqrt(cells)).
SheetLayout sheet_layout(int32_t cell_width, int32_t cell_height, size_t cells, int32_t columns);

// Raises CL_Error, naming the sheet and its size, when the layout makes a
// sheet wider or higher than kMaxSheetSide, or an empty one (cells of no
// width or height, all blank frames without padding).
void check_sheet_size(const SheetLayout& layout, const std::string& sheet_path);

// A frame as its cell shows it: the area of pixels (in the 32-bit
// format), with padding transparent pixels around it on every side. A
// frame cut for its cell is the whole of its buffer, without padding
// (whole_cell); one shown where it was decoded is its input's buffer, the
// shared rect and the padding, which is what the cut would have made of
// it when no edge work changes pixels.
struct SheetCell {
  CL_PixelBuffer pixels;
  Rect area;
  int32_t padding = 0;

  int32_t width() const { return area.get_width() + 2 * padding; }
  int32_t height() const { return area.get_height() + 2 * padding; }
  // Row line (0 .. height() - 1): width() x 4 bytes to out.
  void row(int32_t line, uint8_t* out) const;
  // What its buffer holds, for the memory budget.
  uint64_t bytes() const;
};

SheetCell whole_cell(const CL_PixelBuffer& cut);

// A 64-bit hash of the cell's pixels, to find the earlier frames it may
// repeat; the same for the same pixels however the cell holds them. On
// any thread.
uint64_t pixel_hash(const SheetCell& cell);

// The frames placed so far, each in a cell of its own, all of one size.
class SheetCells {
 public:
  explicit SheetCells(bool merge_duplicates) : merge_(merge_duplicates) {}

  // On the calling thread, in input order: the cell the frame is shown
  // by. With merge_duplicates, a frame whose pixels equal an earlier
  // cell's takes that cell, and is let go; otherwise it gets the next
  // cell. hash is pixel_hash(cell) with merge_duplicates, unused without.
  size_t place(SheetCell cell, uint64_t hash);

  size_t count() const { return cells_.size(); }
  size_t merged() const { return merged_; }
  // The bytes the cells still held hold, for the memory budget.
  uint64_t bytes() const { return bytes_; }

  // Row y of the sheet the layout gives (layout.cells == count()): width
  // x 4 bytes to out, 0,0,0,0 where no cell is. Safe on several threads
  // once the placing is done, for rows whose cells are not let go.
  void sheet_row(const SheetLayout& layout, uint32_t y, uint8_t* out) const;

  // On the calling thread, while no thread reads a row above y: lets go
  // of the cells whose rows all lie above sheet row y. Returns the bytes
  // they held.
  uint64_t let_go_above(const SheetLayout& layout, uint32_t y);

 private:
  bool merge_;
  std::vector<SheetCell> cells_;
  std::unordered_multimap<uint64_t, size_t> by_hash_;
  size_t let_go_ = 0;  // the cells before this one are let go
  size_t merged_ = 0;
  uint64_t bytes_ = 0;
};

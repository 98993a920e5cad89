/*
 * Turns placed frames into the rows of one grid image without building that image in memory. A
 * cell's index ties the parts together: place() hands it out, and cell(), sheet_row() and
 * let_go_above() turn it into column i % columns and row i / columns. Placing has to end first,
 * because the layout needs the final count and merging compares with earlier cells. Rows are then
 * read from the top down, since a cell emptied by let_go_above() cannot be read again.
 */
#include "sequence_sheet.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "cl/assert.h"
#include "cl/error.h"

// With 3 columns of 10 x 20 cells, cell 4 is at column 1, row 1, so its rect is 10, 20, 20, 40.
// The 32-bit products fit for a layout that check_sheet_size accepts.
Rect SheetLayout::cell(size_t i) const {
  const int32_t x = static_cast<int32_t>(i % columns) * cell_width;
  const int32_t y = static_cast<int32_t>(i / columns) * cell_height;
  return Rect(x, y, x + cell_width, y + cell_height);
}

SheetLayout sheet_layout(int32_t cell_width, int32_t cell_height, size_t cells, int32_t columns) {
  SheetLayout layout;
  layout.cell_width = cell_width;
  layout.cell_height = cell_height;
  layout.cells = cells;
  if (columns > 0) {
    // The cap keeps empty columns from widening the sheet: 10 columns asked for 4 cells give 4.
    layout.columns = std::min(static_cast<size_t>(columns), cells);
  } else {
    // The least c with c * c >= cells, in integers: no rounding of a
    // square root decides it.
    size_t c = 1;
    while (c * c < cells) ++c;
    // Five cells stop at c = 3, since 2 * 2 < 5, and take two rows.
    layout.columns = c;
  }
  // Only the capped branch can give 0, when there are no cells; rows() divides by this.
  if (layout.columns == 0) layout.columns = 1;
  return layout;
}

void check_sheet_size(const SheetLayout& layout, const std::string& sheet_path) {
  const std::string size = std::to_string(layout.width()) + " x " + std::to_string(layout.height());
  if (layout.width() <= 0 || layout.height() <= 0) {
    throw CL_Error("Cannot save " + sheet_path + ": the image to save is empty (" + size +
                   " pixels)");
  }
  if (layout.width() > kMaxSheetSide || layout.height() > kMaxSheetSide) {
    throw CL_Error("Error, the sheet " + sheet_path + " would be " + size + " pixels, more than " +
                   std::to_string(kMaxSheetSide) + " a side");
  }
}

void SheetCell::row(int32_t line, uint8_t* out) const {
  const size_t row_bytes = static_cast<size_t>(width()) * 4;
  const int32_t y = line - padding;
  if (y < 0 || y >= area.get_height()) {
    std::memset(out, 0, row_bytes);
    return;
  }
  const size_t pad_bytes = static_cast<size_t>(padding) * 4;
  const size_t area_bytes = static_cast<size_t>(area.get_width()) * 4;
  // The three writes together fill all width() * 4 bytes, so out may hold old data on entry.
  std::memset(out, 0, pad_bytes);
  std::memcpy(out + pad_bytes,
              pixels.get_data() + static_cast<size_t>(area.top + y) * pixels.get_pitch() +
                  static_cast<size_t>(area.left) * 4,
              area_bytes);
  std::memset(out + pad_bytes + area_bytes, 0, pad_bytes);
}

// Counts the whole buffer and not just the area, because a cell shown in place keeps all of it in
// memory.
uint64_t SheetCell::bytes() const {
  return uint64_t{static_cast<uint32_t>(pixels.get_pitch())} *
         static_cast<uint32_t>(pixels.get_height());
}

SheetCell whole_cell(const CL_PixelBuffer& cut) {
  return SheetCell{cut, Rect(0, 0, cut.get_width(), cut.get_height()), 0};
}

namespace {

// Calls each(row) with every row of the cell, top to bottom, made in
// scratch only where the cell does not hold it as it is shown.
template <typename Each>
void for_each_row(const SheetCell& cell, std::vector<uint8_t>& scratch, Each each) {
  const size_t row_bytes = static_cast<size_t>(cell.width()) * 4;
  for (int32_t line = 0; line < cell.height(); ++line) {
    if (cell.padding == 0) {
      each(cell.pixels.get_data() +
           static_cast<size_t>(cell.area.top + line) * cell.pixels.get_pitch() +
           static_cast<size_t>(cell.area.left) * 4);
    } else {
      // The next line overwrites scratch, so each must be done with the pointer when it returns.
      scratch.resize(row_bytes);
      cell.row(line, scratch.data());
      each(scratch.data());
    }
  }
}

// Compares rows as shown, so an 8 x 5 area with padding 2 can equal a whole 12 x 9 cut.
bool same_pixels(const SheetCell& a, const SheetCell& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  const size_t row_bytes = static_cast<size_t>(a.width()) * 4;
  std::vector<uint8_t> row_a(row_bytes), row_b(row_bytes);
  for (int32_t line = 0; line < a.height(); ++line) {
    a.row(line, row_a.data());
    b.row(line, row_b.data());
    if (row_a != row_b) return false;
  }
  return true;
}

}  // namespace

uint64_t pixel_hash(const SheetCell& cell) {
  // FNV-1a over 8 bytes at a time, row by row: quick, and only a first
  // sieve, since every match is compared byte for byte.
  const size_t row_bytes = static_cast<size_t>(cell.width()) * 4;
  uint64_t hash = 0xCBF29CE484222325u;
  std::vector<uint8_t> scratch;
  for_each_row(cell, scratch, [&](const uint8_t* data) {
    size_t i = 0;
    for (; i + 8 <= row_bytes; i += 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      hash = (hash ^ word) * 0x100000001B3u;
      // Multiplying carries differences only towards the high bits; the shift brings them back
      // down.
      hash ^= hash >> 29;
    }
    for (; i < row_bytes; ++i) hash = (hash ^ data[i]) * 0x100000001B3u;
  });
  return hash;
}

size_t SheetCells::place(SheetCell cell, uint64_t hash) {
  if (merge_) {
    const auto same_hash = by_hash_.equal_range(hash);
    for (auto it = same_hash.first; it != same_hash.second; ++it) {
      if (same_pixels(cells_[it->second], cell)) {
        ++merged_;
        return it->second;
      }
    }
    // Recorded before the push, when size() is still the index this cell is about to get.
    by_hash_.emplace(hash, cells_.size());
  }
  bytes_ += cell.bytes();
  cells_.push_back(std::move(cell));
  return cells_.size() - 1;
}

void SheetCells::sheet_row(const SheetLayout& layout, uint32_t y, uint8_t* out) const {
  const size_t cell_row_bytes = size_t{static_cast<uint32_t>(layout.cell_width)} * 4;
  const size_t row = y / static_cast<uint32_t>(layout.cell_height);
  const int32_t line = static_cast<int32_t>(y % static_cast<uint32_t>(layout.cell_height));
  for (size_t c = 0; c < layout.columns; ++c) {
    uint8_t* to = out + c * cell_row_bytes;
    const size_t i = row * layout.columns + c;
    if (i < cells_.size()) {
      // Never one let go: no later row reads it.
      cl_assert(!cells_[i].pixels.is_null());
      cells_[i].row(line, to);
    } else {
      std::memset(to, 0, cell_row_bytes);
    }
  }
}

uint64_t SheetCells::let_go_above(const SheetLayout& layout, uint32_t y) {
  const size_t rows_above = y / static_cast<uint32_t>(layout.cell_height);
  // The grid row that holds y stays: y = 45 with cells 20 high and 3 columns lets go of cells 0 to
  // 5.
  const size_t end = std::min(cells_.size(), rows_above * layout.columns);
  uint64_t bytes = 0;
  for (; let_go_ < end; ++let_go_) {
    bytes += cells_[let_go_].bytes();
    // Emptied, not erased, so that the later cells keep their indices and count() stays the same.
    cells_[let_go_] = SheetCell();
  }
  bytes_ -= bytes;
  return bytes;
}

#include "sequence_sheet.h"

#include <algorithm>
#include <cstring>

#include "cl/error.h"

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
    layout.columns = std::min(static_cast<size_t>(columns), cells);
  } else {
    // The least c with c * c >= cells, in integers: no rounding of a
    // square root decides it.
    size_t c = 1;
    while (c * c < cells) ++c;
    layout.columns = c;
  }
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

uint64_t pixel_hash(const CL_PixelBuffer& frame) {
  // FNV-1a over 8 bytes at a time: quick, and only a first sieve, since
  // every match is compared byte for byte.
  const uint8_t* data = frame.get_data();
  const size_t size = static_cast<size_t>(frame.get_pitch()) * frame.get_height();
  uint64_t hash = 0xCBF29CE484222325u;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, data + i, 8);
    hash = (hash ^ word) * 0x100000001B3u;
    hash ^= hash >> 29;
  }
  for (; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001B3u;
  return hash;
}

namespace {

bool same_pixels(const CL_PixelBuffer& a, const CL_PixelBuffer& b) {
  const size_t size = static_cast<size_t>(a.get_pitch()) * a.get_height();
  return a.get_width() == b.get_width() && a.get_height() == b.get_height() &&
         std::memcmp(a.get_data(), b.get_data(), size) == 0;
}

}  // namespace

size_t SheetCells::place(const CL_PixelBuffer& frame, uint64_t hash) {
  if (merge_) {
    const auto same_hash = by_hash_.equal_range(hash);
    for (auto it = same_hash.first; it != same_hash.second; ++it) {
      if (same_pixels(frames_[it->second], frame)) {
        ++merged_;
        return it->second;
      }
    }
    by_hash_.emplace(hash, frames_.size());
  }
  frames_.push_back(frame);
  bytes_ += static_cast<uint64_t>(frame.get_pitch()) * static_cast<uint32_t>(frame.get_height());
  return frames_.size() - 1;
}

void SheetCells::sheet_row(const SheetLayout& layout, uint32_t y, uint8_t* out) const {
  const size_t cell_row_bytes = size_t{static_cast<uint32_t>(layout.cell_width)} * 4;
  const size_t row = y / static_cast<uint32_t>(layout.cell_height);
  const uint32_t line = y % static_cast<uint32_t>(layout.cell_height);
  for (size_t c = 0; c < layout.columns; ++c) {
    uint8_t* to = out + c * cell_row_bytes;
    const size_t i = row * layout.columns + c;
    if (i < frames_.size()) {
      const CL_PixelBuffer& frame = frames_[i];
      std::memcpy(to, frame.get_data() + size_t{line} * static_cast<size_t>(frame.get_pitch()),
                  cell_row_bytes);
    } else {
      std::memset(to, 0, cell_row_bytes);
    }
  }
}

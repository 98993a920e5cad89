/*
 * Works out, by arithmetic alone, where each cut frame lies in a written image and where it came
 * from in its source. A sequence output gets a record with one frame, and a sequence sheet is put
 * together from such records by moving their frames into cells. A rebuilt sheet gets its whole
 * grid of frames in one call, and the byte estimate follows the names that call makes. No state is
 * kept between calls.
 */
#include "data/records.h"

#include <algorithm>

bool is_trimmed(const DataFrame& frame) {
  return frame.sprite_source != Rect(0, 0, frame.source_width, frame.source_height);
}

DataImage sequence_data_image(const std::string& output_path, const Rect& shared_rect,
                              int32_t padding, int32_t source_width, int32_t source_height,
                              PathStyle style) {
  const int32_t p = std::max(padding, 0);
  const int32_t w = shared_rect.get_width();
  const int32_t h = shared_rect.get_height();
  DataImage image;
  image.path = output_path;
  // The border lies on all four sides: a 10 x 20 cut with padding 2 gives a 14 x 24 image whose
  // frame is (2, 2, 12, 22).
  image.width = w + 2 * p;
  image.height = h + 2 * p;
  image.frames.push_back({file_name_of(output_path, style), Rect(p, p, p + w, p + h), shared_rect,
                          source_width, source_height});
  return image;
}

DataImage sequence_sheet_data_image(const std::string& sheet_path, int32_t width, int32_t height,
                                    const std::vector<DataImage>& frames,
                                    const std::vector<Rect>& cells) {
  DataImage sheet;
  sheet.path = sheet_path;
  sheet.width = width;
  sheet.height = height;
  for (size_t i = 0; i < frames.size(); ++i) {
    // Each record must hold at least one frame, and cells must be at least as long as frames. The
    // copy leaves the caller's record as it was.
    DataFrame frame = frames[i].frames.front();
    const Rect& f = frame.frame;
    const Rect& cell = cells[i];
    // Only the place in the written image moves: (2, 2, 12, 22) in a cell with its corner at (14,
    // 0) becomes (16, 2, 26, 22). The source rect and size stay.
    frame.frame =
        Rect(f.left + cell.left, f.top + cell.top, f.right + cell.left, f.bottom + cell.top);
    sheet.frames.push_back(std::move(frame));
  }
  return sheet;
}

DataImage sheet_data_image(const std::string& output_path, TextureFormat format,
                           const Rect& shared_rect, int32_t padding, int32_t frames_x,
                           int32_t frames_y, int32_t cell_width, int32_t cell_height,
                           PathStyle style) {
  const int32_t w = shared_rect.get_width();
  const int32_t h = shared_rect.get_height();
  const int32_t slot_width = w + std::max(padding, 0);
  const std::string name = file_name_of(output_path, style);
  DataImage image;
  image.path = output_path;
  image.format = format;
  // Only the last extension goes, so "walk.v2.png" gives "walk.v2"; a name without a dot is kept
  // whole, as rfind then returns npos.
  image.animation = name.substr(0, name.rfind('.'));
  image.width = slot_width * frames_x;
  image.height = h * frames_y;
  image.frames.reserve(static_cast<size_t>(frames_x) * static_cast<size_t>(frames_y));
  for (int32_t c = 0; c < frames_x; ++c) {
    for (int32_t r = 0; r < frames_y; ++r) {
      const int32_t x = c * slot_width;
      const int32_t y = r * h;
      // The index runs down a column first: with 2 rows, column 1, row 0 is "#2".
      image.frames.push_back({name + "#" + std::to_string(c * frames_y + r),
                              Rect(x, y, x + w, y + h), shared_rect, cell_width, cell_height});
    }
  }
  return image;
}

uint64_t sheet_data_bytes(uint64_t cells, const std::string& output_path, PathStyle style) {
  // A frame's text is some 260 bytes of JSON around its name and numbers;
  // its name ("sheet.png#123", held in the record and in the text) has up
  // to 10 digits and may need a heap block of its own.
  constexpr uint64_t kTextBytes = 320;
  constexpr uint64_t kNameBytes = 1 + 10 + 1 + 32;
  const uint64_t name = file_name_of(output_path, style).size() + kNameBytes;
  // The name counts once for the record and twice with the text, whose buffer may have doubled
  // past its need.
  const uint64_t per_cell = sizeof(DataFrame) + name + 2 * (kTextBytes + name);
  // Dividing first keeps the product from wrapping; a count too large gives UINT64_MAX, which
  // still reads as too much.
  return cells > UINT64_MAX / per_cell ? UINT64_MAX : cells * per_cell;
}

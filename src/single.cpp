#include "single.h"

#include <cstdint>
#include <string>

#include "bounds.h"
#include "cl/error.h"
#include "console.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"
#include "options.h"

Single::Single(std::string input_prefix, std::string output_base)
    : inputs_(std::move(input_prefix), std::move(output_base)) {}

void Single::run() {
  inputs_.scan_inputs();
  // The mode is chosen when either count exceeds 1, so the other may be 0
  // (a division by zero for the cell size) or negative (a sheet of no
  // cells): refuse both before the first sheet is touched.
  if (options.frames_x < 1 || options.frames_y < 1) {
    throw CL_Error("Error, frame counts must be at least 1 (got " +
                   std::to_string(options.frames_x) + " across and " +
                   std::to_string(options.frames_y) + " down)");
  }
  for (const std::string& name : inputs_.file_names) optimize_sheet(name);
}

void Single::optimize_sheet(std::string name) {
  const PixelRule rule{options.use_colour_key, options.colour_key};
  const int32_t frames_x = options.frames_x;
  const int32_t frames_y = options.frames_y;
  const std::string path = inputs_.input_dir + name;
  log_message("", "Optimizing %1 ", path);
  const CL_PixelBuffer sheet = load_image(path);

  const int32_t cell_width = sheet.get_width() / frames_x;
  const int32_t cell_height = sheet.get_height() / frames_y;
  if (cell_width * frames_x != sheet.get_width()) {
    throw CL_Error("Image X doesn't cleanly divide into requested cell size");
  }
  if (cell_height * frames_y != sheet.get_height()) {
    throw CL_Error("Image Y doesn't cleanly divide into requested cell size");
  }

  // Blank cells are joined like the others: their centre point stretches
  // the rect, which keeps every frame's registration on the same origin.
  bool first_cell = true;
  for (int32_t c = 0; c < frames_x; ++c) {
    for (int32_t r = 0; r < frames_y; ++r) {
      const BoundsResult bounds = find_opaque_bounds(cut_cell(frames_x, frames_y, sheet, c, r), rule);
      shared_rect = first_cell ? bounds.rect : union_rect(shared_rect, bounds.rect);
      first_cell = false;
    }
  }

  // The padding goes only to the right of each cell. It is added in 64
  // bits so that a huge padding ends in the size check, not in an overflow.
  const int64_t pad = options.padding > 0 ? options.padding : 0;
  const int32_t w = shared_rect.get_width();
  const int32_t h = shared_rect.get_height();
  const int64_t slot_right = int64_t{shared_rect.right} + pad;
  const int64_t slot_width = int64_t{w} + pad;
  if (slot_right <= INT32_MAX) {
    const Rect slot(shared_rect.left, shared_rect.top, static_cast<int32_t>(slot_right),
                    shared_rect.bottom);
    log_rect("Final bounding Rect [%1, %2, %3, %4] (Size: %5 X %6)\n", slot);
  }
  check_image_size(slot_width * frames_x, int64_t{h} * frames_y);
  const int32_t slot_w = static_cast<int32_t>(slot_width);

  CL_PixelBuffer rebuilt(slot_w * frames_x, h * frames_y);
  clear_buffer(&rebuilt, 0);
  // Cells are cut afresh rather than kept from the measuring pass, so only
  // one of them is alive at a time.
  for (int32_t c = 0; c < frames_x; ++c) {
    for (int32_t r = 0; r < frames_y; ++r) {
      const CL_PixelBuffer cell = cut_cell(frames_x, frames_y, sheet, c, r);
      const Rect dest(c * slot_w, r * h, c * slot_w + w, r * h + h);
      cell.copy_rect(rebuilt, dest, shared_rect);
    }
  }

  save_image(rebuilt, png_save_name(inputs_.output_dir + name));
}

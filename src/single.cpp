#include "single.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bounds.h"
#include "cl/error.h"
#include "console.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"
#include "output_paths.h"
#include "scheduler.h"

namespace {

// What rebuilding one sheet leaves for the calling thread.
struct Rebuilt {
  ConsoleRecord console;
  bool saving = false;  // got as far as writing: the bitmap notice is due
  std::optional<PreparedImage> output;
};

// Measures one sheet cell by cell and writes its rebuilt form beside the
// target, recording its console text. Holds the sheet, the rebuilt sheet
// and one cell at a time.
void rebuild_sheet(const InputSet& inputs, const SheetSettings& settings, const std::string& name,
                   const std::string& output_path, Rebuilt& out) {
  const int32_t frames_x = settings.frames_x;
  const int32_t frames_y = settings.frames_y;
  const std::string path = inputs.input_dir + name;
  out.console.log(format_message("Optimizing %1 ", path));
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
  Rect shared_rect;
  bool first_cell = true;
  for (int32_t c = 0; c < frames_x; ++c) {
    for (int32_t r = 0; r < frames_y; ++r) {
      const BoundsResult bounds =
          find_opaque_bounds(cut_cell(frames_x, frames_y, sheet, c, r), settings.rule);
      shared_rect = first_cell ? bounds.rect : union_rect(shared_rect, bounds.rect);
      first_cell = false;
    }
  }

  // The padding goes only to the right of each cell. It is added in 64
  // bits so that a huge padding ends in the size check, not in an overflow.
  const int64_t pad = settings.padding > 0 ? settings.padding : 0;
  const int32_t w = shared_rect.get_width();
  const int32_t h = shared_rect.get_height();
  const int64_t slot_right = int64_t{shared_rect.right} + pad;
  const int64_t slot_width = int64_t{w} + pad;
  if (slot_right <= INT32_MAX) {
    const Rect slot(shared_rect.left, shared_rect.top, static_cast<int32_t>(slot_right),
                    shared_rect.bottom);
    out.console.log_rect("Final bounding Rect [%1, %2, %3, %4] (Size: %5 X %6)\n", slot);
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

  out.saving = true;
  out.output.emplace(prepare_image(rebuilt, output_path));
}

}  // namespace

Single::Single(std::string input_prefix, std::string output_base, const SheetSettings& settings)
    : inputs_(std::move(input_prefix), std::move(output_base)), settings_(settings) {}

void Single::run() {
  inputs_.scan_inputs();
  // The mode is chosen when either count exceeds 1, so the other may be 0
  // (a division by zero for the cell size) or negative (a sheet of no
  // cells): refuse both before the first sheet is touched.
  if (settings_.frames_x < 1 || settings_.frames_y < 1) {
    throw CL_Error("Error, frame counts must be at least 1 (got " +
                   std::to_string(settings_.frames_x) + " across and " +
                   std::to_string(settings_.frames_y) + " down)");
  }
  const std::vector<std::string>& names = inputs_.file_names;
  std::vector<std::string> output_paths;
  output_paths.reserve(names.size());
  for (const std::string& name : names) output_paths.push_back(sheet_output_path(inputs_, name));
  claim_output_paths(inputs_, output_paths);

  run_ordered<Rebuilt>(
      names.size(), settings_.jobs,
      [&](size_t i, Rebuilt& out) {
        rebuild_sheet(inputs_, settings_, names[i], output_paths[i], out);
      },
      [&](size_t i, Rebuilt& out) {
        out.console.replay();
        // The notice belongs between the sheet's rect line and its write,
        // on the calling thread like every other console text.
        if (out.saving) png_save_name(inputs_.output_dir + names[i]);
        if (out.output) out.output->commit();
      });
}

std::string sheet_output_path(const InputSet& inputs, const std::string& file_name) {
  std::string path = inputs.output_dir + file_name;
  if (save_type_of(path) == "bmp") path.replace(path.size() - 3, 3, "png");
  return path;
}

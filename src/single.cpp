#include "single.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bounds.h"
#include "cl/error.h"
#include "console.h"
#include "edges.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"
#include "option_table.h"
#include "run_outputs.h"
#include "scheduler.h"

namespace {

// What rebuilding one sheet leaves for the calling thread.
struct Rebuilt {
  ConsoleRecord console;
  EncodedImage file;
  bool saving = false;  // got as far as writing: the bitmap notice is due
  std::optional<PendingOutput> output;
};

// The most a sheet and its rebuilt form hold, with the edge work on one
// slot at a time and the writer's working memory: the rebuilt sheet is at
// most the sheet's size plus the padding of every column of cells.
uint64_t sheet_bytes(const DecodeCost& sheet, const ModeSettings& settings) {
  const int64_t pad = std::min<int64_t>(settings.padding > 0 ? settings.padding : 0, kMaxImageSide);
  const int64_t columns = std::max(settings.frames_x, 1);
  const int64_t rows = std::max(settings.frames_y, 1);
  const int64_t rebuilt_width = sheet.width + pad * columns;
  return rgba_cost(rebuilt_width, sheet.height,
                   sheet.bytes + save_cost(rebuilt_width, sheet.height))
             .bytes +
         edge_settings_bytes(sheet.width / columns + pad, sheet.height / rows, settings.output);
}

// Measures one sheet cell by cell and writes its rebuilt form beside the
// target (output i). Cells are measured and copied where they lie in the
// sheet, so only the sheet and the rebuilt sheet are held.
void rebuild_sheet(const ModeSettings& settings, const RunOutputs& outputs, size_t i,
                   Rebuilt& out) {
  const int32_t frames_x = settings.frames_x;
  const int32_t frames_y = settings.frames_y;
  const CL_PixelBuffer sheet = out.file.decode();
  out.file = EncodedImage();
  const SheetGrid grid = divide_sheet(sheet.get_width(), sheet.get_height(), frames_x, frames_y);

  // Blank cells are joined like the others: their centre point stretches
  // the rect, which keeps every frame's registration on the same origin.
  Rect shared_rect;
  bool first_cell = true;
  for (int32_t c = 0; c < frames_x; ++c) {
    for (int32_t r = 0; r < frames_y; ++r) {
      const BoundsResult bounds = find_opaque_bounds(sheet, grid.cell(c, r), settings.rule);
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
  // Each cell's part inside the shared rect goes from the sheet straight to
  // its slot, converted to the program's format on the way.
  for (int32_t c = 0; c < frames_x; ++c) {
    for (int32_t r = 0; r < frames_y; ++r) {
      const Rect cell = grid.cell(c, r);
      const Rect from(cell.left + shared_rect.left, cell.top + shared_rect.top,
                      cell.left + shared_rect.right, cell.top + shared_rect.bottom);
      const Rect dest(c * slot_w, r * h, c * slot_w + w, r * h + h);
      sheet.copy_rect(rebuilt, dest, from);
      // The slot, padding included, alone: no colour bleeds across slots.
      apply_edge_settings(&rebuilt, Rect(dest.left, dest.top, dest.left + slot_w, dest.bottom),
                          settings.output);
    }
  }

  out.saving = true;
  const std::string& output_path = outputs.path(i);
  // A record per cell is made only for a data file: a sheet of millions
  // of cells would hold far more in records than in pixels.
  out.output.emplace(outputs.prepare(
      i, rebuilt,
      outputs.wants_data() ? sheet_data_image(output_path, texture_format_of(output_path),
                                              shared_rect, settings.padding, frames_x, frames_y,
                                              grid.cell_width, grid.cell_height)
                           : DataImage()));
}

// The records of every cell are held until the data file is written: a
// run whose records would pass the memory budget is refused before any
// sheet is read, and those of each sheet written count as kept in it.
uint64_t cell_count(const ModeSettings& settings) {
  return static_cast<uint64_t>(settings.frames_x) * static_cast<uint64_t>(settings.frames_y);
}

void refuse_records_past_budget(const ModeSettings& settings,
                                const std::vector<std::string>& output_paths) {
  if (settings.output.data_path.empty()) return;
  uint64_t total = 0;
  for (const std::string& path : output_paths) {
    const uint64_t bytes = sheet_data_bytes(cell_count(settings), path);
    total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
  }
  if (total <= settings.memory_budget) return;
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const auto mib = [](uint64_t bytes) {
    return std::to_string(bytes / kMiB + (bytes % kMiB != 0));
  };
  const size_t sheets = output_paths.size();
  throw CL_Error("Error, " + option_name(kDataKey) + " would hold a record for each of the " +
                 std::to_string(settings.frames_x) + " x " + std::to_string(settings.frames_y) +
                 " cells of " + std::to_string(sheets) + (sheets == 1 ? " sheet" : " sheets") +
                 ", about " + mib(total) + " MiB, more than the memory budget of " +
                 mib(settings.memory_budget) + " MiB: cut the sheets into fewer cells");
}

// --clear-key and --bleed change what lies under alpha, and a sheet
// written as JPEG keeps none: the first such sheet in list order is
// refused, on the calling thread before any sheet is read or written, so
// that the outcome is the same for any job count.
void refuse_sheets_without_alpha(const InputSet& inputs, const std::vector<std::string>& names,
                                 const std::vector<std::string>& output_paths,
                                 const OutputSettings& output) {
  if (!edge_settings_need_alpha(output)) return;
  const bool bleeding = output.bleed_rounds > 0;
  const std::string options = output.clear_key && bleeding
                                  ? option_name(kClearKeyKey) + " and " + option_name(kBleedKey)
                              : output.clear_key ? option_name(kClearKeyKey)
                                                 : option_name(kBleedKey);
  for (size_t i = 0; i < names.size(); ++i) {
    if (!saves_without_alpha(output_paths[i])) continue;
    throw CL_Error("Error, " + options + " cannot be used on the JPEG sheet " + inputs.input_dir +
                   names[i] + ", which holds no alpha");
  }
}

}  // namespace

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
  std::vector<bool> renamed;
  output_paths.reserve(names.size());
  for (const std::string& name : names) {
    SaveName output = sheet_output_path(inputs_, name);
    output_paths.push_back(std::move(output.name));
    renamed.push_back(output.renamed);
  }
  refuse_sheets_without_alpha(inputs_, names, output_paths, settings_.output);
  refuse_records_past_budget(settings_, output_paths);
  RunOutputs outputs(inputs_, std::move(output_paths), settings_.output);

  scheduler_.run_ordered<Rebuilt>(
      names.size(),
      [&](size_t i, Rebuilt& out) {
        const std::string path = inputs_.input_dir + names[i];
        out.console.log(format_message("Optimizing %1 ", path));
        out.file = read_image_file(path);
        return sheet_bytes(out.file.cost(), settings_);
      },
      [&](size_t i, Rebuilt& out) { rebuild_sheet(settings_, outputs, i, out); },
      [&](size_t i, Rebuilt& out) {
        out.console.replay();
        // The notice belongs between the sheet's rect line and its write,
        // on the calling thread like every other console text.
        if (out.saving && renamed[i]) print_direct("Cannot save bitmap yet.  Doing png instead.");
        if (out.output) {
          outputs.commit(*out.output);
          if (outputs.wants_data())
            budget_.keep(sheet_data_bytes(cell_count(settings_), outputs.path(i)));
        }
      });
  outputs.finish();
}

SheetGrid divide_sheet(int32_t width, int32_t height, int32_t cols, int32_t rows) {
  // A count below 1 divides nothing; refusing it here also keeps the
  // divisions defined.
  if (cols < 1 || width % cols != 0) {
    throw CL_Error("Image X doesn't cleanly divide into requested cell size");
  }
  if (rows < 1 || height % rows != 0) {
    throw CL_Error("Image Y doesn't cleanly divide into requested cell size");
  }
  return SheetGrid{width / cols, height / rows};
}

SaveName sheet_output_path(const InputSet& inputs, const std::string& file_name) {
  return png_save_name(inputs.output_dir + file_name);
}

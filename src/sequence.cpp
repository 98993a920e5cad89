#include "sequence.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bounds.h"
#include "cl/error.h"
#include "cl/string_help.h"
#include "console.h"
#include "data/data_file.h"
#include "edges.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"
#include "run_outputs.h"
#include "scheduler.h"
#include "sequence_sheet.h"

namespace {

std::string rect_text(const Rect& r) {
  return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
         std::to_string(r.right) + ", " + std::to_string(r.bottom) + "]";
}

// The write pass cuts shared_rect_ out of every input without the size check
// of the bounds pass: a blank input of another size, or a file replaced
// between the two passes, may be too small for it.
void check_holds(const CL_PixelBuffer& image, const Rect& rect, const std::string& path) {
  if (rect.left < 0 || rect.top < 0 || rect.right > image.get_width() ||
      rect.bottom > image.get_height()) {
    throw CL_Error("Error, " + path + " (Size: " + std::to_string(image.get_width()) + " X " +
                   std::to_string(image.get_height()) + ") does not hold the final bounding Rect " +
                   rect_text(rect));
  }
}

}  // namespace

void Sequence::run() {
  inputs_.scan_inputs();
  bounds_pass();
  std::vector<std::string> output_paths;
  output_paths.reserve(inputs_.file_names.size());
  for (const std::string& name : inputs_.file_names) {
    output_paths.push_back(sequence_output_path(inputs_, name));
  }
  RunOutputs outputs(inputs_, std::move(output_paths), settings_.output,
                     sequence_animation_name(inputs_.output_base), settings_.sheet_path);
  if (settings_.sheet_path.empty()) {
    write_pass(outputs);
  } else {
    sheet_pass(outputs);
  }
  outputs.finish();
}

namespace {

// What measuring one input leaves for the calling thread.
struct Measured {
  ConsoleRecord console;
  EncodedImage file;
  CL_PixelBuffer image;
  BoundsResult bounds;
};

// Decoded size of a buffer as the loader gave it.
uint64_t image_bytes(const CL_PixelBuffer& image) {
  return uint64_t{static_cast<uint32_t>(image.get_pitch())} *
         static_cast<uint32_t>(image.get_height());
}

}  // namespace

void Sequence::bounds_pass() {
  const std::vector<std::string>& names = inputs_.file_names;
  kept_.assign(names.size(), CL_PixelBuffer());
  uint64_t kept_bytes = 0;
  bool keeping = true;
  bool first_found = true;

  scheduler_.run_ordered<Measured>(
      names.size(),
      [&](size_t i, Measured& m) {
        const std::string path = inputs_.input_dir + names[i];
        m.console.log(format_message("%1 - ", path));
        m.file = read_image_file(path);
        return m.file.cost().bytes;
      },
      [&](size_t, Measured& m) {
        m.image = m.file.decode();
        m.file = EncodedImage();
        m.bounds = find_opaque_bounds(m.image, settings_.rule);
        m.console.log_rect("Rect [%1, %2, %3, %4] (Size: %5 X %6)\n", m.bounds.rect);
        if (!m.bounds.found) {
          m.console.log("** Warning: Blank image detected.  Ignoring for size calculations. **\n");
        }
      },
      [&](size_t i, Measured& m) {
        m.console.replay();
        if (m.image.is_null()) return;  // the load failed
        // Inputs are kept in list order until the first one that does not
        // fit, so what is kept depends on the files alone.
        const uint64_t bytes = image_bytes(m.image);
        if (keeping && bytes <= settings_.memory_budget - kept_bytes) {
          kept_bytes += bytes;
          kept_[i] = m.image;
          budget_.keep(bytes);
        } else {
          keeping = false;
        }
        if (!m.bounds.found) return;
        const Rect size(0, 0, m.image.get_width(), m.image.get_height());
        if (first_found) {
          reference_rect_ = size;
          shared_rect_ = m.bounds.rect;
          first_found = false;
        } else if (size != reference_rect_) {
          throw CL_Error(
              "Error, all images need to be the exact same dimensions for this to work!");
        } else {
          shared_rect_ = union_rect(shared_rect_, m.bounds.rect);
        }
      });
  log_rect("Final bounding Rect [%1, %2, %3, %4] (Size: %5 X %6)\n", shared_rect_);
}

// What cutting one input leaves for the calling thread.
struct CutFrame {
  ConsoleRecord console;
  EncodedImage file;  // the input, when it was not kept
  CL_PixelBuffer image;
  SheetCell cell;     // the image as a sheet's cell shows it
  DataImage data;     // the record of the image as a file of its own
  uint64_t hash = 0;  // of the cell, for --merge-duplicates
  std::optional<PendingOutput> output;
};

void Sequence::cut_pass(const RunOutputs& outputs, bool in_place,
                        const std::function<void(size_t, CutFrame&)>& done,
                        const std::function<void(size_t, CutFrame&)>& take) {
  const int32_t p = settings_.padding;
  const std::vector<std::string>& names = inputs_.file_names;
  // What every item's output holds, with the edge work on it and while it
  // is written.
  const int64_t margin = p > 0 ? 2 * int64_t{p} : 0;
  const int64_t output_width = shared_rect_.get_width() + margin;
  const int64_t output_height = shared_rect_.get_height() + margin;
  const uint64_t output_bytes =
      rgba_cost(output_width, output_height, save_cost(output_width, output_height)).bytes +
      edge_settings_bytes(output_width, output_height, settings_.output);

  scheduler_.run_ordered<CutFrame>(
      names.size(),
      [&](size_t i, CutFrame& out) {
        // A kept input shown in place makes no output of its own.
        if (!kept_[i].is_null()) return in_place ? uint64_t{0} : output_bytes;
        out.file = read_image_file(inputs_.input_dir + names[i]);
        return out.file.cost().bytes + output_bytes;
      },
      [&](size_t i, CutFrame& out) {
        const std::string path = inputs_.input_dir + names[i];
        // A kept image is let go when its item is taken, not here: should
        // this item have to be done again, it is done from the same image.
        CL_PixelBuffer source = kept_[i].is_null() ? out.file.decode() : kept_[i];
        out.file = EncodedImage();

        // Widened in 64 bits: a huge padding must end in the size check below,
        // not in an overflow.
        const int64_t pad = p > 0 ? p : 0;
        const int64_t width = int64_t{shared_rect_.get_width()} + 2 * pad;
        const int64_t height = int64_t{shared_rect_.get_height()} + 2 * pad;
        check_image_size(width, height);
        const int32_t w = static_cast<int32_t>(width);
        const int32_t h = static_cast<int32_t>(height);

        // A negative padding makes the destination larger than shared_rect_,
        // which the copy would refuse: refuse it here with the copy's words,
        // before the source is checked and a pixel is touched, so that every
        // frame meets this refusal first. (The sizes are compared in 64 bits,
        // so no padding can overflow them.)
        if (w - 2 * int64_t{p} != shared_rect_.get_width() ||
            h - 2 * int64_t{p} != shared_rect_.get_height()) {
          throw CL_Error(
              "Source and destination rects must have same size. Scaled converting not "
              "supported.");
        }
        const Rect dest(p, p, w - p, h - p);
        check_holds(source, shared_rect_, path);
        out.data = sequence_data_image(outputs.path(i), shared_rect_, p, source.get_width(),
                                       source.get_height());
        if (in_place && !kept_[i].is_null()) {
          // The kept image is held anyway: shown where it is, it costs no
          // new memory and no copy.
          out.cell = SheetCell{source, shared_rect_, p};
          done(i, out);
          return;
        }

        CL_PixelBuffer output(w, h);
        if (p > 0) clear_buffer(&output, 0);
        source.copy_rect(output, dest, shared_rect_);
        source = CL_PixelBuffer();
        apply_edge_settings(&output, Rect(0, 0, w, h), settings_.output);
        out.image = output;
        done(i, out);
      },
      [&](size_t i, CutFrame& out) {
        // Each kept image is used by its own item alone, and let go once
        // that is done, so that the budget frees up as the pass goes.
        if (!kept_[i].is_null()) {
          budget_.let_go(image_bytes(kept_[i]));
          kept_[i] = CL_PixelBuffer();
        }
        out.console.replay();
        take(i, out);
      });
}

void Sequence::write_pass(RunOutputs& outputs) {
  cut_pass(
      outputs, false,
      [&](size_t i, CutFrame& out) {
        out.console.log(outputs.writing_line(outputs.path(i)));
        out.output.emplace(outputs.prepare(i, out.image, std::move(out.data)));
        out.image = CL_PixelBuffer();
      },
      [&](size_t, CutFrame& out) {
        if (out.output) outputs.commit(*out.output);
      });
}

void Sequence::sheet_pass(RunOutputs& outputs) {
  const int32_t p = settings_.padding > 0 ? settings_.padding : 0;
  const bool merge = settings_.merge_duplicates;
  const std::string& sheet_path = settings_.sheet_path;
  // Widened in 64 bits, as the cut itself checks them.
  const int64_t cell_width = int64_t{shared_rect_.get_width()} + 2 * p;
  const int64_t cell_height = int64_t{shared_rect_.get_height()} + 2 * p;
  // Refused before a frame is cut when it is sure to be: without merging
  // the frames are the cells; with it, one cell at least. A cell too large
  // for any image is refused by the cut, as a file of its size would be.
  const size_t frames = inputs_.file_names.size();
  if (cell_width <= kMaxSheetSide && cell_height <= kMaxSheetSide) {
    check_sheet_size(
        sheet_layout(static_cast<int32_t>(cell_width), static_cast<int32_t>(cell_height),
                     merge ? 1 : frames, settings_.sheet_columns),
        sheet_path);
  }

  SheetCells cells(merge);
  std::vector<size_t> cell_of(frames);
  std::vector<DataImage> records(frames);
  // Without edge work a cell is its frame's cut alone, which a kept input
  // shows where it is.
  cut_pass(
      outputs, !edge_settings_change_pixels(settings_.output),
      [&](size_t, CutFrame& out) {
        if (out.cell.pixels.is_null()) out.cell = whole_cell(out.image);
        out.image = CL_PixelBuffer();
        if (merge) out.hash = pixel_hash(out.cell);
      },
      [&](size_t i, CutFrame& out) {
        if (out.cell.pixels.is_null()) return;  // the cut failed
        const uint64_t before = cells.bytes();
        cell_of[i] = cells.place(std::move(out.cell), out.hash);
        // A cell is held until the stripes have passed its rows: it
        // counts, but it never holds back an item on its own
        // (MemoryBudget::keep).
        budget_.keep(cells.bytes() - before);
        records[i] = std::move(out.data);
      });

  const SheetLayout layout =
      sheet_layout(static_cast<int32_t>(cell_width), static_cast<int32_t>(cell_height),
                   cells.count(), settings_.sheet_columns);
  check_sheet_size(layout, sheet_path);
  if (merge) log_message("", "Merged %1 duplicate frames.\n", static_cast<int>(cells.merged()));

  // One texture holding every frame; each one where its cell is.
  std::vector<Rect> cell_rects;
  for (const size_t cell : cell_of) cell_rects.push_back(layout.cell(cell));
  DataImage sheet =
      sequence_sheet_data_image(sheet_path, static_cast<int32_t>(layout.width()),
                                static_cast<int32_t>(layout.height()), records, cell_rects);
  records.clear();

  log_message("", outputs.writing_line(sheet_path));
  const RowSource rows = [&cells, &layout](uint32_t y, uint8_t* out) {
    cells.sheet_row(layout, y, out);
  };
  // The stripes take little memory beside the cells: they ask the budget
  // for none. As each stripe is taken, here, while the workers go on, the
  // cells above the rows that the stripes after it read are let go: no
  // stripe is done again once a later one is taken. A stripe that failed
  // (no rows) ends the run.
  const StripeRunner run = [this, &cells, &layout](size_t count, const DeflateStripe& deflate,
                                                   const DeflateStripe& write) {
    const auto take = [&](size_t i, DeflatedStripe& stripe) {
      const uint32_t end_row = stripe.end_row;
      write(i, stripe);
      if (end_row > 0) budget_.let_go(cells.let_go_above(layout, end_row - 1));
    };
    scheduler_.run_ordered<DeflatedStripe>(count, deflate, take);
  };
  PendingOutput output =
      outputs.prepare_sheet(static_cast<uint32_t>(layout.width()),
                            static_cast<uint32_t>(layout.height()), rows, run, std::move(sheet));
  outputs.commit(output);
  budget_.let_go(cells.bytes());
}

std::string sequence_output_path(const InputSet& inputs, const std::string& file_name) {
  const std::string prefix_name = file_name_part(inputs.input_prefix);
  const size_t skip = prefix_name.size();
  if (file_name.size() < skip) {
    // Wildcards in the prefix can match fewer characters than they count.
    throw CL_Error("Error, cannot name the output of " + inputs.input_dir + file_name +
                   ": the name is shorter than the " + std::to_string(skip) + " characters of " +
                   prefix_name);
  }
  std::string tail = file_name.substr(skip);
  if (tail.size() >= 4) tail.resize(tail.size() - 4);
  return inputs.output_dir + file_name_part(inputs.output_base) + tail + ".png";
}

// RunOutputs: what a run writes, handled alike for both modes. A mode
// hands over its output paths once they are all known, before the first
// write; its workers prepare each output; the calling thread hands each
// one back in input order, with its frame data record, to be put in
// place; and once the last is in, the frame data file (--data) is
// written from the records, so that its text is the same for any job
// count.
//
// In a dry run (--dry-run) every check is made and every line printed,
// with "Would write" in place of "Writing", but nothing is created,
// replaced or removed: no output, no temporary file, no data file, and no
// clean-up of killed runs' debris.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "data/data_file.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"
#include "inputs.h"
#include "output_settings.h"

// One output as a worker leaves it for the calling thread.
struct PendingOutput {
  std::optional<PreparedImage> file;  // none in a dry run
  DataImage data;                     // what the frame data says of it
};

class RunOutputs {
 public:
  // Makes every check that can be made before the first write, raising
  // CL_Error for the first that fails: no two outputs one file, and none
  // another input (check_output_paths); with --data, the data file no
  // input and no output either, every name it is to hold valid UTF-8 and
  // reachable from its directory (check_data_paths), and its place one it
  // can be written to (may_replace). Then, unless this is a dry run,
  // removes the debris of killed runs where the files go.
  // output_paths[i] belongs to input i. A '\' in the data path is taken
  // as '/', as in the input prefix and the output base.
  RunOutputs(const InputSet& inputs, std::vector<std::string> output_paths,
             const OutputSettings& settings);

  // The same for a sequence run that writes one sheet at sheet_path in
  // place of a file a frame (--sheet): frame_paths[i] is only the name
  // input i's output would have had, which names its frame in the data
  // file. The sheet is checked as an output is (check_sheet_paths, and
  // its place as prepare_image checks it), before the first write.
  RunOutputs(const InputSet& inputs, std::vector<std::string> frame_paths,
             const OutputSettings& settings, const std::string& sheet_path);

  const std::string& path(size_t i) const { return output_paths_[i]; }

  // The console line that announces writing path: "Writing %1...\n", or
  // "Would write %1...\n" in a dry run.
  std::string writing_line(const std::string& path) const;

  // On a worker: the image written in full beside output i's target, not
  // yet in place; in a dry run only checked as writing it would check it
  // (check_image). Raises CL_Error, leaving no temporary file.
  PendingOutput prepare(size_t i, const CL_PixelBuffer& image, DataImage data) const;

  // On the calling thread: the sheet written in full beside its target,
  // not yet in place, from its rows (prepare_png_in_stripes), its stripes
  // compressed by run; in a dry run only checked. Raises CL_Error,
  // leaving no temporary file.
  PendingOutput prepare_sheet(uint32_t width, uint32_t height, const RowSource& rows,
                              const StripeRunner& run, DataImage data) const;

  // On the calling thread, in input order: puts the output in place and
  // keeps its record for the data file.
  void commit(PendingOutput& output);

  // On the calling thread, once every output is in place: with --data,
  // logs the data file's line and writes it, replaced like every output.
  void finish();

 private:
  // Checks the data file's place and names, once the outputs' paths are
  // checked.
  void check_data_file(const std::vector<std::string>& image_paths);

  std::vector<std::string> output_paths_;
  std::string sheet_path_;  // empty without --sheet
  std::string data_path_;   // empty without --data
  std::string cwd_;         // the working directory, empty when unknown
  bool dry_run_ = false;
  std::vector<DataImage> data_;  // of the outputs in place, in order
};

// How the writer chosen for path stores pixels: RGB888 for one that drops
// alpha (JPEG, saves_without_alpha), else RGBA8888.
TextureFormat texture_format_of(const std::string& path);

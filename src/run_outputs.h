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
  // another input (check_output_paths); none in a place never replaced
  // (check_never_replaced); with --data, the data file no input and no
  // output either, its place one it can be written to
  // (check_late_output_place), and every name it is to hold valid UTF-8
  // and reachable from its directory as the system reaches it
  // (check_data_paths with resolved_path); the same for each further file
  // of --format=json-hash, whose names go into the first file's text too;
  // and the animation name valid UTF-8. Then, unless this is a dry run,
  // removes the debris of killed runs where the files go.
  // output_paths[i] belongs to input i. A '\' in the data path is taken
  // as '/', as in the input prefix and the output base. A sequence gives
  // the name of its one animation, which all its frames belong to; a
  // sheet's frames belong to the sheet's own (sheet_data_image).
  //
  // A sequence run that writes one sheet (--sheet) in place of a file a
  // frame gives its path: output_paths[i] is then only the name input i's
  // output would have had, which names its frame in the data file, and
  // the sheet is checked as an output is (check_sheet_paths, and its
  // place as prepare_image checks it).
  RunOutputs(const InputSet& inputs, std::vector<std::string> output_paths,
             const OutputSettings& settings, std::string sequence_animation = "",
             std::string sheet_path = "");

  const std::string& path(size_t i) const { return output_paths_[i]; }

  // Whether the run writes a data file, so that its records are worth
  // making.
  bool wants_data() const { return !data_path_.empty(); }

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
  // logs each data file's line, in order, and writes them, replaced like
  // every output: all are written in full before the first is put in
  // place.
  void finish();

 private:
  std::vector<std::string> output_paths_;
  std::string sheet_path_;  // empty without --sheet
  std::string data_path_;   // empty without --data
  const DataWriter* data_writer_;
  // Every file of the data, data_path_ first: with json-hash one per
  // output, else data_path_ alone; none without --data.
  std::vector<std::string> data_paths_;
  std::string sequence_animation_;
  std::string cwd_;  // the working directory, empty when unknown
  bool dry_run_ = false;
  std::vector<DataImage> data_;  // of the outputs in place, in order
};

// Checks the place of an output that a run writes after its images (the
// data file), before the first write, as writing it will check it
// (may_replace): raises CL_Error, "Error, cannot write " what ": " and the
// system's reason, or may_replace's own error. what names the output as
// the user gave it ("--data=d.json").
void check_late_output_place(const std::string& path, const std::string& what);

// How the writer chosen for path stores pixels: RGB888 for one that drops
// alpha (JPEG, saves_without_alpha), else RGBA8888.
TextureFormat texture_format_of(const std::string& path);

// Sequence mode: every input cut to one shared rect and written as PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bounds.h"
#include "cl/rect.h"
#include "image/pixel_buffer.h"
#include "inputs.h"
#include "mode.h"
#include "mode_settings.h"

class RunOutputs;
struct CutFrame;

class Sequence : private Mode {
 public:
  Sequence(std::string input_prefix, std::string output_base, const ModeSettings& settings)
      : Mode(std::move(input_prefix), std::move(output_base), settings) {}

  // Lists the inputs, measures them all, checks the outputs' paths
  // (run_outputs.h), then writes every output, or the one sheet of them
  // all (--sheet), and the frame data after them (--data); a dry run
  // writes nothing. The decoded images held at once, by the workers and
  // kept from the bounds pass for the write pass, stay within the memory
  // budget: inputs that are not kept are decoded again. Each item holds at
  // most two images at once. A sheet's cells are kept until it is
  // written: they count against the budget, but it never refuses them.
  void run();

 private:
  void bounds_pass();
  // Cuts every input as its output file holds it, edge work included:
  // done(i, cut) then has it on the worker, take(i, cut) on the calling
  // thread, in input order, after the item's console text. With in_place
  // (when no edge work changes pixels), a kept input is not copied: its
  // cut is left as a cell that shows it where it is.
  void cut_pass(const RunOutputs& outputs, bool in_place,
                const std::function<void(size_t, CutFrame&)>& done,
                const std::function<void(size_t, CutFrame&)>& take);
  void write_pass(RunOutputs& outputs);
  void sheet_pass(RunOutputs& outputs);

  Rect reference_rect_;
  Rect shared_rect_;
  // Index i holds input i's decoded image while it is kept for the write
  // pass; a null handle when it was not kept or has been used.
  std::vector<CL_PixelBuffer> kept_;
};

// The output path of one input: output_dir, the file-name part of
// output_base, then the input name less the length of the prefix's
// file-name part and its last four characters, then ".png". Raises
// CL_Error naming the file when the name is shorter than that file-name
// part (wildcards in it can match fewer characters than they count).
std::string sequence_output_path(const InputSet& inputs, const std::string& file_name);

// Sequence mode: every input cut to one shared rect and written as PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bounds.h"
#include "cl/rect.h"
#include "image/pixel_buffer.h"
#include "inputs.h"
#include "output_settings.h"

class RunOutputs;

// What a sequence run needs besides the names, filled at the front door
// (run_config.h) from the command line and the environment.
struct SequenceSettings {
  int32_t padding = 0;
  PixelRule rule;
  int jobs = 1;
  // Decoded inputs kept from the bounds pass for the write pass take up to
  // this many bytes; the others are decoded again. A run is given
  // default_memory_budget().
  uint64_t memory_budget = 0;
  OutputSettings output;
};

class Sequence {
 public:
  Sequence(std::string input_prefix, std::string output_base, const SequenceSettings& settings);

  // Lists the inputs, measures them all, checks the outputs' paths
  // (run_outputs.h), then writes every output, and the frame data after
  // them (--data); a dry run writes nothing. The bounds pass keeps decoded
  // inputs for the write pass within the memory budget; beyond it, inputs
  // are decoded again. Each worker holds at most two images at once.
  void run();

 private:
  void bounds_pass();
  void write_pass(RunOutputs& outputs);

  InputSet inputs_;
  SequenceSettings settings_;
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

// The largest decoded size a sequence run keeps in memory between its two
// passes: the smaller of 1 GiB and a quarter of the physical memory.
uint64_t default_memory_budget();

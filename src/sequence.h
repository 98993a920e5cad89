// Sequence mode: every input cut to one shared rect and written as PNG.
#pragma once

#include <string>

#include "cl/rect.h"
#include "inputs.h"

class Sequence {
 public:
  Sequence(std::string input_prefix, std::string output_base);

  // Lists the inputs, measures them all, then writes every output. Each
  // input is loaded once per pass, and at most two images are held at once.
  void run();

  const InputSet& inputs() const { return inputs_; }
  const Rect& get_shared_rect() const { return shared_rect; }

 private:
  void bounds_pass();
  void write_pass();

  InputSet inputs_;
  Rect reference_rect;
  Rect shared_rect;
};

// The output path of one input: output_dir, the file-name part of
// output_base, then the input name less the length of the prefix's
// file-name part and its last four characters, then ".png". Raises
// CL_Error naming the file when the name is shorter than that file-name
// part (wildcards in it can match fewer characters than they count).
std::string sequence_output_path(const InputSet& inputs, const std::string& file_name);

// InputSet: the paths and the input file list that both modes start from.
// Sequence and Single each hold one; it is written once here.
#pragma once

#include <string>
#include <vector>

struct InputSet {
  // Copies both names with every '\' turned into '/', and splits off their
  // directory parts (up to and including the last '/').
  InputSet(std::string input_prefix, std::string output_base);

  // Lists the non-directory entries of input_dir matching the file-name part
  // of input_prefix followed by '*', and logs their count; our own
  // temporary files (is_temp_name) are left out. Raises
  // CL_Error when there are none.
  void scan_inputs();

  std::string input_prefix;
  std::string output_base;
  std::string input_dir;
  std::string output_dir;
  std::vector<std::string> file_names;
};

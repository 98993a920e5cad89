#include "inputs.h"

#include "cl/directory_scanner.h"
#include "cl/error.h"
#include "cl/string_help.h"
#include "cl/temp_files.h"
#include "console.h"

InputSet::InputSet(std::string prefix, std::string base)
    : input_prefix(std::move(prefix)), output_base(std::move(base)) {
  replace_all("\\", "/", input_prefix);
  replace_all("\\", "/", output_base);
  input_dir = directory_part(input_prefix);
  output_dir = directory_part(output_base);
}

void InputSet::scan_inputs() {
  file_names.clear();
  {
    // The prefix's file-name part keeps any wildcards the user typed. A
    // temporary file, left by an interrupted run or still being written by
    // another, is never an input, whatever the pattern.
    CL_DirectoryScanner_Generic scanner;
    scanner.scan(input_dir, file_name_part(input_prefix) + "*");
    while (scanner.next()) {
      if (scanner.is_directory() || is_temp_name(scanner.get_name())) continue;
      file_names.push_back(scanner.get_name());
    }
  }

  if (file_names.empty()) {
    throw CL_Error("Can't find any input files using the dir and search substring of " +
                   input_prefix);
  }
  log_message("Sequence", "Found %1 images to process.\n", static_cast<int>(file_names.size()));
}

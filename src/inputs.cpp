#include "inputs.h"

#include <unordered_map>

#include "cl/directory_scanner.h"
#include "cl/error.h"
#include "cl/platform.h"
#include "cl/string_help.h"
#include "cl/temp_files.h"
#include "console.h"

namespace {

// The text up to and including the last '/'; empty when there is none.
std::string directory_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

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
      if (scanner.is_directory() || cl_platform::is_temp_name(scanner.get_name())) continue;
      file_names.push_back(scanner.get_name());
    }
  }

  if (file_names.empty()) {
    throw CL_Error("Can't find any input files using the dir and search substring of " +
                   input_prefix);
  }
  log_message("Sequence", "Found %1 images to process.\n", static_cast<int>(file_names.size()));
}

void check_output_paths(const InputSet& inputs, const std::vector<std::string>& output_paths) {
  const std::vector<std::string>& names = inputs.file_names;
  std::unordered_map<std::string, size_t> writer;  // path key -> input
  for (size_t i = 0; i < output_paths.size(); ++i) {
    const auto placed = writer.emplace(cl_platform::path_key(output_paths[i]), i);
    if (!placed.second) {
      throw CL_Error("Error, " + inputs.input_dir + names[placed.first->second] + " and " +
                     inputs.input_dir + names[i] + " would both be written to " + output_paths[i]);
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const auto found = writer.find(cl_platform::path_key(inputs.input_dir + names[i]));
    if (found != writer.end() && found->second != i) {
      throw CL_Error("Error, the output of " + inputs.input_dir + names[found->second] +
                     " would replace another input, " + inputs.input_dir + names[i]);
    }
  }
}

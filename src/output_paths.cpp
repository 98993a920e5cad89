/*
 * Reduces each path to the identity of the file it stands for and refuses a run in which two of
 * them meet where they must not. check_output_paths keeps the identities of the outputs and of the
 * data files in two maps and then looks every input up in both; check_sheet_paths needs only two
 * strings for the same work. Both return the paths to be replaced, which RunOutputs hands to
 * remove_debris_beside once its other checks have passed.
 */
#include "output_paths.h"

#include <unordered_map>
#include <unordered_set>

#include "cl/error.h"
#include "cl/output_file.h"
#include "cl/platform.h"
#include "cl/string_help.h"

namespace {

// The file writing path replaces, and its identity. A loop of links is
// refused when the output is opened; until then it stands for itself.
std::string output_identity(const std::string& path, std::string& replaced) {
  if (!replaced_path(path, replaced)) replaced = path;
  return cl_platform::file_identity(replaced, false);
}

// A clash that the text alone would not show also names the other path.
std::string also_named(const std::string& path, const std::string& other, const char* how) {
  if (cl_platform::path_key(path) == cl_platform::path_key(other)) return "";
  // Gives, for example, " (the same file as out/a.png)", to be put straight after the path in the
  // message.
  return std::string(" (") + how + " " + other + ")";
}

}  // namespace

std::vector<std::string> check_output_paths(const InputSet& inputs,
                                            const std::vector<std::string>& output_paths,
                                            const std::vector<std::string>& data_paths) {
  const std::vector<std::string>& names = inputs.file_names;
  // One slot for each output, filled by index in the first loop; the data files are appended
  // behind them.
  std::vector<std::string> replaced(output_paths.size());
  std::unordered_map<std::string, size_t> writer;  // identity -> input
  for (size_t i = 0; i < output_paths.size(); ++i) {
    // emplace leaves an entry that is already there, so on a clash placed.first is the earlier
    // input. The stored index is also used on names, so there must be no more output paths than
    // inputs.
    const auto placed = writer.emplace(output_identity(output_paths[i], replaced[i]), i);
    if (!placed.second) {
      const size_t first = placed.first->second;
      throw CL_Error("Error, " + inputs.input_dir + names[first] + " and " + inputs.input_dir +
                     names[i] + " would both be written to " + output_paths[i] +
                     also_named(output_paths[i], output_paths[first], "the same file as"));
    }
  }
  // The data files, each by its identity: none may be an output, or
  // another of them.
  std::unordered_map<std::string, size_t> data_writer;  // identity -> data file
  for (size_t d = 0; d < data_paths.size(); ++d) {
    const std::string& data_path = data_paths[d];
    replaced.emplace_back();
    const std::string identity = output_identity(data_path, replaced.back());
    // Only looked up, not added: writer must hold outputs alone, because the loop over the inputs
    // treats an output and a data file differently.
    const auto found = writer.find(identity);
    if (found != writer.end()) {
      const std::string& output = output_paths[found->second];
      throw CL_Error("Error, the output of " + inputs.input_dir + names[found->second] +
                     " and the frame data would both be written to " + data_path +
                     also_named(data_path, output, "the same file as"));
    }
    const auto placed = data_writer.emplace(identity, d);
    if (!placed.second) {
      throw CL_Error("Error, two files of the frame data would both be written to " + data_path +
                     also_named(data_path, data_paths[placed.first->second], "the same file as"));
    }
  }
  // The inputs come last, when both maps are complete, since the output of a later input may fall
  // on an earlier one.
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string input = inputs.input_dir + names[i];
    // An input has not been through replaced_path, so it is passed with true where output_identity
    // passes false. Both must give one identity for one file, or a clash would go unseen.
    const std::string identity = cl_platform::file_identity(input, true);
    const auto found = writer.find(identity);
    // An image may be written over its own input, but not over another. If input 1 is written to
    // the file of input 0, the map gives 1 while i is 0, and the run is refused.
    if (found != writer.end() && found->second != i) {
      throw CL_Error("Error, the output of " + inputs.input_dir + names[found->second] +
                     " would replace another input, " + input +
                     also_named(input, output_paths[found->second], "written to"));
    }
    // No such exception here: a data file belongs to no single input, so any match is an error.
    const auto data = data_writer.find(identity);
    if (data != data_writer.end()) {
      throw CL_Error("Error, the frame data would replace an input, " + input +
                     also_named(input, data_paths[data->second], "written to"));
    }
  }
  return replaced;
}

std::vector<std::string> check_sheet_paths(const InputSet& inputs, const std::string& sheet_path,
                                           const std::string& data_path) {
  // The sheet is first; a second slot exists only with a data file, so that no empty path is
  // returned as one to be replaced.
  std::vector<std::string> replaced(data_path.empty() ? 1 : 2);
  const std::string sheet_identity = output_identity(sheet_path, replaced[0]);
  std::string data_identity;
  if (!data_path.empty()) {
    data_identity = output_identity(data_path, replaced[1]);
    if (data_identity == sheet_identity) {
      throw CL_Error("Error, the sheet and the frame data would both be written to " + data_path +
                     also_named(data_path, sheet_path, "the same file as"));
    }
  }
  // The sheet is made from the whole sequence, so unlike an output in check_output_paths it may
  // not replace any input.
  for (const std::string& name : inputs.file_names) {
    const std::string input = inputs.input_dir + name;
    const std::string identity = cl_platform::file_identity(input, true);
    if (identity == sheet_identity) {
      throw CL_Error("Error, the sheet would replace an input, " + input +
                     also_named(input, sheet_path, "written to"));
    }
    // An empty data_identity means there is no data file and must not count as a match.
    if (!data_identity.empty() && identity == data_identity) {
      throw CL_Error("Error, the frame data would replace an input, " + input +
                     also_named(input, data_path, "written to"));
    }
  }
  return replaced;
}

// RunOutputs passes this function to both check_data_paths and data_files, so that the check and
// the writing work from the same paths.
std::string resolved_path(const std::string& path) {
  std::string dir;
  if (!cl_platform::resolved_directory(directory_part(path), dir)) return path;
  // A directory that already ends in a slash, such as "/", gets no second one.
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + file_name_part(path);
}

void remove_debris_beside(const std::vector<std::string>& replaced_paths) {
  std::unordered_set<std::string> cleared;
  for (const std::string& path : replaced_paths) {
    const std::string dir = directory_part(path);
    // insert reports true only for a key not seen before, so a hundred outputs in one directory
    // lead to one removal.
    if (cleared.insert(cl_platform::path_key(dir)).second) cl_platform::remove_debris(dir);
  }
}

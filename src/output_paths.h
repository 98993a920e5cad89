// Clearing the way for a run's outputs, once all of them are known and
// before the first is written: no two of them may be one file, none may
// be another input of the run (the frame data file counts as an output),
// and what killed runs left where they go is removed.
#pragma once

#include <string>
#include <vector>

#include "inputs.h"

// output_paths[i] belongs to input i; data_paths are the frame data's
// files (--data: the data file, and with --format=json-hash one for each
// further image), none without it. Returns the paths whose files the
// outputs replace (replaced_path of cl/output_file.h), the data files'
// last.
// Raises CL_Error naming both inputs and the path when two inputs would be
// written to one file, or when an input's output would replace another
// input of the run (which then could not be read as it was); and naming
// the input when a data file would be its output or the input itself; and
// naming the path when two data files would be one.
// Files are compared by what they are (cl_platform::file_identity), with
// links followed as reading and writing follow them, so that no spelling
// of a directory and no link hides a clash; where the paths differ as
// text, the error names both.
std::vector<std::string> check_output_paths(const InputSet& inputs,
                                            const std::vector<std::string>& output_paths,
                                            const std::vector<std::string>& data_paths = {});

// path with its directory as the system reaches it
// (cl_platform::resolved_directory) and its last name as it is, so that
// a walk between two such paths by their text reaches what writing
// reaches: "sub/../out/c1.png", sub a link to deep/a/b, is written to
// deep/a/out. The text itself where the directory cannot be resolved.
std::string resolved_path(const std::string& path);

// Removes the debris of killed runs (cl_platform::remove_debris) from every
// directory a temporary file for one of the replaced paths will be made
// in, each once. Called on the calling thread once every check has passed
// and before any worker starts, so that what is removed depends on the
// files alone.
void remove_debris_beside(const std::vector<std::string>& replaced_paths);

// The checks of a sequence run that writes one sheet (--sheet) in place
// of a file a frame: the sheet may be no input of the run, and it and the
// data file (data_path, or empty for none) not one file; the data file no
// input either. Files are compared as check_output_paths compares them.
// Returns the paths whose files the sheet and the data file replace.
std::vector<std::string> check_sheet_paths(const InputSet& inputs, const std::string& sheet_path,
                                           const std::string& data_path);

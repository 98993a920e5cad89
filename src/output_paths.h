// Clearing the way for a run's outputs, once all of them are known and
// before the first is written: no two of them may be one file, none may
// be another input of the run, and what killed runs left where they go is
// removed.
#pragma once

#include <string>
#include <vector>

#include "inputs.h"

// output_paths[i] belongs to input i. Returns the paths whose files the
// outputs replace (replaced_path of cl/output_file.h). Raises CL_Error
// naming both inputs and the path when two inputs would be written to one
// file, or when an input's output would replace another input of the run
// (which then could not be read as it was). Files are compared by what
// they are (cl_platform::file_identity), with links followed as reading
// and writing follow them, so that no spelling of a directory and no link
// hides a clash; where the paths differ as text, the error names both.
std::vector<std::string> check_output_paths(const InputSet& inputs,
                                            const std::vector<std::string>& output_paths);

// check_output_paths; then, once every check has passed, removes the
// debris of killed runs (cl_platform::remove_debris) from every directory
// an output's temporary file will be made in. That happens here, on the
// calling thread, before any worker starts, so that what is removed
// depends on the files alone.
void claim_output_paths(const InputSet& inputs, const std::vector<std::string>& output_paths);

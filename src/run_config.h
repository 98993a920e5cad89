// The front door: the one place where the command line and the environment
// are read, once, before any file is touched, and turned into the settings
// each mode is given as arguments. Nothing below it reads a global setting:
// a new option is an entry of the option table (option_table.cpp), a field
// of Options, and a field of ModeSettings (mode_settings.h), filled in
// read_run_config.
#pragma once

#include <optional>
#include <string>

#include "mode_settings.h"

// The variables of the environment a run reads, as their text; null for
// one that is not set.
struct Environment {
  const char* jobs = nullptr;  // TRELLISAN_JOBS
};

// The process's own environment: the only place that reads it.
Environment read_environment();

// What a run is to do: the mode and the settings it is given.
struct RunConfig {
  std::string input_prefix;
  std::string output_base;
  bool frame_sheets = false;  // a Single, else a Sequence
  ModeSettings settings;
};

// Parses the command line (which prints the banner, any "Got" lines, and
// the help when there is no input prefix), then reads the environment.
// Returns nothing when the run ends there (the help was printed, or
// --version asked only for the banner), and then the environment is not
// looked at. Raises CL_Error for what parse_options refuses, or for a job
// count that parse_job_count refuses.
std::optional<RunConfig> read_run_config(int argc, const char* const* argv,
                                         const Environment& environment);

// The number of workers the TRELLISAN_JOBS text asks for: a positive
// decimal number, nothing else around it. Raises CL_Error for any other
// text. Counts above kMaxJobs are taken as kMaxJobs.
int parse_job_count(const std::string& text);
constexpr int kMaxJobs = 256;

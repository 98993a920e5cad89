/*
 * Turns the arguments and the environment into one RunConfig: parse_options fills an Options, and
 * read_run_config copies it field by field into the settings the modes take. The environment comes
 * in as a parameter, so read_run_config itself never calls getenv.
 */
#include "run_config.h"

#include <cstdlib>

#include "bounds.h"
#include "cl/error.h"
#include "cl/string_help.h"
#include "memory_budget.h"
#include "options.h"
#include "scheduler.h"

Environment read_environment() {
  Environment environment;
  // The text belongs to the C library: it is not to be freed, and a later change to the
  // environment may make the pointer invalid.
  environment.jobs = std::getenv("TRELLISAN_JOBS");
  return environment;
}

namespace {

// Without TRELLISAN_JOBS, one worker per hardware thread; the scheduler
// never starts more than there are files.
int job_count(const Environment& environment) {
  // A variable that is set but empty is not null, so it goes to parse_job_count and is refused
  // there.
  if (environment.jobs) return parse_job_count(environment.jobs);
  const int threads = hardware_threads();
  return threads < kMaxJobs ? threads : kMaxJobs;
}

}  // namespace

std::optional<RunConfig> read_run_config(int argc, const char* const* argv,
                                         const Environment& environment) {
  Options options;
  if (!parse_options(argc, argv, options)) return std::nullopt;

  RunConfig config;
  config.input_prefix = options.input_prefix;
  config.output_base = options.output_base;
  config.frame_sheets = use_frame_sheets(options);
  ModeSettings& settings = config.settings;
  settings.frames_x = options.frames_x;
  settings.frames_y = options.frames_y;
  settings.padding = options.padding;
  settings.rule = PixelRule{options.use_colour_key, options.colour_key,
                            static_cast<uint32_t>(options.alpha_threshold)};
  settings.jobs = job_count(environment);
  settings.memory_budget = default_memory_budget();
  OutputSettings& output = settings.output;
  output.clear_key = options.clear_key;
  // The same key as in settings.rule above; the two must stay equal, or other pixels would be
  // cleared than the rule is given.
  output.colour_key = options.colour_key;
  output.bleed_rounds = options.bleed_rounds;
  output.data_path = options.data_path;
  // Without --format the field keeps the default writer from its initialiser.
  if (!options.data_format.empty()) output.data_writer = find_data_writer(options.data_format);
  output.dry_run = options.dry_run;
  // As the output base and the data path take it.
  settings.sheet_path = options.sheet_path;
  replace_all("\\", "/", settings.sheet_path);
  settings.sheet_columns = options.sheet_columns;
  settings.merge_duplicates = options.merge_duplicates;
  return config;
}

int parse_job_count(const std::string& text) {
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') value = -1;
    if (value < 0) break;
    // Digits beyond the cap only make the number larger: stop counting.
    if (value <= kMaxJobs) value = value * 10 + (c - '0');
  }
  // "0" is refused here, as are "+4" and " 4", whose first character already made the value -1;
  // "007" is 7.
  if (text.empty() || value < 1) {
    throw CL_Error("Error, TRELLISAN_JOBS must be a positive number of jobs, not \"" + text + "\"");
  }
  // Unlike an option's number, one that is too large is lowered rather than refused: "3000" stops
  // growing at 300 and gives 256.
  return value > kMaxJobs ? kMaxJobs : static_cast<int>(value);
}

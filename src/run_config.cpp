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
  environment.jobs = std::getenv("TRELLISAN_JOBS");
  return environment;
}

namespace {

// Without TRELLISAN_JOBS, one worker per hardware thread; the scheduler
// never starts more than there are files.
int job_count(const Environment& environment) {
  if (environment.jobs) return parse_job_count(environment.jobs);
  const int threads = hardware_threads();
  return threads < kMaxJobs ? threads : kMaxJobs;
}

}  // namespace

std::optional<RunConfig> read_run_config(int argc, const char* const* argv,
                                         const Environment& environment) {
  Options options;
  if (!parse_options(argc, argv, options)) return std::nullopt;

  const int jobs = job_count(environment);
  const PixelRule rule{options.use_colour_key, options.colour_key,
                       static_cast<uint32_t>(options.alpha_threshold)};
  OutputSettings output;
  output.clear_key = options.clear_key;
  output.colour_key = options.colour_key;
  output.bleed_rounds = options.bleed_rounds;
  output.data_path = options.data_path;
  output.dry_run = options.dry_run;
  RunConfig config;
  config.input_prefix = options.input_prefix;
  config.output_base = options.output_base;
  config.frame_sheets = use_frame_sheets(options);
  const uint64_t budget = default_memory_budget();
  config.sequence.padding = options.padding;
  config.sequence.rule = rule;
  config.sequence.jobs = jobs;
  config.sequence.memory_budget = budget;
  config.sequence.output = output;
  // As the output base and the data path take it.
  config.sequence.sheet_path = options.sheet_path;
  replace_all("\\", "/", config.sequence.sheet_path);
  config.sequence.sheet_columns = options.sheet_columns;
  config.sequence.merge_duplicates = options.merge_duplicates;
  config.sheets = SheetSettings{
      options.frames_x, options.frames_y, options.padding, rule, jobs, budget, output};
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
  if (text.empty() || value < 1) {
    throw CL_Error("Error, TRELLISAN_JOBS must be a positive number of jobs, not \"" + text + "\"");
  }
  return value > kMaxJobs ? kMaxJobs : static_cast<int>(value);
}

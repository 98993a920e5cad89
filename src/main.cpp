// The entry function: connects the console to the log, parses the command
// line and runs the chosen mode, reporting any failure.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bounds.h"
#include "cl/log.h"
#include "cl/platform.h"
#include "console.h"
#include "options.h"
#include "scheduler.h"
#include "sequence.h"
#include "single.h"

namespace {

// The number of workers: TRELLISAN_JOBS when it is set, else one per
// hardware thread. The scheduler never starts more than there are files.
int job_count() {
  const char* text = std::getenv("TRELLISAN_JOBS");
  return text ? parse_job_count(text) : hardware_job_count();
}

// The memory a sequence run keeps decoded inputs in. The test-only
// TRELLISAN_TEST_MEMORY_BUDGET (bytes) lowers it so that a small test can
// run past it; it is not meant for users and is not documented for them.
uint64_t memory_budget() {
  const uint64_t budget = default_memory_budget();
  const char* text = std::getenv("TRELLISAN_TEST_MEMORY_BUDGET");
  if (!text) return budget;
  const uint64_t lowered = std::strtoull(text, nullptr, 10);
  return lowered < budget ? lowered : budget;
}

}  // namespace

int main(int argc, char** argv) {
  cl_platform::start_up();

  // Before any file is written: what would end the run half way now takes
  // its temporary files with it, or fails with an error.
  cl_platform::install_signal_handlers();
  // The connection lives until main returns, so every message logged during
  // the run, the error report's included, reaches the console.
  const CL_Slot_v3 log_connection = CL_Log::sig_log().connect(log_sink);

  return run_reporting_errors([argc, argv] {
    if (!parse_options(argc, argv)) return;
    // Read once, before any file is touched; the modes get what they need
    // as arguments.
    const int jobs = job_count();
    const PixelRule rule{options.use_colour_key, options.colour_key};
    if (use_frame_sheets(options)) {
      const SheetSettings settings{options.frames_x, options.frames_y, options.padding, rule, jobs};
      Single mode(options.input_prefix, options.output_base, settings);
      mode.run();
    } else {
      const SequenceSettings settings{options.padding, rule, jobs, memory_budget()};
      Sequence mode(options.input_prefix, options.output_base, settings);
      mode.run();
    }
  });
}

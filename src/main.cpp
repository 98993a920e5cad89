// The entry function: connects the console to the log, reads the run's
// configuration at the front door and runs the chosen mode with it,
// reporting any failure.
#include <optional>

#include "cl/log.h"
#include "cl/platform.h"
#include "console.h"
#include "run_config.h"
#include "sequence.h"
#include "single.h"

int main(int argc, char** argv) {
  cl_platform::start_up();

  // Before any file is written: what would end the run half way now takes
  // its temporary files with it, or fails with an error.
  cl_platform::install_signal_handlers();
  // The connection lives until main returns, so every message logged during
  // the run, the error report's included, reaches the console.
  const CL_Slot_v3 log_connection = CL_Log::sig_log().connect(log_sink);

  return run_reporting_errors([argc, argv] {
    const std::optional<RunConfig> config = read_run_config(argc, argv, read_environment());
    if (!config) return;
    if (config->frame_sheets) {
      Single mode(config->input_prefix, config->output_base, config->settings);
      mode.run();
    } else {
      Sequence mode(config->input_prefix, config->output_base, config->settings);
      mode.run();
    }
  });
}

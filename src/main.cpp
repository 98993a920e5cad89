// The entry function: connects the console to the log, parses the command
// line and runs the chosen mode, reporting any failure.
#include "cl/log.h"
#include "cl/platform.h"
#include "console.h"
#include "options.h"
#include "sequence.h"
#include "single.h"

int main(int argc, char** argv) {
  // Before any file is written: what would end the run half way now takes
  // its temporary files with it, or fails with an error.
  cl_platform::install_signal_handlers();
  // The connection lives until main returns, so every message logged during
  // the run, the error report's included, reaches the console.
  const CL_Slot_v3 log_connection = CL_Log::sig_log().connect(log_sink);

  return run_reporting_errors([argc, argv] {
    if (!parse_options(argc, argv)) return;
    if (use_frame_sheets(options)) {
      Single mode(options.input_prefix, options.output_base);
      mode.run();
    } else {
      Sequence mode(options.input_prefix, options.output_base);
      mode.run();
    }
  });
}

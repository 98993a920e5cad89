/*
 * Holds the process's one log signal, built on first use.
 */
#include "cl/log.h"

namespace CL_Log {

Signal& sig_log() {
  static Signal signal;
  return signal;
}

}  // namespace CL_Log

// Test support: the message of the CL_Error a call raises, for comparing
// whole messages in one line.
#pragma once

#include <string>

#include "cl/error.h"

// What f raises as a CL_Error, or "(no error)" when it returns.
template <typename F>
std::string error_of(F f) {
  try {
    f();
  } catch (const CL_Error& e) {
    return e.message();
  }
  return "(no error)";
}

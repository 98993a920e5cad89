/*
 * Ends the program for a failed check, flushing stdout by hand because abort need not.
 */
#include "cl/assert.h"

#include <cstdio>
#include <cstdlib>

namespace CL_Assert {

void die(const char* file, int line, const char* check) {
  std::fflush(stdout);
  std::printf("\nClanLib Assert: %s, line %d: '%s' failed.\n", file, line, check);
  std::fflush(stdout);
  std::abort();
}

}  // namespace CL_Assert

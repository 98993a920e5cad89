/*
 * Asks the standard library for the hardware's thread count.
 */
#include "scheduler.h"

#include <thread>

int hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  // The library's 0 means unknown, so it becomes 1.
  return n < 1 ? 1 : static_cast<int>(n);
}

#include "scheduler.h"

#include "cl/error.h"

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

int hardware_job_count() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n < 1) return 1;
  return n > static_cast<unsigned>(kMaxJobs) ? kMaxJobs : static_cast<int>(n);
}

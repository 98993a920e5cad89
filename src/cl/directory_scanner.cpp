/*
 * Takes the whole matching listing at once in scan(), then steps through it; next() must return
 * true before an entry is read. A new scan() drops the old entries and starts over.
 */
#include "cl/directory_scanner.h"

#include "cl/assert.h"

bool CL_DirectoryScanner_Generic::scan(const std::string& dir, const std::string& pattern) {
  entries_ = cl_platform::list_directory(dir, pattern);
  current_ = 0;
  return true;
}

bool CL_DirectoryScanner_Generic::next() {
  if (current_ >= entries_.size()) return false;
  ++current_;
  return true;
}

bool CL_DirectoryScanner_Generic::is_directory() const {
  cl_assert(current_ > 0 && current_ <= entries_.size());
  return entries_[current_ - 1].is_directory;
}

const std::string& CL_DirectoryScanner_Generic::get_name() const {
  cl_assert(current_ > 0 && current_ <= entries_.size());
  return entries_[current_ - 1].name;
}

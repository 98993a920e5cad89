// CL_DirectoryScanner_Generic: walks the entries of one directory that
// match a wildcard pattern, through the platform's listing.
#pragma once

#include <string>
#include <vector>

#include "cl/platform.h"

class CL_DirectoryScanner_Generic {
 public:
  // Lists dir (empty: the working directory) for the pattern. A directory
  // that cannot be listed simply has no entries.
  bool scan(const std::string& dir, const std::string& pattern);

  // Steps to the next entry; false when there are no more.
  bool next();
  bool is_directory() const;
  const std::string& get_name() const;

 private:
  std::vector<cl_platform::DirectoryEntry> entries_;
  size_t current_ = 0;  // one past the current entry
};

// OutputFile: a file being written in place of another. The bytes go to a
// temporary file beside the target, which replaces the target only in
// commit(); until then, and on every failure, the old file stays as it was,
// and the temporary file is removed when the OutputFile goes away.
//
// A writer is handed an OutputFile that is not open yet: it prepares what it
// needs, calls open(), writes to stream() and ends with commit().
#pragma once

#include <cstdio>
#include <string>

class OutputFile {
 public:
  explicit OutputFile(std::string target) : target_(std::move(target)) {}
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file. False, with errno set, when it cannot be,
  // and also when the target exists but may not be written: replacing it
  // must not get round a file the user has made read-only.
  bool open();

  std::FILE* stream() const { return stream_; }
  const std::string& target() const { return target_; }

  // Flushes and closes the temporary file and renames it over the target.
  // Raises CL_Error with the C library's text for the error when any of
  // that fails (then nothing has been replaced).
  void commit();
  // True once commit() has replaced the target.
  bool committed() const { return committed_; }

  // Closes and removes the temporary file, if any. Safe to call twice.
  void discard();

 private:
  std::string target_;
  std::string temp_path_;
  std::FILE* stream_ = nullptr;
  bool committed_ = false;
};

// OutputFile: a file being written in place of another. The bytes go to a
// temporary file beside the target, which replaces the target only in
// commit(); until then, and on every failure, the old file stays as it was,
// and the temporary file is removed when the OutputFile goes away (or when
// the run is interrupted, see cl_platform::install_signal_handlers).
//
// A target that is a symbolic link is written through: the file at the end
// of the link chain is replaced and the link stays. A replaced file keeps
// its mode, and its owner and group where the process may give them, and
// its new contents are on disk before the rename. The temporary file is
// held locked from its creation until it is renamed or removed, so that
// another run never takes it for the debris of a killed one
// (cl_platform::remove_debris).
//
// A writer is handed an OutputFile that is not open yet: it prepares what it
// needs, calls open(), writes to stream() and ends with finish(). Whoever
// owns the OutputFile then decides when commit() puts it in place, so that
// files can be written ahead and replaced in a fixed order.
#pragma once

#include <cstdio>
#include <string>

#include "cl/temp_files.h"

// The path whose file writing target replaces, into replaced: the end of
// target's chain of symbolic links, or target itself when that chain ends
// at something that is neither a regular file, nor a directory, nor
// nothing (a device or a pipe is replaced as a name). False, errno set,
// for a loop of links.
bool replaced_path(const std::string& target, std::string& replaced);

// Whether OutputFile::open() would get past what can be known without
// creating anything: false, errno set, for a loop of links, a directory
// or a file that may not be written in target's place, or no directory
// where its temporary file would go (ENOENT, also when a file stands
// there). A directory that takes no new file, or a full disk, shows only
// when the file is made. Creates, changes and removes nothing: a dry run
// checks its files with it.
bool may_replace(const std::string& target);

class OutputFile {
 public:
  explicit OutputFile(std::string target) : target_(std::move(target)) {}
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file. False, with errno set, when the target
  // exists but may not be written (a directory, or a file without write
  // permission: replacing it must not get round a file the user has made
  // read-only), and when its directory is missing. Raises CL_Error naming
  // the directory and the system's reason when the directory exists but
  // takes no new file (then a file there cannot be replaced either).
  bool open();

  std::FILE* stream() const { return stream_; }
  const std::string& target() const { return target_; }

  // Flushes and closes the temporary file: it is complete, but not yet in
  // place. When it is to replace an existing file, it is also synced to
  // disk here, so that files written ahead on several threads sync in
  // parallel, not one by one in commit(). Raises CL_Error with the C
  // library's text for the error when that fails, and removes the
  // temporary file.
  void finish();
  // True once finish() has succeeded and until commit().
  bool finished() const { return finished_; }

  // Finishes the file when that has not been done, then renames it over the
  // target. Raises CL_Error with the C library's text for the error when any
  // of that fails (then nothing has been replaced).
  void commit();
  // True once commit() has replaced the target.
  bool committed() const { return committed_; }

  // Closes and removes the temporary file, if any. Safe to call twice.
  void discard();

 private:
  std::string target_;
  std::string real_target_;  // target_ with its links followed
  TempFile temp_;
  std::FILE* stream_ = nullptr;
  bool replacing_ = false;  // an existing regular file is to be replaced
  bool finished_ = false;
  bool committed_ = false;
};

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
// files can be written ahead and replaced in a fixed order. Every CL_Error
// raised here that gives the system's reason also carries its kind
// (failure_kind_of_errno), so that a full disk says it was one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "cl/temp_files.h"

// The path whose file writing target replaces, into replaced: the end of
// target's chain of symbolic links, or target itself when that chain ends
// at something that is neither a regular file, nor a directory, nor
// nothing (a device or a pipe is replaced as a name), or when the system
// reaches another file through it than the chain's text names (a link to
// /dev/stdout ends at /proc/self/fd/1, whose text "pipe:[N]" is no path).
// False, errno set, for a loop of links.
bool replaced_path(const std::string& target, std::string& replaced);

// Raises CL_Error, naming target, when its place holds what is never
// replaced: a device, a pipe or a socket (a link to one is replaced
// itself), or a name of the temporary files' form, which a later run
// would remove as debris. may_replace checks this too; a run checks it for
// every output before the first write.
void check_never_replaced(const std::string& target);

// Checks target's place as OutputFile::open() does before it creates
// anything. False, errno set, for what a writer reports in its own words:
// a loop of links, a directory or a file that may not be written in
// target's place, a name too long for its file system, or no directory
// where its temporary file would go (ENOENT, or ENOTDIR when a file
// stands there). Raises CL_Error for what check_never_replaced refuses,
// and, naming the directory with the system's reason, for a directory
// that takes no new file or, being sticky, keeps another user's file
// from being replaced. A full disk shows only when the file is written;
// on Windows, also a folder's permissions (cl_platform::place_error).
// Creates, changes and removes nothing: a dry run checks its files with
// it, and a run the place of an output written after the images.
bool may_replace(const std::string& target);

class OutputFile {
 public:
  explicit OutputFile(std::string target) : target_(std::move(target)) {}
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks the place (may_replace: false, errno set, or CL_Error as it
  // says) and creates the temporary file. Replacing must not get round a
  // file the user has made read-only, so a file without write permission
  // is refused. Raises CL_Error naming the directory and the system's
  // reason when the directory takes no new file after all.
  bool open();

  // Writes size bytes to stream(), keeping the system's reason for the
  // first write that fails, which finish() then reports.
  void write(const void* data, size_t size);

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
  int write_error_ = 0;     // errno of the first failed write()
  bool finished_ = false;
  bool committed_ = false;
};

/*
 * Carries a replacement file from open() through finish() to commit(), with discard() cleaning up
 * after failures. While temp_path_ is set, a temporary file still awaits renaming or removal;
 * stream_ is non-null only while it is open.
 */
#include "image/output_file.h"

#include <cerrno>
#include <cstring>

#include "cl/error.h"
#include "cl/platform.h"

bool OutputFile::open() {
  discard();
  committed_ = false;
  finished_ = false;
  // Opening for update neither creates nor truncates, but fails where an
  // overwrite would: on a read-only file, or a directory.
  if (std::FILE* probe = std::fopen(target_.c_str(), "r+b")) {
    std::fclose(probe);
  } else if (errno != ENOENT) {
    return false;
  }
  stream_ = cl_platform::create_temp_beside(target_, temp_path_);
  return stream_ != nullptr;
}

void OutputFile::finish() {
  if (!stream_) throw CL_Error("No file open to write " + target_);
  errno = 0;
  // ferror catches an earlier failed write that this flush need not report; errno may then be 0,
  // which becomes EIO below.
  const bool write_failed = std::fflush(stream_) != 0 || std::ferror(stream_) != 0;
  int error = errno;
  errno = 0;
  const bool close_failed = std::fclose(stream_) != 0;
  if (!write_failed && close_failed) error = errno;
  // fclose ends the stream even when it fails, so discard() must not close it again.
  stream_ = nullptr;
  if (write_failed || close_failed) {
    discard();
    throw CL_Error(std::strerror(error ? error : EIO));
  }
  finished_ = true;
}

void OutputFile::commit() {
  if (!finished_) finish();
  cl_platform::match_permissions(temp_path_, target_);
  if (!cl_platform::replace_file(temp_path_, target_)) {
    // Saved first, since the cleanup in discard() may overwrite errno.
    const int error = errno;
    discard();
    throw CL_Error(std::strerror(error ? error : EIO));
  }
  // With the path forgotten, a later discard() has nothing to remove.
  temp_path_.clear();
  finished_ = false;
  committed_ = true;
}

void OutputFile::discard() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_path_.empty()) {
    cl_platform::remove_file(temp_path_);
    temp_path_.clear();
  }
  finished_ = false;
}

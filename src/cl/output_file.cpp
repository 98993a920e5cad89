#include "cl/output_file.h"

#include <cerrno>
#include <cstring>

#include "cl/error.h"
#include "cl/platform.h"
#include "cl/string_help.h"

bool replaced_path(const std::string& target, std::string& replaced) {
  // A link is written through, so that it stays a link, and the temporary
  // file goes beside the file it names: the rename never crosses file
  // systems.
  if (!cl_platform::resolve_links(target, replaced)) return false;
  // Something else at the end (a device, a pipe) is not replaced through a
  // link: the name itself is, as when it is no link.
  if (replaced != target && cl_platform::file_kind(replaced) == cl_platform::FileKind::kOther) {
    replaced = target;
  }
  return true;
}

namespace {

// The refusals open() makes before it creates anything; kind is what is
// in the place of real_target, which gets target's links followed.
bool may_replace_as(const std::string& target, std::string& real_target,
                    cl_platform::FileKind& kind) {
  if (!replaced_path(target, real_target)) return false;
  kind = cl_platform::file_kind(real_target);
  if (kind == cl_platform::FileKind::kDirectory) {
    errno = EISDIR;
    return false;
  }
  // Replacing must not get round a file the user has made read-only. Only
  // the permission is asked for: opening the file to find out would
  // block on a pipe, or need read access too.
  return kind == cl_platform::FileKind::kMissing || cl_platform::may_write(real_target);
}

}  // namespace

bool may_replace(const std::string& target) {
  std::string real_target;
  cl_platform::FileKind kind = cl_platform::FileKind::kMissing;
  if (!may_replace_as(target, real_target, kind)) return false;
  // "dir/." names the directory with its links followed, as making a file
  // in it would.
  if (cl_platform::file_kind(directory_part(real_target) + ".") !=
      cl_platform::FileKind::kDirectory) {
    errno = ENOENT;
    return false;
  }
  return true;
}

bool OutputFile::open() {
  discard();
  committed_ = false;
  finished_ = false;
  cl_platform::FileKind kind = cl_platform::FileKind::kMissing;
  if (!may_replace_as(target_, real_target_, kind)) return false;
  replacing_ = kind == cl_platform::FileKind::kRegular;
  stream_ = cl_platform::create_temp_beside(real_target_, temp_);
  if (stream_) return true;
  // A missing directory is reported as the writers always have; any other
  // refusal is the directory's, and says so.
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR || error == EINTR) return false;
  const std::string dir = directory_part(real_target_);
  throw CL_Error("Cannot make a temporary file in " + (dir.empty() ? std::string("./") : dir) +
                 ": " + std::strerror(error));
}

void OutputFile::finish() {
  if (!stream_) throw CL_Error("No file open to write " + target_);
  errno = 0;
  bool write_failed = std::fflush(stream_) != 0 || std::ferror(stream_) != 0;
  // Some file systems write a renamed file's data long after the rename,
  // so a power cut could leave the name with neither the old bytes nor the
  // new. Where an old file is at stake, the new one is on disk first.
  if (!write_failed && replacing_) write_failed = !cl_platform::sync_file(stream_);
  int error = errno;
  errno = 0;
  const bool close_failed = std::fclose(stream_) != 0;
  if (!write_failed && close_failed) error = errno;
  stream_ = nullptr;
  if (write_failed || close_failed) {
    discard();
    throw CL_Error(std::strerror(error ? error : EIO));
  }
  finished_ = true;
}

void OutputFile::commit() {
  if (!finished_) finish();
  cl_platform::match_permissions(temp_, real_target_);
  if (!cl_platform::commit_temp(temp_, real_target_)) {
    const int error = errno;
    discard();
    throw CL_Error(std::strerror(error ? error : EIO));
  }
  finished_ = false;
  committed_ = true;
}

void OutputFile::discard() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  cl_platform::discard_temp(temp_);
  finished_ = false;
}

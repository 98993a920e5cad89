#include "cl/output_file.h"

#include <cerrno>
#include <cstring>

#include "cl/error.h"
#include "cl/platform.h"
#include "cl/string_help.h"
#include "cl/temp_files.h"

bool replaced_path(const std::string& target, std::string& replaced) {
  // A link is written through, so that it stays a link, and the temporary
  // file goes beside the file it names: the rename never crosses file
  // systems.
  if (!cl_platform::resolve_links(target, replaced)) return false;
  if (replaced == target) return true;
  // Something else at the end (a device, a pipe) is not replaced through a
  // link: the name itself is, as when it is no link. So is a link whose
  // text leads elsewhere than the system goes: writing beside the text's
  // end would write where the link does not point.
  const cl_platform::FileKind kind = cl_platform::file_kind(replaced);
  const std::string reached = cl_platform::file_identity(target, true);
  const bool reaches_a_file = reached.compare(0, 5, "file ") == 0;
  if (kind == cl_platform::FileKind::kSpecial || kind == cl_platform::FileKind::kLink ||
      (reaches_a_file && reached != cl_platform::file_identity(replaced, false))) {
    replaced = target;
  }
  return true;
}

namespace {

std::string shown_directory(const std::string& dir) { return dir.empty() ? "./" : dir; }

}  // namespace

void check_never_replaced(const std::string& target) {
  std::string real_target;
  if (!replaced_path(target, real_target)) return;  // a loop: may_replace reports it
  if (is_temp_name(file_name_part(target)) || is_temp_name(file_name_part(real_target))) {
    throw CL_Error(
        "Not written, as a later run would remove it as a killed run's temporary file: " + target);
  }
  // A device or a pipe is the system's, or another program's, to keep.
  if (cl_platform::file_kind(real_target) == cl_platform::FileKind::kSpecial) {
    throw CL_Error("Not a regular file, so not replaced: " + target);
  }
}

namespace {

// may_replace, which also hands back the path replaced (target's links
// followed) and what is there now.
bool check_place(const std::string& target, std::string& real_target, cl_platform::FileKind& kind) {
  check_never_replaced(target);
  if (!replaced_path(target, real_target)) return false;
  kind = cl_platform::file_kind(real_target);
  if (kind == cl_platform::FileKind::kDirectory) {
    errno = EISDIR;
    return false;
  }
  // Only the permission is asked for: opening the file to find out would
  // block on a pipe, or need read access too. A link that is replaced
  // itself needs none on what it names.
  if (kind == cl_platform::FileKind::kRegular && !cl_platform::may_write(real_target)) {
    return false;
  }
  const std::string dir = directory_part(real_target);
  const int error = cl_platform::place_error(dir, file_name_part(real_target));
  switch (error) {
    case 0:
      return true;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      errno = error;
      return false;
    case EPERM:
      throw CL_Error("Cannot replace " + real_target +
                         ", another user's file in the sticky directory " + shown_directory(dir) +
                         ": " + std::strerror(error),
                     failure_kind_of_errno(error));
    default:
      throw CL_Error(
          "Cannot make a temporary file in " + shown_directory(dir) + ": " + std::strerror(error),
          failure_kind_of_errno(error));
  }
}

}  // namespace

bool may_replace(const std::string& target) {
  std::string real_target;
  cl_platform::FileKind kind = cl_platform::FileKind::kMissing;
  return check_place(target, real_target, kind);
}

bool OutputFile::open() {
  discard();
  committed_ = false;
  finished_ = false;
  write_error_ = 0;
  cl_platform::FileKind kind = cl_platform::FileKind::kMissing;
  if (!check_place(target_, real_target_, kind)) return false;
  replacing_ = kind == cl_platform::FileKind::kRegular;
  stream_ = cl_platform::create_temp_beside(real_target_, temp_);
  if (stream_) return true;
  // A missing directory is reported as the writers always have; any other
  // refusal is the directory's, and says so.
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR || error == EINTR) return false;
  throw CL_Error("Cannot make a temporary file in " +
                     shown_directory(directory_part(real_target_)) + ": " + std::strerror(error),
                 failure_kind_of_errno(error));
}

void OutputFile::write(const void* data, size_t size) {
  if (!stream_ || size == 0) return;
  errno = 0;
  if (std::fwrite(data, 1, size, stream_) != size && write_error_ == 0) {
    write_error_ = errno ? errno : EIO;
  }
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
  if (write_error_ != 0) error = write_error_;
  if (write_failed || close_failed || write_error_ != 0) {
    discard();
    if (!error) error = EIO;
    throw CL_Error(std::strerror(error), failure_kind_of_errno(error));
  }
  finished_ = true;
}

void OutputFile::commit() {
  if (!finished_) finish();
  cl_platform::match_permissions(temp_, real_target_);
  if (!cl_platform::commit_temp(temp_, real_target_)) {
    const int error = errno ? errno : EIO;
    discard();
    throw CL_Error(std::strerror(error), failure_kind_of_errno(error));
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

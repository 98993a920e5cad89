// Win32 side of the platform interface.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "cl/platform.h"
#include "cl/wildcard.h"

namespace cl_platform {

namespace {

// Closes a find handle on every way out of the listing.
class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;

  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Windows compares file names without regard to letter case; folding both
// sides the same way makes our matcher agree with it.
std::string folded(std::string text) {
  if (!text.empty()) CharUpperBuffA(&text[0], static_cast<DWORD>(text.size()));
  return text;
}

// The callers report failures through errno and strerror, as on POSIX.
int errno_from(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

void debugger_output(const std::string& text) { OutputDebugStringA(text.c_str()); }

bool current_directory(std::string& out) {
  // The first call gives the size including the terminator; the second the
  // length without it. The directory can change in between, hence the check.
  const DWORD needed = GetCurrentDirectoryA(0, nullptr);
  if (needed == 0) return false;
  std::string buffer(needed, '\0');
  const DWORD length = GetCurrentDirectoryA(needed, &buffer[0]);
  if (length == 0 || length >= needed) return false;
  buffer.resize(length);
  out = buffer;
  return true;
}

std::vector<DirectoryEntry> list_directory(const std::string& dir, const std::string& pattern) {
  std::vector<DirectoryEntry> entries;
  std::string search = dir;
  if (!search.empty() && search.back() != '/' && search.back() != '\\') search += '/';
  search += pattern;

  WIN32_FIND_DATAA data;
  const FindHandle find(FindFirstFileA(search.c_str(), &data));
  if (find.get() == INVALID_HANDLE_VALUE) return entries;

  // FindFirstFileA also matches a name's short 8.3 alias, so "*1*" would
  // find "LongName.png" through "LONGNA~1.PNG". Matching the long name again
  // keeps the result the same as elsewhere, letter case apart.
  const std::string folded_pattern = folded(pattern);
  do {
    const std::string name = data.cFileName;
    if (!wildcard_match(folded_pattern, folded(name))) continue;
    DirectoryEntry entry;
    entry.name = name;
    entry.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entries.push_back(std::move(entry));
  } while (FindNextFileA(find.get(), &data));

  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

std::FILE* create_temp_beside(const std::string& target, std::string& temp_path) {
  // Exclusive creation makes the name ours; a name left over from another
  // run is skipped.
  const std::string stem = target + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = stem + std::to_string(attempt);
    int fd = -1;
    const errno_t error = _sopen_s(&fd, candidate.c_str(),
                                   _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO,
                                   _S_IREAD | _S_IWRITE);
    if (error == EEXIST) continue;
    if (error != 0) {
      errno = error;
      return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (!stream) {
      const int saved = errno;
      _close(fd);
      DeleteFileA(candidate.c_str());
      errno = saved;
      return nullptr;
    }
    temp_path = candidate;
    return stream;
  }
  errno = EEXIST;
  return nullptr;
}

// A new file gets the directory's inherited access rights, which is what a
// plain new file named target would get too; nothing to copy.
void match_permissions(const std::string&, const std::string&) {}

bool replace_file(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = errno_from(GetLastError());
  return false;
}

void remove_file(const std::string& path) { DeleteFileA(path.c_str()); }

}  // namespace cl_platform

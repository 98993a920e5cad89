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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cl/platform.h"
#include "cl/temp_files.h"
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

bool regular_file_size(std::FILE* file, uint64_t& size) {
  struct _stat64 st {};
  if (_fstat64(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  size = static_cast<uint64_t>(st.st_size);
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

namespace {

void delete_path(const char* path) { DeleteFileA(path); }

void wait_a_millisecond() { Sleep(1); }

// Runs on a thread of its own, which the system starts for the event; the
// next handler, the default one, then ends the process as usual for it.
BOOL WINAPI remove_temps_on_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    temp_registry::remove_all(delete_path, wait_a_millisecond);
  }
  return FALSE;
}

extern "C" void remove_temps_at_exit() {
  temp_registry::remove_all(delete_path, wait_a_millisecond);
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// There is no file-size signal to ignore here.
void install_signal_handlers() {
  SetConsoleCtrlHandler(remove_temps_on_event, TRUE);
  std::atexit(remove_temps_at_exit);
}

// Links are not followed here: the name is replaced as it is.
bool resolve_links(const std::string& path, std::string& resolved) {
  resolved = path;
  return true;
}

FileKind file_kind(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  return FileKind::kRegular;
}

bool may_write(const std::string& path) { return _access(path.c_str(), 2) == 0; }

std::FILE* create_temp_beside(const std::string& target, std::string& temp_path, int& slot) {
  const std::string dir = directory_of(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = dir + new_temp_name();
    // The console handler runs on a thread of its own and never
    // interrupts this one, so no signal needs to be held off here.
    if (!temp_registry::begin_creating()) {
      errno = EINTR;
      return nullptr;
    }
    const int claimed = temp_registry::add(candidate.c_str());
    if (claimed < 0) {
      temp_registry::end_creating();
      errno = EMFILE;
      return nullptr;
    }
    // Shared for deletion, so that the console handler can remove the file
    // while it is still open. Exclusive creation makes the name ours.
    const HANDLE handle =
        CreateFileA(candidate.c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (handle == INVALID_HANDLE_VALUE) {
      temp_registry::forget(claimed);
      temp_registry::end_creating();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      errno = errno_from(error);
      return nullptr;
    }
    temp_registry::end_creating();
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!stream) {
      const int saved = errno;
      if (fd < 0) {
        CloseHandle(handle);
      } else {
        _close(fd);
      }
      DeleteFileA(candidate.c_str());
      temp_registry::forget(claimed);
      errno = saved;
      return nullptr;
    }
    temp_path = candidate;
    slot = claimed;
    return stream;
  }
  errno = EEXIST;
  return nullptr;
}

void forget_temp(int slot) { temp_registry::forget(slot); }

bool sync_file(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle)) return true;
  errno = errno_from(GetLastError());
  return false;
}

// A new file gets the directory's inherited access rights, which is what a
// plain new file named target would get too, and its owner is the user
// running the program, as with any file written; nothing to copy.
void match_permissions(const std::string&, const std::string&) {}

bool replace_file(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  errno = errno_from(GetLastError());
  return false;
}

void remove_file(const std::string& path) { DeleteFileA(path.c_str()); }

std::string path_key(const std::string& path) {
  std::string key = folded(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

unsigned long long physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

}  // namespace cl_platform

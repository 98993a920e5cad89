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
#include <utility>
#include <vector>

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

// Text of the A entry points is in the active code page, which the
// embedded manifest makes UTF-8; the W entry points take UTF-16.
std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), size, &wide[0], length);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, &text[0], length, nullptr, nullptr);
  }
  return text;
}

// Windows compares file names without regard to letter case, by upper-case
// form, for every script and not only for ASCII. Folding both sides the same
// way makes our matcher agree with it.
std::wstring folded(const std::string& text) {
  std::wstring wide = widen(text);
  if (!wide.empty()) CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
  return wide;
}

// The A entry points convert a path through a buffer of MAX_PATH
// characters, so a longer one fails there with error 206 even where the file
// system holds it; then a temporary file that the C library could create
// could be neither renamed nor deleted. Every file operation of this file
// therefore goes to a W entry point, and a path that would reach that limit
// (a directory's is 12 characters shorter) takes the extended form
// \\?\C:\... or \\?\UNC\server\..., which has none. The full path is made
// first, since the extended form is taken literally: no '/', no "..".
std::wstring file_path(const std::string& path) {
  const std::wstring wide = widen(path);
  // A short relative path can still be long once joined to the working
  // directory, and that full length is what counts.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed < MAX_PATH - 12) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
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
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

}  // namespace

void start_up() {
  // The library layer's Windows side keeps nothing under the module (no
  // window class, no resource loaded at run time), so the handle is taken
  // as start-up asks and not kept.
  static_cast<void>(GetModuleHandleA(nullptr));
}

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

  // The listing takes every entry and our matcher picks from them. The
  // system's own matching differs from '*' and '?' as they are meant: it
  // also matches a name's short 8.3 alias ("*1*" finds "LongName.png"
  // through "LONGNA~1.PNG"), a '?' before a '.' may match nothing, and Wine
  // does not find "Bi.png" for "B*????*".
  WIN32_FIND_DATAA data;
  const FindHandle find(FindFirstFileA((search + "*").c_str(), &data));
  if (find.get() == INVALID_HANDLE_VALUE) return entries;

  const std::string folded_pattern = narrow(folded(pattern));
  std::vector<std::pair<std::wstring, DirectoryEntry>> keyed;
  do {
    const std::string name = data.cFileName;
    std::wstring key = folded(name);
    if (!wildcard_match(folded_pattern, narrow(key))) continue;
    DirectoryEntry entry;
    entry.name = name;
    entry.is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    keyed.emplace_back(std::move(key), std::move(entry));
  } while (FindNextFileA(find.get(), &data));

  // NTFS returns names in the order of their upper-case form, FAT in the
  // order they were made, a network share or Wine in whatever order the
  // server has. Sorting the way NTFS does, letter case ignored, makes the
  // console output, and which of two names that clash is written last, the
  // same on every file system. Names that differ only in case (possible on
  // a case-sensitive share) go in byte order.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  for (auto& item : keyed) entries.push_back(std::move(item.second));
  return entries;
}

namespace {

// The console handler runs on a thread of its own, not in a signal, so it
// may do what remove_file does.
void delete_path(const char* path) { remove_file(path); }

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
  const DWORD attributes = GetFileAttributesW(file_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  return FileKind::kRegular;
}

// Windows' own "do not overwrite" is the read-only attribute, and it binds
// administrators too (as root, Wine would not refuse such a file: its
// attribute comes from the mode bits, which root passes).
bool may_write(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(file_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    errno = errno_from(GetLastError());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

namespace {

// Shared for deletion, so that the console handler can remove the file
// while it is still open. Exclusive creation makes the name ours.
std::FILE* create_exclusively(const std::string& path, bool& exists) {
  const HANDLE handle = CreateFileW(file_path(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    errno = errno_from(error);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (!stream) {
    const int saved = errno;
    if (fd < 0) {
      CloseHandle(handle);
    } else {
      _close(fd);
    }
    remove_file(path);
    errno = saved;
  }
  return stream;
}

}  // namespace

// The console handler runs on a thread of its own and never interrupts
// this one, so no signal needs to be held off here.
std::FILE* create_temp_beside(const std::string& target, std::string& temp_path, int& slot) {
  return create_temp_in(directory_of(target), create_exclusively, temp_path, slot);
}

void forget_temp(int slot) { temp_registry::forget(slot); }

bool sync_file(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle)) return true;
  errno = errno_from(GetLastError());
  return false;
}

// A new file gets the directory's inherited access rights, which is what a
// plain new file named target would get too. What a replaced file had of its
// own are its attributes: the new one keeps them.
void match_permissions(const std::string& temp_path, const std::string& target) {
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = GetFileAttributesW(file_path(target).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
  if ((attributes & kept) == 0) return;
  const std::wstring temp = file_path(temp_path);
  const DWORD current = GetFileAttributesW(temp.c_str());
  if (current == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(temp.c_str(), (current & ~kept) | (attributes & kept));
}

bool replace_file(const std::string& from, const std::string& to) {
  if (MoveFileExW(file_path(from).c_str(), file_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  errno = errno_from(GetLastError());
  return false;
}

void remove_file(const std::string& path) {
  const std::wstring wide = file_path(path);
  if (DeleteFileW(wide.c_str())) return;
  // A temporary file may already carry the read-only attribute of the file
  // it was to replace, and that stops DeleteFile.
  if (GetLastError() == ERROR_ACCESS_DENIED &&
      SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL)) {
    DeleteFileW(wide.c_str());
  }
}

std::string path_key(const std::string& path) {
  std::string key = narrow(folded(path));
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

unsigned long long physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

}  // namespace cl_platform

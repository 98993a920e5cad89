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
#include <thread>
#include <utility>
#include <vector>

#include "cl/platform.h"
#include "cl/string_help.h"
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
// A name inside a structure (a rename through a handle) takes the NT form
// \??\C:\... of any length, which is the same with another prefix.
std::wstring prefixed_path(const std::string& path, bool always, const wchar_t* prefix) {
  const std::wstring wide = widen(path);
  // A short relative path can still be long once joined to the working
  // directory, and that full length is what counts.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0 || (!always && needed < MAX_PATH - 12)) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  // Already extended or a device's: the NT form has the one prefix for both.
  if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) {
    return always ? prefix + full.substr(4) : full;
  }
  if (full.compare(0, 2, L"\\\\") == 0) return prefix + (L"UNC\\" + full.substr(2));
  return prefix + full;
}

std::wstring file_path(const std::string& path) { return prefixed_path(path, false, L"\\\\?\\"); }

std::wstring nt_path(const std::string& path) { return prefixed_path(path, true, L"\\??\\"); }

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
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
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

OpenResult open_regular_file(const std::string& path, std::FILE*& file, uint64_t& size) {
  file = nullptr;
  // Opening never waits, not even for a pipe or the console; reading
  // might, so the opened file is examined first.
  const HANDLE handle = CreateFileW(file_path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_from(GetLastError());
    return OpenResult::kCannotOpen;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return OpenResult::kNotRegular;
  }
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    const int error =
        info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? EISDIR : errno_from(GetLastError());
    CloseHandle(handle);
    errno = error;
    return OpenResult::kCannotOpen;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return OpenResult::kCannotOpen;
  }
  file = _fdopen(fd, "rb");
  if (!file) {
    const int error = errno;
    _close(fd);
    errno = error;
    return OpenResult::kCannotOpen;
  }
  size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return OpenResult::kOpened;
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

// --- temporary files ---------------------------------------------------------

// A temporary file's lock is the handle it was created with, which shares
// no deletion: while it is open, no other run can delete or rename the
// file, and taking it for debris fails. So every step of its own runs
// through that handle: the attributes, the rename, the deletion, and the
// console handler's clean-up. The stream writes through a duplicate.

HANDLE handle_of(intptr_t lock) { return reinterpret_cast<HANDLE>(lock); }

// A file carrying the read-only attribute (the one it is to keep from its
// target) cannot be deleted until the attribute goes.
void delete_through(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

void delete_by_name(const std::string& path) {
  const std::wstring wide = file_path(path);
  if (DeleteFileW(wide.c_str())) return;
  if (GetLastError() == ERROR_ACCESS_DENIED &&
      SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL)) {
    DeleteFileW(wide.c_str());
  }
}

// Exclusive creation makes the name ours; the share mode locks it at once.
std::FILE* create_locked(const std::string& path, intptr_t& lock, bool& retry) {
  const HANDLE handle = CreateFileW(file_path(path).c_str(), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    retry = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    errno = errno_from(error);
    return nullptr;
  }
  HANDLE duplicate = INVALID_HANDLE_VALUE;
  const int fd = DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0,
                                 FALSE, DUPLICATE_SAME_ACCESS)
                     ? _open_osfhandle(reinterpret_cast<intptr_t>(duplicate), _O_WRONLY | _O_BINARY)
                     : -1;
  std::FILE* stream = fd < 0 ? nullptr : _fdopen(fd, "wb");
  if (!stream) {
    const int saved = errno ? errno : EIO;
    if (fd >= 0) {
      _close(fd);
    } else if (duplicate != INVALID_HANDLE_VALUE) {
      CloseHandle(duplicate);
    }
    delete_through(handle);
    CloseHandle(handle);
    errno = saved;
    return nullptr;
  }
  lock = reinterpret_cast<intptr_t>(handle);
  return stream;
}

bool rename_locked(const TempFile& temp, const std::string& target) {
  const std::wstring name = nt_path(target);
  const size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  FILE_RENAME_INFO* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::copy(name.begin(), name.end(), info->FileName);
  info->FileName[name.size()] = L'\0';
  if (SetFileInformationByHandle(handle_of(temp.lock), FileRenameInfo, info,
                                 static_cast<DWORD>(buffer.size()))) {
    return true;
  }
  errno = errno_from(GetLastError());
  return false;
}

// The console handler runs on a thread of its own, not in a signal, so it
// may do all of this.
void remove_registered(const char* path, intptr_t lock) {
  if (lock != kNoLock) {
    delete_through(handle_of(lock));
  } else {
    delete_by_name(path);
  }
}

void close_lock(intptr_t lock) {
  if (lock != kNoLock) CloseHandle(handle_of(lock));
}

void wait_a_millisecond() { Sleep(1); }

const TempFileOps kTempFileOps = {create_locked, rename_locked, remove_registered, close_lock,
                                  wait_a_millisecond};

// Runs on a thread of its own, which the system starts for the event; the
// next handler, the default one, then ends the process as usual for it,
// which closes the handles and so deletes the files.
BOOL WINAPI remove_temps_on_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    temp_registry::remove_all(kTempFileOps);
  }
  return FALSE;
}

}  // namespace

// There is no file-size signal to ignore here, and no other signal that
// the console's events do not cover.
void install_signal_handlers() {
  SetConsoleCtrlHandler(remove_temps_on_event, TRUE);
  temp_registry::remove_all_at_exit(kTempFileOps);
}

// Links are not followed here: the name is replaced as it is.
bool resolve_links(const std::string& path, std::string& resolved) {
  resolved = path;
  return true;
}

bool resolved_directory(const std::string&, std::string&) { return false; }

FileKind file_kind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(file_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::kMissing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::kDirectory;
  return FileKind::kRegular;
}

// A file system's folder permissions are lists that only making the
// file shows, and there is no sticky bit; a missing folder is reported as
// making the file there would report it.
int place_error(const std::string& dir, const std::string&) {
  const DWORD attributes = GetFileAttributesW(file_path(dir + ".").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return ENOENT;
  }
  return 0;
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

// The console handler runs on a thread of its own and never interrupts
// this one, so no signal needs to be held off here.
std::FILE* create_temp_beside(const std::string& target, TempFile& temp) {
  return create_temp_in(directory_part(target), kTempFileOps, temp);
}

bool commit_temp(TempFile& temp, const std::string& target) {
  return ::commit_temp(temp, target, kTempFileOps);
}

void discard_temp(TempFile& temp) { ::discard_temp(temp, kTempFileOps); }

// A live run's file cannot be opened for deletion without sharing, since
// its handle shares none; a killed run's can.
void remove_debris(const std::string& dir) {
  const std::string prefix =
      dir.empty() || dir.back() == '/' || dir.back() == '\\' ? dir : dir + "/";
  for (const DirectoryEntry& entry : list_directory(dir, "*")) {
    if (entry.is_directory || !is_temp_name(entry.name)) continue;
    const HANDLE handle =
        CreateFileW(file_path(prefix + entry.name).c_str(),
                    DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
      delete_through(handle);
    }
    CloseHandle(handle);
  }
}

bool sync_file(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle)) return true;
  errno = errno_from(GetLastError());
  return false;
}

// A new file gets the directory's inherited access rights, which is what a
// plain new file named target would get too. What a replaced file had of its
// own are its attributes: the new one keeps them.
void match_permissions(const TempFile& temp, const std::string& target) {
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = GetFileAttributesW(file_path(target).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;
  if ((attributes & kept) == 0) return;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_of(temp.lock), &info)) return;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = (info.dwFileAttributes & ~kept) | (attributes & kept);
  SetFileInformationByHandle(handle_of(temp.lock), FileBasicInfo, &basic, sizeof basic);
}

std::string path_key(const std::string& path) {
  std::string key = narrow(folded(path));
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

namespace {

// The identity of what path names, or false when it cannot be opened.
bool identity_of(const std::string& path, bool follow_links, std::string& identity) {
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle = CreateFileW(file_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return false;
  identity = std::to_string(info.dwVolumeSerialNumber) + ":" +
             std::to_string(uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow);
  return true;
}

}  // namespace

std::string file_identity(const std::string& path, bool follow_links) {
  std::string identity;
  if (identity_of(path, follow_links, identity)) return "file " + identity;
  const std::string dir = directory_part(path);
  if (identity_of(dir.empty() ? "." : dir, true, identity)) {
    return "new " + identity + "/" + narrow(folded(path.substr(dir.size())));
  }
  return "path " + path_key(path);
}

// Windows keeps no stacks of ended threads, and has no address-space
// limit to keep them from.
struct Thread::State {
  std::thread thread;
};

Thread::Thread(std::function<void()> body)
    : state_(std::make_unique<State>(State{std::thread(std::move(body))}).release(), &end) {}

void Thread::end(State* state) noexcept {
  const std::unique_ptr<State> owned(state);
  if (owned && owned->thread.joinable()) owned->thread.join();
}

unsigned long long physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

}  // namespace cl_platform

// The few operating-system services the program needs, behind one
// interface: platform_posix.cpp and platform_win32.cpp implement it side by
// side, and the build picks one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cl_platform {

// First thing the entry function calls. On Windows it takes the program's
// own module handle (GetModuleHandleA with no name), which the library
// layer is given at start-up; elsewhere a no-op.
void start_up();

// Hands a text to the debugger's output window where there is one
// (OutputDebugStringA on Windows); a no-op elsewhere.
void debugger_output(const std::string& text);

// The working directory, or false when it cannot be had.
bool current_directory(std::string& out);

// True when the open file is a regular file, whose size in bytes is then
// put in size; false for anything else (a pipe, a device, a directory) and
// when the file cannot be examined.
bool regular_file_size(std::FILE* file, uint64_t& size);

struct DirectoryEntry {
  std::string name;  // bare name, no directory part
  bool is_directory = false;
};

// Entries of dir (empty: the working directory) whose names match the
// wildcard pattern ('*' any run, '?' one character). A directory that cannot
// be listed yields no entries. Sorted by name, so that output is the same on
// every machine: in byte order, and on Windows, where letter case does not
// count in names, in the order of their upper-case form.
std::vector<DirectoryEntry> list_directory(const std::string& dir, const std::string& pattern);

// Sets the process up so that an output file is never left half written:
// a write past the file-size limit fails with an error (EFBIG) instead of
// ending the process, and SIGINT and SIGTERM first remove every temporary
// file still registered (see create_temp_beside), then end the process
// with the usual status for that signal. The same clean-up runs when the
// process ends through exit() with files still registered. Called once,
// at start-up.
void install_signal_handlers();

// The end of the chain of symbolic links that starts at path, which need
// not exist yet; path itself when it is no link. False, errno set, for a
// loop of links.
bool resolve_links(const std::string& path, std::string& resolved);

// What is at path, a last link not followed.
enum class FileKind { kMissing, kRegular, kDirectory, kOther };
FileKind file_kind(const std::string& path);

// Whether the process may write the existing file at path. Looks at the
// permissions only: nothing is opened, so a pipe cannot block the check.
// False with errno set when it may not.
bool may_write(const std::string& path);

// Creates a new, empty file in the directory of target, named by
// new_temp_name (cl/temp_files.h), open for binary writing, and registers
// it so that an interrupted run removes it; slot is what forget_temp
// needs. Returns null with errno set on failure (then nothing is
// registered).
std::FILE* create_temp_beside(const std::string& target, std::string& temp_path, int& slot);

// Takes the temporary file of a slot off the list of files an interrupted
// run removes, once it has been renamed or removed. Slot -1 is ignored.
void forget_temp(int slot);

// Pushes what was written to the stream (already flushed) down to the
// storage device, so that a rename over an older file cannot, after a power
// cut, leave neither file's contents. False with errno set on failure.
bool sync_file(std::FILE* stream);

// Gives the file at temp_path the permissions a plain new file named target
// would get; when target exists, its mode, and (where the process may give
// files away, as root) its owner and group; on Windows, its attributes.
// Best effort.
void match_permissions(const std::string& temp_path, const std::string& target);

// Renames from over to, replacing to. False with errno set on failure.
bool replace_file(const std::string& from, const std::string& to);

// Removes a file; errors are ignored.
void remove_file(const std::string& path);

// The form in which two paths name the same file exactly when the forms
// are equal, as far as the text shows: the path itself on POSIX; on
// Windows, where names ignore letter case, folded to one case with '\'
// as '/'.
std::string path_key(const std::string& path);

// The machine's physical memory in bytes, or 0 when it cannot be had.
unsigned long long physical_memory();

}  // namespace cl_platform

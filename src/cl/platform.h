// The few operating-system services the program needs, behind one
// interface: platform_posix.cpp and platform_win32.cpp implement it side by
// side, and the build picks one.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cl_platform {

// Hands a text to the debugger's output window where there is one
// (OutputDebugStringA on Windows); a no-op elsewhere.
void debugger_output(const std::string& text);

// The working directory, or false when it cannot be had.
bool current_directory(std::string& out);

struct DirectoryEntry {
  std::string name;  // bare name, no directory part
  bool is_directory = false;
};

// Entries of dir (empty: the working directory) whose names match the
// wildcard pattern ('*' any run, '?' one character). A directory that cannot
// be listed yields no entries. Sorted by name in byte order, so that output
// is the same on every machine.
std::vector<DirectoryEntry> list_directory(const std::string& dir, const std::string& pattern);

// Creates a new, empty file in the directory of target, under a unique
// name, open for binary writing. Returns null with errno set on failure.
std::FILE* create_temp_beside(const std::string& target, std::string& temp_path);

// Gives the file at temp_path the permissions a plain new file named target
// would get (or target's own, when it exists). Best effort.
void match_permissions(const std::string& temp_path, const std::string& target);

// Renames from over to, replacing to. False with errno set on failure.
bool replace_file(const std::string& from, const std::string& to);

// Removes a file; errors are ignored.
void remove_file(const std::string& path);

}  // namespace cl_platform

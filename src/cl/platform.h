// The few operating-system services the program needs, behind one
// interface: platform_posix.cpp and platform_win32.cpp implement it side by
// side, and the build picks one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cl/temp_files.h"

namespace cl_platform {

// First thing the entry function calls. On Windows it takes the program's
// own module handle (GetModuleHandleA with no name), which the library
// layer is given at start-up. With the GNU C library it keeps every
// thread's allocations in the one heap of the main thread: a heap of a
// thread's own would hold 64 MiB of address space for the rest of the
// process, which under an address-space limit (ulimit -v) a run that went
// on alone would then lack.
void start_up();

// A thread that runs one function, joined by join() or when it goes. On
// POSIX its stack is mapped here and unmapped once the thread is joined:
// the C library would keep the stacks of its own ended threads for reuse
// (up to 40 MiB with the GNU C library), also out of reach of a run that
// went on alone. Raises std::system_error when the thread cannot be
// started.
class Thread {
 public:
  explicit Thread(std::function<void()> body);

  // Each joins the thread it held, as letting go of the state does.
  ~Thread() = default;
  Thread(Thread&& other) noexcept = default;
  Thread& operator=(Thread&& other) noexcept = default;
  void join() { state_.reset(); }

  struct State;  // the platform's

 private:
  // Joins the thread, if it was started, and frees its state: the
  // platform's, and the only way a state goes.
  static void end(State* state) noexcept;

  std::unique_ptr<State, void (*)(State*)> state_{nullptr, &Thread::end};
};

// Hands a text to the debugger's output window where there is one
// (OutputDebugStringA on Windows); a no-op elsewhere.
void debugger_output(const std::string& text);

// The working directory, or false when it cannot be had.
bool current_directory(std::string& out);

// How open_regular_file went.
enum class OpenResult { kOpened, kCannotOpen, kNotRegular };

// Opens path for binary reading, links followed, but only when it is a
// regular file; its size is then put in size. Never blocks: the file is
// opened without waiting for a writer or a device, and the opened file is
// examined, so nothing can be swapped in between a check and the open. A
// directory counts as a file that cannot be opened. kCannotOpen comes with
// errno set.
OpenResult open_regular_file(const std::string& path, std::FILE*& file, uint64_t& size);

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
// ending the process, and every signal whose default action ends the
// process (HUP, INT, QUIT, TERM, PIPE, ALRM, USR1, USR2, PROF, VTALRM,
// XCPU) first removes every temporary file still registered, then ends
// the process as that signal does; one that was ignored at start stays
// ignored. The same clean-up runs when the process ends through exit()
// with files still registered. On Windows, the console's Ctrl-C, Break
// and close events do the same. Called once, at start-up.
void install_signal_handlers();

// The end of the chain of symbolic links that starts at path, which need
// not exist yet; path itself when it is no link. False, errno set, for a
// loop of links.
bool resolve_links(const std::string& path, std::string& resolved);

// The directory dir (empty: the working directory) as the system reaches
// it when it opens a path in it: absolute, with every link, "." and ".."
// resolved in turn, so that "link/.." is the directory above the link's
// end. False when it cannot be had (dir missing), and on Windows, where
// ".." takes back the name before it in the text before any link is
// followed, so that the text already names what the system reaches.
bool resolved_directory(const std::string& dir, std::string& out);

// What is at path, a last link not followed: a device, a pipe or a
// socket is special.
enum class FileKind { kMissing, kRegular, kDirectory, kLink, kSpecial };
FileKind file_kind(const std::string& path);

// Whether the process may write the existing file at path. Looks at the
// permissions only: nothing is opened, so a pipe cannot block the check.
// False with errno set when it may not.
bool may_write(const std::string& path);

// What stands in the way of making a file in dir (empty: the working
// directory) and renaming it to name there, as far as can be known
// without creating anything, in the order the system meets it: 0 for
// nothing; ENOENT or ENOTDIR when dir is missing or no directory; EACCES
// or EROFS when dir takes no new file; ENAMETOOLONG when name is longer
// than dir's file system allows; EPERM when dir is sticky and its file
// of that name is another user's, whom neither the directory nor the
// file belongs to (only root may then replace it). Windows shows only a
// missing directory this way: its permissions show when the file is made.
int place_error(const std::string& dir, const std::string& name);

// Creates a new, empty temporary file (cl/temp_files.h) in the directory
// of target, locked and open for binary writing, and registers it so that
// an interrupted run removes it. Returns null with errno set on failure
// (then temp is left empty).
std::FILE* create_temp_beside(const std::string& target, TempFile& temp);

// Renames temp over target, in its directory, replacing it; then temp is
// empty. False with errno set on failure (then temp is as it was).
bool commit_temp(TempFile& temp, const std::string& target);

// Removes temp and lets go of it; an empty TempFile is left as it is.
void discard_temp(TempFile& temp);

// Removes from dir (empty: the working directory) every file of the
// temporary form that no live run holds locked: the debris of runs that
// were killed. What cannot be examined, and what is not a regular file, is
// left alone.
void remove_debris(const std::string& dir);

// Pushes what was written to the stream (already flushed) down to the
// storage device, so that a rename over an older file cannot, after a power
// cut, leave neither file's contents. False with errno set on failure.
bool sync_file(std::FILE* stream);

// Gives temp the permissions a plain new file named target would get;
// when target exists, its mode, and (where the process may give files
// away, as root) its owner and group; on Windows, its attributes. Best
// effort.
void match_permissions(const TempFile& temp, const std::string& target);

// The form in which two paths name the same file exactly when the forms
// are equal, as far as the text shows: the path itself on POSIX; on
// Windows, where names ignore letter case, folded to one case with '\'
// as '/'.
std::string path_key(const std::string& path);

// The form in which two paths name the same file exactly when the forms
// are equal, a link in the last part followed or not: an existing file by its
// device and inode (on Windows its volume's serial number and its file
// index); a file yet to be made by its directory's identity and its name
// (on Windows with letter case ignored), so that every spelling of the
// directory, links to it included, gives one form; and where the
// directory cannot be found either, by path_key.
std::string file_identity(const std::string& path, bool follow_links);

// The machine's physical memory in bytes, or 0 when it cannot be had.
unsigned long long physical_memory();

}  // namespace cl_platform

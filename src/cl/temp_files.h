// Temporary files, on every platform: the one form of their names, the
// list of those being written, and the order of the steps that make one,
// put it in place and drop it. The steps themselves (the system calls) are
// the platform's, handed in as TempFileOps.
//
// The list is for the one caller that must remove files without their
// owners' help: a handler that ends the process on a signal (or a console
// event on Windows), or exit() called while other threads still hold
// files. That caller can reach nothing but global state, which is why this
// list is global.
//
// Every operation is thread-safe. remove_all is also async-signal-safe:
// the list is a fixed table of slots, each claimed and given back with
// atomic operations, and a path's storage is freed only by the owner
// that wins its slot back, so the handler never reads freed memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Whether a bare file name has the form of our temporary files:
// ".trellisan-", 8 letters or digits, ".tmp". The form is short and fixed,
// so that it fits beside any name that fits, and no file of this form is
// ever taken as an input.
bool is_temp_name(const std::string& name);

// A new name of that form, random enough that threads and concurrent runs
// rarely pick the same; exclusive creation settles the rare clash.
std::string new_temp_name();

// No lock: the value of TempFile::lock when none is held.
constexpr intptr_t kNoLock = -1;

// One temporary file of this run: its path, its slot on the list, and the
// lock that tells other runs it is live (an open descriptor holding an
// advisory lock on POSIX, a handle that shares no deletion on Windows).
// The lock is held from creation until the file is renamed or removed.
struct TempFile {
  std::string path;
  int slot = -1;
  intptr_t lock = kNoLock;
};

// What a platform does for each step.
struct TempFileOps {
  // Creates path only if no file has that name, locks it and opens it for
  // binary writing; the stream does not own the lock. On failure returns
  // null with errno set and nothing left behind; retry says whether
  // another name is worth trying (the name was taken, or another run took
  // the new file for debris before it was locked).
  std::FILE* (*create)(const std::string& path, intptr_t& lock, bool& retry);
  // Renames the locked file over target. False with errno set on failure.
  bool (*rename)(const TempFile& temp, const std::string& target);
  // Removes a file of the list; lock may be kNoLock. Called from the
  // signal handler too, so it must be async-signal-safe there.
  void (*remove)(const char* path, intptr_t lock);
  // Lets go of a lock.
  void (*unlock)(intptr_t lock);
  // Waits a moment, for creations under way when the clean-up starts.
  void (*wait_a_little)();
};

// Makes a new, empty, locked temporary file in dir (empty, or ending in a
// separator) under a name from new_temp_name, and registers it. Returns
// null with errno set on failure, and then nothing is registered. The
// caller keeps the clean-up signals blocked throughout.
std::FILE* create_temp_in(const std::string& dir, const TempFileOps& ops, TempFile& temp);

// Renames temp over target, unregisters it and lets go of its lock. It is
// taken off the list before the rename, so that a clean-up never removes
// the file once it has become target. False with errno set on failure
// (EINTR once the clean-up has begun); temp then stays as it was. The
// caller keeps the clean-up signals blocked throughout.
bool commit_temp(TempFile& temp, const std::string& target, const TempFileOps& ops);

// Removes temp, unregisters it and lets go of its lock; an empty TempFile
// is left as it is. Once the clean-up has begun, the file is left to it.
void discard_temp(TempFile& temp, const TempFileOps& ops);

namespace temp_registry {

// Makes exit() with files still registered remove them through ops, as an
// interrupting signal does. Called once, at start-up.
void remove_all_at_exit(const TempFileOps& ops);

// Ends all creation, waits (boundedly) for the creations and commits
// under way, then removes every registered file through ops.remove. The
// files stay registered: the process is about to end.
void remove_all(const TempFileOps& ops);

}  // namespace temp_registry

// Temporary files, on every platform: the one form of their names, the
// list of those being written, and the one way a new one is made.
//
// The list is for the one caller that must remove them without their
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

#include <cstdio>
#include <string>

namespace cl_platform {

// Whether a bare file name has the form of our temporary files:
// ".trellisan-", 8 letters or digits, ".tmp". The form is short and fixed,
// so that it fits beside any name that fits, and no file of this form is
// ever taken as an input.
bool is_temp_name(const std::string& name);

// A new name of that form, random enough that threads and concurrent runs
// rarely pick the same; exclusive creation settles the rare clash.
std::string new_temp_name();

namespace temp_registry {

// Brackets the creation of a temporary file, from registering its name to
// having created it: remove_all waits for open brackets to close, so that
// no file is created just after it has looked. False, and no bracket
// opened, once the clean-up has begun: then nothing more may be created.
// The caller must keep the clean-up signals blocked inside the bracket, so
// that the handler cannot wait on its own thread.
bool begin_creating();
void end_creating();

// Registers a copy of path; returns its slot, or -1 when every slot is
// taken.
int add(const char* path);

// Unregisters a slot; -1 is ignored.
void forget(int slot);

// Ends all creation, waits (boundedly, through wait_a_little) for the
// creations under way, then removes every registered file with remove. The
// files stay registered: the process is about to end.
void remove_all(void (*remove)(const char* path), void (*wait_a_little)());

}  // namespace temp_registry

// What a platform does to make one new file: creates path only if no file
// has that name, and opens it for binary writing. On failure returns null
// with errno set and nothing left behind; exists says whether the name was
// taken, in which case another is tried. Runs inside the creation bracket,
// with path already registered.
using CreateExclusively = std::FILE* (*)(const std::string& path, bool& exists);

// Makes a new, empty temporary file in dir (empty, or ending in a
// separator) with create, under a name from new_temp_name, and registers
// it; slot is what temp_registry::forget needs. Returns null with errno
// set on failure, and then nothing is registered. The caller keeps the
// clean-up signals blocked throughout, as begin_creating asks.
std::FILE* create_temp_in(const std::string& dir, CreateExclusively create, std::string& temp_path,
                          int& slot);

}  // namespace cl_platform

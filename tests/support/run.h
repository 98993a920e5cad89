// Test support for end-to-end tests: a fresh temporary directory per test,
// and a runner that starts the built trellisan binary inside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> read(const std::string& name) const;
  bool exists(const std::string& name) const;
  void make_dir(const std::string& name) const;
  // Names of all entries below the directory, "sub/name" for nested ones,
  // sorted.
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

struct RunResult {
  // Everything the program wrote to standard output; from a Windows build,
  // whose text-mode output ends lines in CR LF, with each CR LF made LF, so
  // that the same expectations hold.
  std::string out;
  std::string raw_out;  // standard output as written
  std::string err;      // and to standard error, CR LF made LF the same way
  int status = -1;      // exit status, or 128 + signal number
  // The largest resident size the run's process reached, in KiB.
  uint64_t peak_memory_kib = 0;
};

// What a run may change about the process it starts.
struct RunOptions {
  // The largest file the run may write (RLIMIT_FSIZE), 0 for no limit. The
  // run starts with SIGXFSZ at its default action either way, so that what
  // happens at the limit is the program's own doing.
  uint64_t file_size_limit = 0;
  // Further limits of the run's process, 0 for none: its address space in
  // bytes (RLIMIT_AS, `ulimit -v`), its open files (RLIMIT_NOFILE,
  // `ulimit -n`), and the processes and threads its user may have
  // (RLIMIT_NPROC, `ulimit -u`), which holds only for a user other than
  // root (set uid too).
  uint64_t address_space_limit = 0;
  uint64_t open_files_limit = 0;
  uint64_t process_limit = 0;
  // When not -1, the run drops to this user and group (the test must run as
  // root), so that permissions apply to it.
  int uid = -1;
  int gid = -1;
  // When not empty, the program to run in place of the build's (such as a
  // copy from copy_for_user).
  std::string binary;
  // Called with the process id once the run has started, before its output
  // is read: a run watched this way must not write more than a pipe holds
  // (64 KiB) to standard output or error.
  std::function<void(int pid)> while_running;
  // Signals the run starts with ignored, as nohup or a shell's background
  // job starts a program. All others start at their default action.
  std::vector<int> ignored_signals;
  // When not empty, standard output is read only until what was read holds
  // this text, and then closed, as `trellisan ... | grep -m1 TEXT` does:
  // the run's next write to it meets a closed pipe.
  std::string close_output_after;
};

// For execv and execvp: a pointer to each string, then a null one. The
// strings must outlive the pointers.
std::vector<char*> exec_argv(std::vector<std::string>& strings);

// A wait status as a run's exit status: the code it exited with, or 128 +
// the number of the signal that ended it. POSIX only.
int exit_status_of(int wait_status);

// Runs trellisan with the arguments in the directory; standard input is the
// given text followed by end of input. The environment variable
// TRELLISAN_TEST_BINARY names another program to run in its place (such as
// scripts/wine-trellisan); set TRELLISAN_TEST_WINDOWS too when that is a
// Windows build.
RunResult run_trellisan(const std::string& cwd, const std::vector<std::string>& args,
                        const std::string& input = "", const RunOptions& options = {});

// A copy of the build's program in `dir`, which is opened to everyone, for
// runs that drop to the user uid:gid: the build itself may sit in a
// directory that user cannot enter (a clone under root's home, mode 700).
// Empty when the user cannot reach even the copy, because a directory
// above `dir` is closed to them.
std::string copy_for_user(const TempDir& dir, int uid, int gid);

// True when the runs are of a Windows build (TRELLISAN_TEST_WINDOWS set).
bool testing_windows_binary();

// A run's standard output as a dry run of it shows it: "Would write " for
// each "Writing ".
std::string as_dry_run(std::string out);

// The program's name as it sees it in argv[0]: the binary's path, or
// TRELLISAN_TEST_PROGRAM_NAME when another build runs in its place.
std::string program_name();

// The banner every run starts with.
extern const char* const kBanner;
// What a failed run ends with after "Exception caught : " and its message.
extern const char* const kReturnPrompt;
// The warning a blank frame gets in the bounds pass.
extern const char* const kBlankWarning;

// A rect line as the console prints it: "LABEL [l, t, r, b] (Size: w X h)"
// and a line end.
std::string rect_line(const std::string& label, int l, int t, int r, int b);
// How a failed run ends: "Exception caught : ", the message and the prompt.
std::string failure(const std::string& message);

// Whether text ends with tail.
bool ends_with(const std::string& text, const std::string& tail);
// A file's bytes as text.
std::string text_of(const std::vector<uint8_t>& bytes);

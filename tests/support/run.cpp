#include "support/run.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

const char* const kBanner = "Trellisan V2.5 by Quillane\n";
const char* const kReturnPrompt = "\nPlease press [RETURN] to continue: \n";
const char* const kBlankWarning =
    "** Warning: Blank image detected.  Ignoring for size calculations. **\n";

std::string rect_line(const std::string& label, int l, int t, int r, int b) {
  return label + " [" + std::to_string(l) + ", " + std::to_string(t) + ", " + std::to_string(r) +
         ", " + std::to_string(b) + "] (Size: " + std::to_string(r - l) + " X " +
         std::to_string(b - t) + ")\n";
}

std::string failure(const std::string& message) {
  return "Exception caught : " + message + "\n" + kReturnPrompt;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

namespace {

// Paths are UTF-8 strings with '/' on every platform (Windows takes '/' too),
// so that tests can build them by joining and compare them as text.
fs::path native(const std::string& path) { return fs::u8path(path); }
std::string text(const fs::path& path) { return path.generic_u8string(); }

void list_tree(const fs::path& root, std::vector<std::string>& out) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    std::string rel = text(it->path().lexically_relative(root));
    if (it->is_directory(error) && !it->is_symlink(error)) rel += "/";
    out.push_back(rel);
  }
}

#ifndef _WIN32
// Reads to the end, or only until the data holds until when that is not
// empty.
std::string read_all(int fd, const std::string& until = "") {
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      if (!until.empty() && data.find(until) != std::string::npos) break;
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return data;
}

// Every signal whose default action ends a process, and SIGXFSZ.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU, SIGXFSZ};

std::string without_carriage_returns(const std::string& out) {
  std::string result;
  result.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
    result += out[i];
  }
  return result;
}
#endif

}  // namespace

bool testing_windows_binary() {
  const char* windows = std::getenv("TRELLISAN_TEST_WINDOWS");
  return windows && *windows;
}

std::string as_dry_run(std::string out) {
  const std::string from = "Writing ", to = "Would write ";
  for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
    out.replace(at, from.size(), to);
  }
  return out;
}

std::string program_name() {
  const char* name = std::getenv("TRELLISAN_TEST_PROGRAM_NAME");
  return name && *name ? name : TRELLISAN_BINARY;
}

TempDir::TempDir() {
  // temp_directory_path honours TMPDIR (TMP and TEMP on Windows).
  std::string base = text(fs::temp_directory_path());
  if (base.size() > 1 && base.back() == '/') base.pop_back();  // GetTempPath's own
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate =
        base + "/trellisan-test-" + std::to_string(random() % 1000000000u);
    std::error_code error;
    if (fs::create_directory(native(candidate), error)) {
      path_ = candidate;
      return;
    }
    if (error) break;
  }
  throw std::runtime_error("cannot make a temporary directory in " + base);
}

TempDir::~TempDir() {
  std::error_code error;
  fs::remove_all(native(path_), error);
}

void TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream out(native(file(name)), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file(name));
}

std::vector<uint8_t> TempDir::read(const std::string& name) const {
  std::ifstream in(native(file(name)), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file(name));
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::exists(const std::string& name) const {
  std::error_code error;
  return fs::exists(native(file(name)), error);
}

void TempDir::make_dir(const std::string& name) const {
  std::error_code error;
  fs::create_directory(native(file(name)), error);
  if (error) throw std::runtime_error("cannot make " + file(name));
}

std::vector<std::string> TempDir::list() const {
  std::vector<std::string> names;
  list_tree(native(path_), names);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<char*> exec_argv(std::vector<std::string>& strings) {
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  return argv;
}

#ifdef _WIN32

int exit_status_of(int) { throw std::runtime_error("exit_status_of needs POSIX wait statuses"); }

std::string copy_for_user(const TempDir&, int, int) {
  throw std::runtime_error("copy_for_user needs POSIX users");
}

// The Windows build has unit tests only; its binary is run by the Linux
// build's end-to-end tests, under Wine.
RunResult run_trellisan(const std::string&, const std::vector<std::string>&, const std::string&,
                        const RunOptions&) {
  throw std::runtime_error("run_trellisan needs fork and exec");
}

#else

int exit_status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

std::string copy_for_user(const TempDir& dir, int uid, int gid) {
  const std::string copy = dir.file("trellisan");
  fs::copy_file(native(TRELLISAN_BINARY), native(copy), fs::copy_options::overwrite_existing);
  if (chmod(dir.path().c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot open " + copy + " to other users");
  }
  // Whether the user may run it is the kernel's to say, as that user.
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const bool dropped = setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(gid)) == 0 &&
                         setuid(static_cast<uid_t>(uid)) == 0;
    _exit(dropped && access(copy.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? copy : "";
}

RunResult run_trellisan(const std::string& cwd, const std::vector<std::string>& args,
                        const std::string& input, const RunOptions& options) {
  // Standard input comes from a file, so that its end is a real end of file.
  char input_path[] = "/tmp/trellisan-stdin-XXXXXX";
  const int in_fd = mkstemp(input_path);
  if (in_fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(input_path);
  if (!input.empty() &&
      ::write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("cannot write standard input");
  }
  lseek(in_fd, 0, SEEK_SET);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");

  // TRELLISAN_TEST_BINARY runs another build with the same tests, such as
  // the Windows one through scripts/wine-trellisan.
  const char* binary = std::getenv("TRELLISAN_TEST_BINARY");
  std::vector<std::string> argv_strings;
  if (!options.binary.empty()) {
    argv_strings.push_back(options.binary);
  } else {
    argv_strings.push_back(binary && *binary ? binary : TRELLISAN_BINARY);
  }
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = exec_argv(argv_strings);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(in_fd);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    // The run starts with its standard streams alone, whatever the test
    // process holds open, so that a limit on open files means the same
    // under any test runner.
    if (close_range(3, ~0u, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // Start from the defaults, whatever the test process has set.
    for (const int signal_number : kEndingSignals) signal(signal_number, SIG_DFL);
    for (const int signal_number : options.ignored_signals) signal(signal_number, SIG_IGN);
    // A signal that dumps core must not leave a core file among the outputs.
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Lowered for good, the hard limit too: the run cannot raise them.
    const auto set_limit = [](int resource, uint64_t value) {
      const rlimit limit = {static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      return value == 0 || setrlimit(resource, &limit) == 0;
    };
    if (!set_limit(RLIMIT_FSIZE, options.file_size_limit) ||
        !set_limit(RLIMIT_AS, options.address_space_limit) ||
        !set_limit(RLIMIT_NOFILE, options.open_files_limit) ||
        !set_limit(RLIMIT_NPROC, options.process_limit)) {
      _exit(125);
    }
    if (options.uid != -1 || options.gid != -1) {
      if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.gid)) != 0 ||
          setuid(static_cast<uid_t>(options.uid)) != 0) {
        _exit(124);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in_fd);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.while_running) options.while_running(static_cast<int>(pid));

  // Standard error is small (only the JPEG library's messages), so reading
  // stdout to its end first cannot dead-lock on a full stderr pipe in
  // practice; read stderr after.
  RunResult result;
  result.out = read_all(out_pipe[0], options.close_output_after);
  close(out_pipe[0]);
  result.err = read_all(err_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.status = exit_status_of(status);
  result.peak_memory_kib = static_cast<uint64_t>(usage.ru_maxrss);
  result.raw_out = result.out;
  if (testing_windows_binary()) {
    result.out = without_carriage_returns(result.out);
    result.err = without_carriage_returns(result.err);
  }
  return result;
}

#endif

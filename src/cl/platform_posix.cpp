// POSIX side of the platform interface.
#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "cl/platform.h"
#include "cl/string_help.h"
#include "cl/temp_files.h"
#include "cl/wildcard.h"

namespace cl_platform {

void start_up() {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 1);
#endif
}

struct Thread::State {
  std::function<void()> body;
  void* stack = nullptr;
  size_t stack_size = 0;
  pthread_t thread{};
  bool joinable = false;

  ~State() {
    if (stack) munmap(stack, stack_size);
  }
};

namespace {

extern "C" void* run_thread_body(void* state) {
  static_cast<Thread::State*>(state)->body();
  return nullptr;
}

// The size the C library would give a thread's stack, and a guard page
// below it, as the library's own stacks have.
size_t default_stack_size() {
  size_t size = 0;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size > 0 ? size : size_t{8} << 20;
}

}  // namespace

void Thread::end(State* state) noexcept {
  const std::unique_ptr<State> owned(state);
  if (owned && owned->joinable) pthread_join(owned->thread, nullptr);
}

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>().release(), &end) {
  state_->body = std::move(body);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t size = (default_stack_size() + 2 * page - 1) / page * page;
  void* stack =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) throw std::system_error(errno, std::generic_category());
  state_->stack = stack;
  state_->stack_size = size;
  // Stacks grow down: the lowest page stops an overflow.
  mprotect(stack, page, PROT_NONE);
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error == 0) {
    error = pthread_attr_setstack(&attr, static_cast<char*>(stack) + page, size - page);
    if (error == 0) error = pthread_create(&state_->thread, &attr, run_thread_body, state_.get());
    pthread_attr_destroy(&attr);
  }
  if (error != 0) throw std::system_error(error, std::generic_category());
  state_->joinable = true;
}

void debugger_output(const std::string&) {}

bool current_directory(std::string& out) {
  // Grow the buffer until the path fits: the caller, not this function,
  // decides what length is too long.
  std::string buffer(256, '\0');
  while (!getcwd(&buffer[0], buffer.size())) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
  out.assign(buffer.c_str());
  return true;
}

OpenResult open_regular_file(const std::string& path, std::FILE*& file, uint64_t& size) {
  file = nullptr;
  // Without O_NONBLOCK, opening a pipe waits for a writer, and a device
  // may wait too; O_NOCTTY keeps a terminal from becoming ours.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return OpenResult::kCannotOpen;
  struct stat st {};
  const bool examined = fstat(fd, &st) == 0;
  if (!examined || S_ISDIR(st.st_mode) || !S_ISREG(st.st_mode)) {
    const int error = examined ? EISDIR : errno;
    close(fd);
    errno = error;
    return examined && !S_ISDIR(st.st_mode) ? OpenResult::kNotRegular : OpenResult::kCannotOpen;
  }
  // A regular file's reads never wait; the flag goes all the same, so that
  // a read is an ordinary one.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file = fdopen(fd, "rb");
  if (!file) {
    const int error = errno;
    close(fd);
    errno = error;
    return OpenResult::kCannotOpen;
  }
  size = static_cast<uint64_t>(st.st_size);
  return OpenResult::kOpened;
}

std::vector<DirectoryEntry> list_directory(const std::string& dir, const std::string& pattern) {
  std::vector<DirectoryEntry> entries;
  const std::string path = dir.empty() ? "." : dir;
  const std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(path.c_str()), closedir);
  if (!handle) return entries;
  while (const dirent* e = readdir(handle.get())) {
    const std::string name = e->d_name;
    if (!wildcard_match(pattern, name)) continue;
    DirectoryEntry entry;
    entry.name = name;
    struct stat st;
    // stat follows links, so a link to a directory counts as one.
    const std::string full = dir.empty() ? name : (dir.back() == '/' ? dir : dir + "/") + name;
    entry.is_directory = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

namespace {

// --- temporary files ---------------------------------------------------------

// The lock is an advisory one (flock) on a descriptor of its own, which
// stays open after the stream is closed, until the file is renamed or
// removed. A file system without such locks gives none: its files are
// then never taken for debris either (see remove_if_unlocked).
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether fd is still the file named path.
bool still_named(int fd, const std::string& path) {
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && same_file(opened, named);
}

std::FILE* create_locked(const std::string& path, intptr_t& lock, bool& retry) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    retry = errno == EEXIST;
    return nullptr;
  }
  // Between the creation and the lock, another run's clean-up can take the
  // new, unlocked file for debris. It removes the file only while holding
  // the lock itself, and only while the name is still this file: so when
  // the lock cannot be had at once, or the name has gone, the file is left
  // to that run and another name is tried.
  if ((flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) || !still_named(fd, path)) {
    close(fd);
    retry = true;
    errno = EEXIST;
    return nullptr;
  }
  const int stream_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* stream = stream_fd < 0 ? nullptr : fdopen(stream_fd, "wb");
  if (!stream) {
    const int error = errno;
    if (stream_fd >= 0) close(stream_fd);
    unlink(path.c_str());
    close(fd);
    errno = error;
    return nullptr;
  }
  lock = fd;
  return stream;
}

bool rename_locked(const TempFile& temp, const std::string& target) {
  return std::rename(temp.path.c_str(), target.c_str()) == 0;
}

// By name: all that is async-signal-safe. The file is still ours, since
// it leaves the list before it is renamed.
void unlink_registered(const char* path, intptr_t) { unlink(path); }

void close_lock(intptr_t lock) {
  if (lock != kNoLock) close(static_cast<int>(lock));
}

void wait_a_millisecond() {
  const timespec pause = {0, 1000000};
  nanosleep(&pause, nullptr);
}

const TempFileOps kTempFileOps = {create_locked, rename_locked, unlink_registered, close_lock,
                                  wait_a_millisecond};

// Removes path if it is a regular file that nobody holds locked, holding
// the lock itself meanwhile, so that a run that has just made the file
// and not yet locked it sees the loss (see create_locked).
void remove_if_unlocked(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      still_named(fd, path)) {
    unlink(path.c_str());
  }
  close(fd);
}

// --- signals -------------------------------------------------------------------

// Every signal whose default action ends the process. SIGXFSZ is not
// among them: it is ignored, so that a write past the limit fails instead.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU};

extern "C" void remove_temps_and_end(int signal_number) {
  const int saved_errno = errno;
  temp_registry::remove_all(kTempFileOps);
  // The default action, re-raised, gives whoever started the run the
  // status it expects for this signal. The signal is blocked while the
  // handler runs, so it arrives as soon as the handler returns.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

// The signals on which the run ends and its temporary files go; blocked in
// a thread while it creates or renames one, so that the handler never
// waits for a step its own thread has been interrupted in.
sigset_t cleanup_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  return set;
}

class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = cleanup_signals();
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// Read once: umask can only be read by setting it, which must not happen
// while other threads create files.
mode_t process_umask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

}  // namespace

void install_signal_handlers() {
  signal(SIGXFSZ, SIG_IGN);
  process_umask();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = remove_temps_and_end;
  action.sa_mask = cleanup_signals();
  for (const int signal_number : kEndingSignals) {
    // A signal ignored from the start (a background job, nohup) stays
    // ignored: the run was not meant to end on it.
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  temp_registry::remove_all_at_exit(kTempFileOps);
}

bool resolve_links(const std::string& path, std::string& resolved) {
  // As many links as the system itself follows in one path.
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      resolved = current;
      return true;
    }
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = readlink(current.c_str(), &link[0], link.size());
    if (length <= 0 || static_cast<size_t>(length) >= link.size()) {
      // Changed while we looked, or unreadable: stop at the link itself.
      resolved = current;
      return true;
    }
    link.resize(static_cast<size_t>(length));
    current = link[0] == '/' ? link : directory_part(current) + link;
  }
  errno = ELOOP;
  return false;
}

bool resolved_directory(const std::string& dir, std::string& out) {
  const std::unique_ptr<char, void (*)(void*)> real(
      realpath(dir.empty() ? "." : dir.c_str(), nullptr), std::free);
  if (!real) return false;
  out = real.get();
  return true;
}

FileKind file_kind(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return FileKind::kMissing;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  if (S_ISLNK(st.st_mode)) return FileKind::kLink;
  return FileKind::kSpecial;
}

bool may_write(const std::string& path) {
  // The effective ids decide, as they do for the rename.
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

int place_error(const std::string& dir, const std::string& name) {
  // stat follows every link in dir, as making a file there does.
  const std::string place = dir.empty() ? "." : dir;
  struct stat st;
  if (stat(place.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Making the temporary file needs both; the effective ids decide.
  if (faccessat(AT_FDCWD, place.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
  errno = 0;
  const long longest = pathconf(place.c_str(), _PC_NAME_MAX);
  if (longest > 0 && name.size() > static_cast<size_t>(longest)) return ENAMETOOLONG;
  const uid_t me = geteuid();
  if ((st.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me) {
    const std::string path = (dir.empty() || dir.back() == '/' ? dir : dir + "/") + name;
    struct stat file;
    if (lstat(path.c_str(), &file) == 0 && file.st_uid != me) return EPERM;
  }
  return 0;
}

std::FILE* create_temp_beside(const std::string& target, TempFile& temp) {
  const SignalsBlocked blocked;
  return create_temp_in(directory_part(target), kTempFileOps, temp);
}

bool commit_temp(TempFile& temp, const std::string& target) {
  const SignalsBlocked blocked;
  return ::commit_temp(temp, target, kTempFileOps);
}

void discard_temp(TempFile& temp) { ::discard_temp(temp, kTempFileOps); }

void remove_debris(const std::string& dir) {
  const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  for (const DirectoryEntry& entry : list_directory(dir, "*")) {
    if (!entry.is_directory && is_temp_name(entry.name)) remove_if_unlocked(prefix + entry.name);
  }
}

bool sync_file(std::FILE* stream) { return fsync(fileno(stream)) == 0; }

void match_permissions(const TempFile& temp, const std::string& target) {
  const int fd = static_cast<int>(temp.lock);
  struct stat st;
  mode_t mode;
  if (stat(target.c_str(), &st) == 0) {
    // Before the mode: a change of owner clears the set-id bits.
    // Only root may give a file away; anyone may keep the group if they
    // belong to it. Failing both, the file is ours, as any file we write.
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
        fchown(fd, st.st_uid, st.st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      errno = 0;
    }
    mode = st.st_mode & 07777;
  } else {
    mode = 0666 & ~process_umask();
  }
  fchmod(fd, mode);
}

std::string path_key(const std::string& path) { return path; }

std::string file_identity(const std::string& path, bool follow_links) {
  struct stat st;
  if ((follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0) {
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  }
  // stat resolves every link, ".", ".." and doubled '/' in the directory.
  const std::string dir = directory_part(path);
  if (stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return "new " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" +
           path.substr(dir.size());
  }
  return "path " + path_key(path);
}

unsigned long long physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
}

}  // namespace cl_platform

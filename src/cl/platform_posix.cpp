// POSIX side of the platform interface.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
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

#include "cl/platform.h"
#include "cl/temp_files.h"
#include "cl/wildcard.h"

namespace cl_platform {

void start_up() {}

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

bool regular_file_size(std::FILE* file, uint64_t& size) {
  struct stat st {};
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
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

void unlink_path(const char* path) { unlink(path); }

void wait_a_millisecond() {
  const timespec pause = {0, 1000000};
  nanosleep(&pause, nullptr);
}

extern "C" void remove_temps_and_end(int signal_number) {
  const int saved_errno = errno;
  temp_registry::remove_all(unlink_path, wait_a_millisecond);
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

extern "C" void remove_temps_at_exit() {
  temp_registry::remove_all(unlink_path, wait_a_millisecond);
}

// The signals on which the run ends and its temporary files go; blocked in
// a thread while it creates one, so that the handler never waits for a
// creation its own thread has been interrupted in.
sigset_t cleanup_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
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

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void install_signal_handlers() {
  signal(SIGXFSZ, SIG_IGN);
  process_umask();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = remove_temps_and_end;
  action.sa_mask = cleanup_signals();
  for (const int signal_number : {SIGINT, SIGTERM}) {
    // A signal ignored from the start (a background job, nohup) stays
    // ignored: the run was not meant to end on it.
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
  std::atexit(remove_temps_at_exit);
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
    current = link[0] == '/' ? link : directory_of(current) + link;
  }
  errno = ELOOP;
  return false;
}

FileKind file_kind(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return FileKind::kMissing;
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

bool may_write(const std::string& path) {
  // The effective ids decide, as they do for the rename.
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

namespace {

std::FILE* create_exclusively(const std::string& path, bool& exists) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    exists = errno == EEXIST;
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "wb");
  if (!stream) {
    const int error = errno;
    close(fd);
    unlink(path.c_str());
    errno = error;
  }
  return stream;
}

}  // namespace

std::FILE* create_temp_beside(const std::string& target, std::string& temp_path, int& slot) {
  const SignalsBlocked blocked;
  return create_temp_in(directory_of(target), create_exclusively, temp_path, slot);
}

void forget_temp(int slot) { temp_registry::forget(slot); }

bool sync_file(std::FILE* stream) { return fsync(fileno(stream)) == 0; }

void match_permissions(const std::string& temp_path, const std::string& target) {
  struct stat st;
  mode_t mode;
  if (stat(target.c_str(), &st) == 0) {
    // Before the mode: a change of owner clears the set-id bits.
    // Only root may give a file away; anyone may keep the group if they
    // belong to it. Failing both, the file is ours, as any file we write.
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
        chown(temp_path.c_str(), st.st_uid, st.st_gid) != 0 &&
        chown(temp_path.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0) {
      errno = 0;
    }
    mode = st.st_mode & 07777;
  } else {
    mode = 0666 & ~process_umask();
  }
  chmod(temp_path.c_str(), mode);
}

bool replace_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

std::string path_key(const std::string& path) { return path; }

unsigned long long physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
}

}  // namespace cl_platform

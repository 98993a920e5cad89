// POSIX side of the platform interface.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "cl/platform.h"
#include "cl/wildcard.h"

namespace cl_platform {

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

std::FILE* create_temp_beside(const std::string& target, std::string& temp_path) {
  std::string templ = target + ".tmp-XXXXXX";
  const int fd = mkstemp(&templ[0]);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "wb");
  if (!stream) {
    const int error = errno;
    close(fd);
    unlink(templ.c_str());
    errno = error;
    return nullptr;
  }
  temp_path = templ;
  return stream;
}

void match_permissions(const std::string& temp_path, const std::string& target) {
  struct stat st;
  mode_t mode;
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  chmod(temp_path.c_str(), mode);
}

bool replace_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

}  // namespace cl_platform

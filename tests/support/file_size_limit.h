// Test support: makes every write past a few bytes fail, the way a full
// disk does, for as long as the guard lives. Works for root too, unlike a
// read-only directory. Windows has no such limit: a test that needs one
// starts with SKIP_WITHOUT_FILE_SIZE_LIMIT() or checks kFileSizeLimitWorks.
#pragma once

#ifdef _WIN32

constexpr bool kFileSizeLimitWorks = false;

class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long) {}
};

#else

#include <sys/resource.h>

#include <csignal>

constexpr bool kFileSizeLimitWorks = true;

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // fail with EFBIG instead
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

#endif

#define SKIP_WITHOUT_FILE_SIZE_LIMIT() \
  if (!kFileSizeLimitWorks) GTEST_SKIP() << "Windows has no file size limit per process"

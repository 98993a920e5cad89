#include "scheduler.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "cl/error.h"
#include "console.h"

int parse_job_count(const std::string& text) {
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') value = -1;
    if (value < 0) break;
    // Digits beyond the cap only make the number larger: stop counting.
    if (value <= kMaxJobs) value = value * 10 + (c - '0');
  }
  if (text.empty() || value < 1) {
    throw CL_Error("Error, TRELLISAN_JOBS must be a positive number of jobs, not \"" + text + "\"");
  }
  return value > kMaxJobs ? kMaxJobs : static_cast<int>(value);
}

int hardware_job_count() {
  const unsigned n = std::thread::hardware_concurrency();
  if (n < 1) return 1;
  return n > static_cast<unsigned>(kMaxJobs) ? kMaxJobs : static_cast<int>(n);
}

namespace {

// True on the pool's workers, which must never print.
thread_local bool t_on_worker = false;

}  // namespace

void ConsoleRecord::log(std::string text) {
  if (t_on_worker) {
    texts_.push_back(std::move(text));
  } else {
    log_message("", text);
  }
}

void ConsoleRecord::log_rect(const std::string& text, const Rect& rect) {
  log(format_message(text, rect.left, rect.top, rect.right, rect.bottom, rect.get_width(),
                     rect.get_height()));
}

void ConsoleRecord::replay() const {
  for (const std::string& text : texts_) log_message("", text);
}

namespace {

// One thread does it all, in the order a plain loop would.
void run_inline(size_t count, const std::function<void(size_t)>& work,
                const std::function<void(size_t)>& take) {
  for (size_t i = 0; i < count; ++i) {
    std::exception_ptr failure;
    try {
      work(i);
    } catch (...) {
      failure = std::current_exception();
    }
    take(i);
    if (failure) std::rethrow_exception(failure);
  }
}

// The state the workers and the calling thread share, under one mutex.
// Slot i % window describes item i from its start until it is taken.
class Pool {
 public:
  Pool(size_t count, size_t window, const std::function<void(size_t)>& work)
      : count_(count), window_(window), work_(work), done_(window, false), failures_(window) {}

  // Stops handing out items and waits for the workers, also when the
  // calling thread leaves with an exception.
  ~Pool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    may_start_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void start(int jobs) {
    for (int j = 0; j < jobs; ++j) threads_.emplace_back([this] { serve(); });
  }

  // Waits for item i and returns its failure, if any; the slot stays
  // taken until taken(i).
  std::exception_ptr wait_for(size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return done_[i % window_]; });
    return failures_[i % window_];
  }

  // Frees item i's slot, letting one more item start.
  void taken(size_t i) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_[i % window_] = false;
      failures_[i % window_] = nullptr;
      taken_ = i + 1;
    }
    may_start_.notify_all();
  }

 private:
  void serve() {
    t_on_worker = true;
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        may_start_.wait(lock,
                        [&] { return stopped_ || next_ >= count_ || next_ < taken_ + window_; });
        if (stopped_ || next_ >= count_) return;
        i = next_++;
      }
      std::exception_ptr failure;
      try {
        work_(i);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_[i % window_] = true;
        failures_[i % window_] = failure;
        // Items are started in order, so every item before this one has
        // started and will be taken before this failure is raised.
        if (failure) stopped_ = true;
      }
      finished_.notify_all();
      if (failure) may_start_.notify_all();
    }
  }

  const size_t count_;
  const size_t window_;
  const std::function<void(size_t)>& work_;

  std::mutex mutex_;
  std::condition_variable may_start_;
  std::condition_variable finished_;
  size_t next_ = 0;   // the next item to start
  size_t taken_ = 0;  // items taken by the calling thread
  bool stopped_ = false;
  std::vector<bool> done_;
  std::vector<std::exception_ptr> failures_;
  std::vector<std::thread> threads_;
};

}  // namespace

void run_in_order(size_t count, int jobs, size_t window, const std::function<void(size_t)>& work,
                  const std::function<void(size_t)>& take) {
  if (window < 1) window = 1;
  const size_t workers = jobs < 1 ? 1 : static_cast<size_t>(jobs) < count ? jobs : count;
  if (workers <= 1) {
    run_inline(count, work, take);
    return;
  }

  Pool pool(count, window, work);
  pool.start(static_cast<int>(workers));
  for (size_t i = 0; i < count; ++i) {
    const std::exception_ptr failure = pool.wait_for(i);
    take(i);
    if (failure) std::rethrow_exception(failure);
    pool.taken(i);
  }
}

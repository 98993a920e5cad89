// The scheduler: the one place that knows about threads. It runs a list of
// independent work items on a pool of workers and hands their results to
// the calling thread one by one, in input order, so that everything the
// user can see (console text, which files are replaced and when) is the
// same for any number of workers.
//
// The modes describe an item's work and what to do with its result; a
// worker never touches the console or replaces a file, it records what the
// calling thread is to print (ConsoleRecord) and prepares what it is to
// commit. They also say how much memory an item's decoding will hold, and
// the scheduler starts that decoding only within the run's memory budget
// (memory_budget.h).
//
// What a worker meets may depend on what the other workers hold at the
// time: a disk they have filled with files written ahead, memory, open
// files. So a failure for want of a resource (for_want_of_a_resource,
// cl/error.h) that happened on a worker never decides the outcome: when
// the calling thread comes to that item, it stops the pool, drops every
// later result (their files written ahead go with them), and does that
// item and all the rest of the run itself, as one job would. A failure
// there is the run's. Likewise a worker that cannot be started (the
// system is out of threads) is done without: with none, the calling
// thread does the work.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "cl/error.h"
#include "cl/platform.h"
#include "memory_budget.h"

// The number of hardware threads, at least 1.
int hardware_threads();

// The results waiting between the workers and the calling thread: twice
// the workers, so that each can finish one item while the calling thread
// takes the one before.
inline size_t result_window(int jobs) { return 2 * static_cast<size_t>(jobs < 1 ? 1 : jobs); }

// How a worker thread is started: as a cl_platform::Thread, unless a test
// hands in a way that fails as a system out of threads does
// (std::system_error).
using StartThread = std::function<cl_platform::Thread(std::function<void()>)>;

class Scheduler {
 public:
  // Up to `jobs` workers. With a budget, which must outlive the scheduler,
  // an item's work starts only once its memory fits in it.
  explicit Scheduler(int jobs, MemoryBudget* budget = nullptr, StartThread start_thread = nullptr)
      : jobs_(jobs < 1 ? 1 : jobs), budget_(budget), start_thread_(std::move(start_thread)) {}

  // The workers a run may start: the job count; fewer once fewer could be
  // started; 1 once a run went on alone. The pool never grows back, so
  // that the rest of the run is done the way it went on.
  int jobs() const { return jobs_; }

  // Runs need(i, r), then work(i, r), for i = 0 .. count - 1 on up to
  // jobs() threads (never more than count), each into a fresh result r of
  // type R, and take(i, r) on the calling thread, for one i after the
  // other, each once work(i, r) has returned. need reads what it must to
  // say how many bytes of the budget the item's work will hold (0 for
  // none); work starts once they are admitted, and they count until take
  // has returned. When need or work raised, take still runs, so that it
  // can print what the item recorded before the failure, and then the
  // failure is raised again on the calling thread.
  //
  // Items are started in input order, and an item starts only while fewer
  // than result_window(jobs()) items are started but not yet taken, so a
  // worker waits when it runs too far ahead of the calling thread. After a
  // failure, in work or in take, no further item is started; the items
  // still running are waited for, nothing more is taken, and every result
  // still held is destroyed before this returns. A failure for want of a
  // resource on a worker is not raised: from that item on, the calling
  // thread does the work, as with one job. With jobs() 1 the calling thread
  // does all of it itself: need(0), work(0), take(0), need(1), ...
  template <typename R, typename Need, typename Work, typename Take>
  void run_ordered(size_t count, Need need, Work work, Take take);

  // The same without a budget's need: every item needs 0 bytes.
  template <typename R, typename Work, typename Take>
  void run_ordered(size_t count, Work work, Take take) {
    run_ordered<R>(
        count, [](size_t, R&) { return uint64_t{0}; }, std::move(work), std::move(take));
  }

 private:
  template <typename R, typename Need, typename Work, typename Take>
  size_t run_on_workers(size_t count, int workers, Need& need, Work& work, Take& take);
  template <typename R, typename Need, typename Work, typename Take>
  void run_alone(size_t first, size_t count, Need& need, Work& work, Take& take);

  int jobs_;
  MemoryBudget* budget_;
  StartThread start_thread_;
};

// ---------------------------------------------------------------------------

namespace scheduler_detail {

// The failure of an item whose admission was called off because the pool
// stopped; never raised, since nothing after the stop is taken.
struct NotAdmitted {};

// Item i's need, its admission, then its work, into result. Returns the
// failure of need or work, if any; held gets the bytes admitted. Every
// item passes its turn, also when need failed, so that the next one is
// not kept waiting for it.
template <typename R, typename Need, typename Work>
std::exception_ptr run_item(size_t i, R& result, Need& need, Work& work, MemoryBudget* budget,
                            uint64_t& held) {
  uint64_t bytes = 0;
  std::exception_ptr failure;
  try {
    bytes = need(i, result);
  } catch (...) {
    failure = std::current_exception();
    bytes = 0;
  }
  if (budget && !budget->admit(i, bytes)) return std::make_exception_ptr(NotAdmitted{});
  if (budget) held = bytes;
  if (failure) return failure;
  try {
    work(i, result);
  } catch (...) {
    failure = std::current_exception();
  }
  return failure;
}

// The items between their start and their take, in a ring: item i lives in
// slot i % size from the moment a worker starts it until the calling thread
// has taken it. Everything but a slot's result is guarded by the mutex; a
// result is written by the one worker that runs the item, then read by the
// calling thread once `done` says so.
template <typename R>
class Ring {
 public:
  struct Slot {
    R result;
    std::exception_ptr failure;
    uint64_t held = 0;  // of the budget, until the item is taken
    bool done = false;
  };

  Ring(size_t count, size_t size, MemoryBudget* budget)
      : count_(count), slots_(size), budget_(budget) {}

  ~Ring() { stop(); }

  // Starts up to `workers` threads and returns how many started. One that
  // cannot be started ends the starting: the system is out of threads.
  template <typename Need, typename Work>
  int start(int workers, Need& need, Work& work, const StartThread& start_thread) {
    threads_.reserve(static_cast<size_t>(workers));
    for (int j = 0; j < workers; ++j) {
      auto serve_items = [this, &need, &work] { serve(need, work); };
      try {
        threads_.push_back(start_thread ? start_thread(serve_items)
                                        : cl_platform::Thread(serve_items));
      } catch (const std::system_error&) {
        break;
      }
      // The window follows the workers that run, so that a pool cut short
      // holds no more results, files and memory than one of its size.
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        window_ = std::min(slots_.size(), result_window(static_cast<int>(threads_.size())));
      }
      may_start_.notify_all();
    }
    return static_cast<int>(threads_.size());
  }

  // Waits for item i to finish; its slot stays taken until taken(i).
  Slot& wait_for(size_t i) {
    Slot& slot = slots_[i % slots_.size()];
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return slot.done; });
    return slot;
  }

  // Clears item i's slot, gives its memory back and lets one more item
  // start.
  void taken(size_t i) {
    Slot& slot = slots_[i % slots_.size()];
    clear(slot);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      slot.done = false;
      taken_ = i + 1;
    }
    may_start_.notify_all();
  }

  // Starts no further item, calls off every admission, waits for the
  // workers and destroys every result still held. Also when the calling
  // thread leaves with an exception.
  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    may_start_.notify_all();
    if (budget_) budget_->close_turns();
    for (cl_platform::Thread& t : threads_) t.join();
    threads_.clear();
    for (Slot& slot : slots_) clear(slot);
  }

 private:
  template <typename Need, typename Work>
  void serve(Need& need, Work& work) {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        may_start_.wait(lock,
                        [&] { return stopped_ || next_ >= count_ || next_ < taken_ + window_; });
        if (stopped_ || next_ >= count_) return;
        i = next_++;
      }
      Slot& slot = slots_[i % slots_.size()];
      uint64_t held = 0;
      const std::exception_ptr failure = run_item(i, slot.result, need, work, budget_, held);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        slot.failure = failure;
        slot.held = held;
        slot.done = true;
        // Items are started in order, so every item before this one has
        // started and will be taken before this failure is raised.
        if (failure) stopped_ = true;
      }
      finished_.notify_all();
      if (failure) may_start_.notify_all();
    }
  }

  // The result first, then its memory: the next admission may use it.
  void clear(Slot& slot) {
    slot.result = R();
    slot.failure = nullptr;
    if (budget_) budget_->release(slot.held);
    slot.held = 0;
  }

  const size_t count_;
  std::vector<Slot> slots_;
  MemoryBudget* const budget_;

  std::mutex mutex_;
  std::condition_variable may_start_;
  std::condition_variable finished_;
  size_t next_ = 0;    // the next item to start
  size_t taken_ = 0;   // items taken by the calling thread
  size_t window_ = 0;  // items that may be started and not yet taken
  bool stopped_ = false;
  std::vector<cl_platform::Thread> threads_;
};

}  // namespace scheduler_detail

template <typename R, typename Need, typename Work, typename Take>
void Scheduler::run_ordered(size_t count, Need need, Work work, Take take) {
  const int workers = static_cast<size_t>(jobs_) < count ? jobs_ : static_cast<int>(count);
  size_t first = 0;
  if (workers > 1) {
    first = run_on_workers<R>(count, workers, need, work, take);
    if (first == count) return;
  }
  run_alone<R>(first, count, need, work, take);
}

// Returns the item from which the calling thread is to go on alone, or
// count when every item has been taken.
template <typename R, typename Need, typename Work, typename Take>
size_t Scheduler::run_on_workers(size_t count, int workers, Need& need, Work& work, Take& take) {
  const size_t window = result_window(workers);
  scheduler_detail::Ring<R> ring(count, window < count ? window : count, budget_);
  if (budget_) budget_->open_turns(0);
  const int started = ring.start(workers, need, work, start_thread_);
  if (started < workers) jobs_ = started < 1 ? 1 : started;
  if (started == 0) return 0;
  for (size_t i = 0; i < count; ++i) {
    auto& slot = ring.wait_for(i);
    if (for_want_of_a_resource(slot.failure)) {
      // What the item met may have been the other workers' doing; from
      // here on, the run is one job's.
      ring.stop();
      jobs_ = 1;
      return i;
    }
    take(i, slot.result);
    if (slot.failure) std::rethrow_exception(slot.failure);
    ring.taken(i);
  }
  return count;
}

template <typename R, typename Need, typename Work, typename Take>
void Scheduler::run_alone(size_t first, size_t count, Need& need, Work& work, Take& take) {
  // Gives the item's memory back once its result has gone (it is declared
  // before the result, so it goes after it), whichever way the item ends.
  struct Held {
    MemoryBudget* budget;
    uint64_t bytes = 0;
    ~Held() {
      if (budget) budget->release(bytes);
    }
  };
  if (budget_) budget_->open_turns(first);
  for (size_t i = first; i < count; ++i) {
    Held held{budget_};
    R result;
    const std::exception_ptr failure =
        scheduler_detail::run_item(i, result, need, work, budget_, held.bytes);
    take(i, result);
    if (failure) std::rethrow_exception(failure);
  }
}

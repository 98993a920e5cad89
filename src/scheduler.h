// The scheduler: the one place that knows about threads. It runs a list of
// independent work items on a pool of workers and hands their results to
// the calling thread one by one, in input order, so that everything the
// user can see (console text, which files are replaced and when) is the
// same for any number of workers.
//
// The modes describe an item's work and what to do with its result; a
// worker never touches the console or replaces a file, it records what the
// calling thread is to print (ConsoleRecord) and prepares what it is to
// commit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// The number of hardware threads, at least 1.
int hardware_threads();

// The results waiting between the workers and the calling thread: twice
// the workers, so that each can finish one item while the calling thread
// takes the one before.
inline size_t result_window(int jobs) { return 2 * static_cast<size_t>(jobs < 1 ? 1 : jobs); }

// Runs work(i, r) for i = 0 .. count - 1 on up to `jobs` threads (never
// more than count), each filling a fresh result r of type R, and take(i, r)
// on the calling thread, for one i after the other, each once work(i, r)
// has returned. When work raised, take still runs, so that it can print
// what the item recorded before the failure, and then the failure is
// raised again on the calling thread.
//
// Items are started in input order, and an item starts only while fewer
// than result_window(jobs) items are started but not yet taken, so a
// worker waits when it runs too far ahead of the calling thread. After a
// failure, in work or in take, no further item is started; the items still
// running are waited for, nothing more is taken, and every result still
// held is destroyed before this returns. With jobs 1 the calling thread
// does all of it itself: work(0), take(0), work(1), take(1), ...
template <typename R, typename Work, typename Take>
void run_ordered(size_t count, int jobs, Work work, Take take);

// ---------------------------------------------------------------------------

namespace scheduler_detail {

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
    bool done = false;
  };

  Ring(size_t count, size_t size) : count_(count), slots_(size) {}

  // Stops handing out items and waits for the workers, also when the
  // calling thread leaves with an exception. The slots go after the
  // threads, with the results they still hold.
  ~Ring() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    may_start_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  template <typename Work>
  void start(int workers, Work& work) {
    for (int j = 0; j < workers; ++j) threads_.emplace_back([this, &work] { serve(work); });
  }

  // Waits for item i to finish; its slot stays taken until taken(i).
  Slot& wait_for(size_t i) {
    Slot& slot = slots_[i % slots_.size()];
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return slot.done; });
    return slot;
  }

  // Clears item i's slot and lets one more item start.
  void taken(size_t i) {
    Slot& slot = slots_[i % slots_.size()];
    slot.result = R();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      slot.failure = nullptr;
      slot.done = false;
      taken_ = i + 1;
    }
    may_start_.notify_all();
  }

 private:
  template <typename Work>
  void serve(Work& work) {
    for (;;) {
      size_t i;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        may_start_.wait(
            lock, [&] { return stopped_ || next_ >= count_ || next_ < taken_ + slots_.size(); });
        if (stopped_ || next_ >= count_) return;
        i = next_++;
      }
      Slot& slot = slots_[i % slots_.size()];
      std::exception_ptr failure;
      try {
        work(i, slot.result);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        slot.failure = failure;
        slot.done = true;
        // Items are started in order, so every item before this one has
        // started and will be taken before this failure is raised.
        if (failure) stopped_ = true;
      }
      finished_.notify_all();
      if (failure) may_start_.notify_all();
    }
  }

  const size_t count_;
  std::vector<Slot> slots_;

  std::mutex mutex_;
  std::condition_variable may_start_;
  std::condition_variable finished_;
  size_t next_ = 0;   // the next item to start
  size_t taken_ = 0;  // items taken by the calling thread
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace scheduler_detail

template <typename R, typename Work, typename Take>
void run_ordered(size_t count, int jobs, Work work, Take take) {
  const size_t workers = jobs < 1 ? 1 : static_cast<size_t>(jobs) < count ? jobs : count;
  if (workers <= 1) {
    // One thread does it all, in the order a plain loop would.
    for (size_t i = 0; i < count; ++i) {
      R result;
      std::exception_ptr failure;
      try {
        work(i, result);
      } catch (...) {
        failure = std::current_exception();
      }
      take(i, result);
      if (failure) std::rethrow_exception(failure);
    }
    return;
  }

  const size_t window = result_window(jobs);
  scheduler_detail::Ring<R> ring(count, window < count ? window : count);
  ring.start(static_cast<int>(workers), work);
  for (size_t i = 0; i < count; ++i) {
    auto& slot = ring.wait_for(i);
    take(i, slot.result);
    if (slot.failure) std::rethrow_exception(slot.failure);
    ring.taken(i);
  }
}

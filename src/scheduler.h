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

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cl/rect.h"

// The number of workers the TRELLISAN_JOBS text asks for: a positive
// decimal number, nothing else around it. Raises CL_Error for any other
// text. Counts above kMaxJobs are taken as kMaxJobs.
int parse_job_count(const std::string& text);
constexpr int kMaxJobs = 256;

// The number of hardware threads, at least 1.
int hardware_job_count();

// Runs work(i) for i = 0 .. count - 1 on up to `jobs` threads (never more
// than count), and take(i) on the calling thread, for one i after the
// other, each once work(i) has returned. When work(i) raised, take(i) still
// runs, so that it can print what the item recorded before the failure,
// and then the failure is raised again on the calling thread.
//
// Items are started in input order, and an item starts only while fewer
// than `window` items are started but not yet taken, so a worker waits
// when it runs too far ahead of the calling thread. After a failure, in
// work or in take, no further item is started; the items still running
// are waited for, and nothing more is taken. With jobs 1 the calling
// thread does all of it itself: work(0), take(0), work(1), take(1), ...
void run_in_order(size_t count, int jobs, size_t window, const std::function<void(size_t)>& work,
                  const std::function<void(size_t)>& take);

// The results waiting between the workers and the calling thread: twice
// the workers, so that each can finish one item while the calling thread
// takes the one before.
inline size_t result_window(int jobs) { return 2 * static_cast<size_t>(jobs < 1 ? 1 : jobs); }

// run_in_order with a result of type R per item, kept in a ring of
// result_window(jobs) slots: work(i, r) fills a fresh R, take(i, r) uses
// it, and the slot is cleared again before it is reused. Results still
// held when a failure ends the run are destroyed before this returns.
template <typename R, typename Work, typename Take>
void run_ordered(size_t count, int jobs, Work work, Take take) {
  const size_t window = result_window(jobs);
  std::vector<R> slots(window < count ? window : count);
  run_in_order(
      count, jobs, window, [&](size_t i) { work(i, slots[i % slots.size()]); },
      [&](size_t i) {
        R& slot = slots[i % slots.size()];
        take(i, slot);
        slot = R();
      });
}

// What one work item writes to the console. On a worker the texts are
// kept until the calling thread prints them with replay(); on the calling
// thread itself (one job) they are printed at once, just as a plain loop
// prints them, and replay() has nothing left to print.
class ConsoleRecord {
 public:
  // A text for log_message on the empty channel.
  void log(std::string text);
  void log_rect(const std::string& text, const Rect& rect);
  void replay() const;

 private:
  std::vector<std::string> texts_;
};

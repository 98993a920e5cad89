// The scheduler: results reach the calling thread in input order whatever
// order the workers finish in, the first failure in input order is the one
// raised and stops further work, no more results wait than the window
// allows, and a worker's console text is printed by the calling thread. A
// failure for want of a resource on a worker is done again by the calling
// thread, with the rest of the run, and workers that cannot be started
// are done without.
#include "scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cl/error.h"
#include "cl/log.h"
#include "cl/platform.h"
#include "console.h"

namespace {

void pause_us(size_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

// A failure type the scheduler knows nothing about: it must arrive as it
// was raised.
struct ItemFailure {
  size_t item;
};

// Counts the results alive, so that a test sees that none outlives the run.
struct Counted {
  static std::atomic<int> alive;
  size_t value = 0;
  Counted() { ++alive; }
  Counted(const Counted& o) : value(o.value) { ++alive; }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --alive; }
};
std::atomic<int> Counted::alive{0};

// What the calling thread saw, and how far the workers got.
struct Trace {
  std::mutex mutex;
  std::vector<size_t> taken;
  size_t highest_started = 0;
  void started(size_t i) {
    const std::lock_guard<std::mutex> lock(mutex);
    highest_started = std::max(highest_started, i);
  }
};

TEST(RunOrdered, HandsResultsOverInInputOrderWhateverOrderTheyFinishIn) {
  for (const int jobs : {1, 2, 8, 64}) {
    Trace trace;
    const std::thread::id caller = std::this_thread::get_id();
    bool all_on_caller = true;
    Scheduler(jobs).run_ordered<Counted>(
        300,
        [&](size_t i, Counted& r) {
          pause_us((i * 7919) % 13 * 20);  // later items often finish first
          r.value = i * i;
        },
        [&](size_t i, Counted& r) {
          all_on_caller = all_on_caller && std::this_thread::get_id() == caller;
          EXPECT_EQ(r.value, i * i) << "jobs " << jobs;
          trace.taken.push_back(i);
        });
    std::vector<size_t> expected(300);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
    EXPECT_EQ(trace.taken, expected) << "jobs " << jobs;
    EXPECT_TRUE(all_on_caller);
    EXPECT_EQ(Counted::alive, 0);
  }
}

TEST(RunOrdered, OneJobRunsEachItemAndTakesItBeforeTheNext) {
  std::vector<std::string> events;
  const std::thread::id caller = std::this_thread::get_id();
  Scheduler(1).run_ordered<Counted>(
      3,
      [&](size_t i, Counted&) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        events.push_back("work " + std::to_string(i));
      },
      [&](size_t i, Counted&) { events.push_back("take " + std::to_string(i)); });
  EXPECT_EQ(events,
            (std::vector<std::string>{"work 0", "take 0", "work 1", "take 1", "work 2", "take 2"}));
}

TEST(RunOrdered, FirstFailureInInputOrderIsRaisedAsItWasAfterItsTake) {
  // Item 3 fails late; item 6 fails at once but comes after it. A plain
  // loop would stop at item 3, so that is what the caller must see.
  for (const int jobs : {1, 4, 8}) {
    Trace trace;
    try {
      Scheduler(jobs).run_ordered<Counted>(
          100,
          [&](size_t i, Counted& r) {
            trace.started(i);
            r.value = i;
            if (i == 3) {
              pause_us(30000);
              throw ItemFailure{3};
            }
            if (i == 6) throw ItemFailure{6};
          },
          [&](size_t i, Counted& r) {
            EXPECT_EQ(r.value, i);  // a failed item's result is still there
            trace.taken.push_back(i);
          });
      ADD_FAILURE() << "no failure raised, jobs " << jobs;
    } catch (const ItemFailure& f) {
      EXPECT_EQ(f.item, 3u) << "jobs " << jobs;
    }
    EXPECT_EQ(trace.taken, (std::vector<size_t>{0, 1, 2, 3})) << "jobs " << jobs;
    // Nothing starts once item 6 has failed, and nothing ever starts more
    // than a window ahead of the calling thread.
    EXPECT_LT(trace.highest_started, 3 + result_window(jobs)) << "jobs " << jobs;
    EXPECT_EQ(Counted::alive, 0);
  }
}

TEST(RunOrdered, FailureStopsHandingOutWork) {
  std::atomic<size_t> started{0};
  EXPECT_THROW(Scheduler(8).run_ordered<Counted>(
                   100000,
                   [&](size_t i, Counted&) {
                     ++started;
                     if (i == 10) throw std::runtime_error("item 10");
                   },
                   [&](size_t, Counted&) {}),
               std::runtime_error);
  EXPECT_LT(started.load(), 10 + result_window(8) + 1);
}

TEST(RunOrdered, AFailureInTakeEndsTheRunAndWaitsForTheWorkers) {
  std::atomic<int> running{0};
  std::vector<size_t> taken;
  try {
    Scheduler(8).run_ordered<Counted>(
        1000,
        [&](size_t, Counted&) {
          ++running;
          pause_us(200);
          --running;
        },
        [&](size_t i, Counted&) {
          taken.push_back(i);
          if (i == 20) throw CL_Error("take 20");
        });
    ADD_FAILURE() << "no failure raised";
  } catch (const CL_Error& e) {
    EXPECT_EQ(e.message(), "take 20");
  }
  EXPECT_EQ(taken.size(), 21u);
  EXPECT_EQ(running.load(), 0);  // every worker was done when the run returned
  EXPECT_EQ(Counted::alive, 0);
}

TEST(RunOrdered, WorkersWaitWhenTheyAreAWindowAhead) {
  // The calling thread is slow; the workers would race ahead without the
  // window, each holding a result.
  for (const int jobs : {2, 8}) {
    std::mutex mutex;
    size_t started = 0;
    size_t taken = 0;
    size_t most_waiting = 0;
    Scheduler(jobs).run_ordered<Counted>(
        200,
        [&](size_t, Counted&) {
          const std::lock_guard<std::mutex> lock(mutex);
          ++started;
          most_waiting = std::max(most_waiting, started - taken);
        },
        [&](size_t, Counted&) {
          pause_us(300);
          const std::lock_guard<std::mutex> lock(mutex);
          ++taken;
        });
    EXPECT_LE(most_waiting, result_window(jobs)) << "jobs " << jobs;
    EXPECT_GE(most_waiting, 2u) << "jobs " << jobs << ": the workers never ran ahead";
  }
}

TEST(RunOrdered, MoreJobsThanItemsAndNoItems) {
  std::vector<size_t> taken;
  Scheduler(64).run_ordered<Counted>(
      3, [](size_t i, Counted& r) { r.value = i + 1; },
      [&](size_t, Counted& r) { taken.push_back(r.value); });
  EXPECT_EQ(taken, (std::vector<size_t>{1, 2, 3}));
  Scheduler(8).run_ordered<Counted>(
      0, [](size_t, Counted&) { ADD_FAILURE(); }, [](size_t, Counted&) { ADD_FAILURE(); });
}

// The failures a worker may meet, each raised by a function so that a
// table can hold them.
using Raise = std::function<void()>;
void no_space() { throw CL_Error("No space left on device", FailureKind::kResource); }
void library_out_of_memory() {
  throw LibraryFatalError("Insufficient memory (case 4)", FailureKind::kResource);
}
void bad_alloc() { throw std::bad_alloc(); }
void damaged_file() { throw CL_Error("PNG file is truncated"); }
void library_fatal() { throw LibraryFatalError("Bogus Huffman table definition"); }
void internal_error() { throw std::runtime_error("internal"); }

struct RedoCase {
  const char* name;
  Raise raise;
  bool in_need;  // raised by need, else by work
  bool redone;   // a failure for want of a resource
};

class WorkerFailureTest : public testing::TestWithParam<RedoCase> {};

TEST_P(WorkerFailureTest,
       IsRedoneByTheCallingThreadWithTheRestOfTheRunWhenItWasForWantOfAResource) {
  // Item 7 fails whenever a worker does it, as it might when the others
  // hold the disk, the memory or the descriptors; done on the calling
  // thread it succeeds, as it would with one job. Which thread did each
  // item shows in its value.
  const RedoCase& c = GetParam();
  for (const int jobs : {2, 8, 64}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    const std::thread::id caller = std::this_thread::get_id();
    Scheduler scheduler(jobs);
    std::vector<size_t> taken;
    std::vector<size_t> values;
    std::atomic<int> failed_on_workers{0};
    const auto item = [&](size_t i, Counted& r, bool in_need) {
      const bool here = std::this_thread::get_id() == caller;
      if (i == 7 && !here && in_need == c.in_need) {
        ++failed_on_workers;
        c.raise();
      }
      r.value = here ? 1000 + i : i;
    };
    bool raised = false;
    try {
      scheduler.run_ordered<Counted>(
          40,
          [&](size_t i, Counted& r) {
            item(i, r, true);
            return uint64_t{0};
          },
          [&](size_t i, Counted& r) { item(i, r, false); },
          [&](size_t i, Counted& r) {
            taken.push_back(i);
            values.push_back(r.value);
          });
    } catch (...) {
      raised = true;
    }
    EXPECT_EQ(failed_on_workers.load(), 1);
    EXPECT_EQ(Counted::alive, 0);
    if (!c.redone) {
      // Raised as it was, after its take, as before.
      EXPECT_TRUE(raised);
      EXPECT_EQ(taken.size(), 8u);
      EXPECT_EQ(scheduler.jobs(), jobs);
      continue;
    }
    EXPECT_FALSE(raised);
    std::vector<size_t> expected_taken, expected_values;
    for (size_t i = 0; i < 40; ++i) {
      expected_taken.push_back(i);
      // What workers did after item 7 was dropped and done again.
      expected_values.push_back(i < 7 ? i : 1000 + i);
    }
    EXPECT_EQ(taken, expected_taken);
    EXPECT_EQ(values, expected_values);
    // The rest of the run is one job's too.
    EXPECT_EQ(scheduler.jobs(), 1);
    bool all_here = true;
    scheduler.run_ordered<Counted>(
        20, [&](size_t, Counted&) { all_here = all_here && std::this_thread::get_id() == caller; },
        [](size_t, Counted&) {});
    EXPECT_TRUE(all_here);
  }
}

const RedoCase kRedoCases[] = {
    {"no_space_in_work", no_space, false, true},
    {"no_space_in_need", no_space, true, true},
    {"library_out_of_memory", library_out_of_memory, false, true},
    {"bad_alloc", bad_alloc, false, true},
    {"damaged_file", damaged_file, false, false},
    {"damaged_file_in_need", damaged_file, true, false},
    {"library_fatal", library_fatal, false, false},
    {"internal_error", internal_error, false, false},
};

INSTANTIATE_TEST_SUITE_P(Failures, WorkerFailureTest, testing::ValuesIn(kRedoCases),
                         [](const testing::TestParamInfo<RedoCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(RunOrdered, AResourceFailureThatOneJobMeetsTooEndsTheRunAsOneJobEndsIt) {
  // Item 7 fails wherever it is done: after the redo the calling thread
  // meets it too, and that failure is the run's, after its take, with the
  // same items taken as with one job.
  for (const int jobs : {1, 8, 64}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    Scheduler scheduler(jobs);
    std::vector<size_t> taken;
    try {
      scheduler.run_ordered<Counted>(
          40,
          [](size_t i, Counted&) {
            if (i == 7) no_space();
          },
          [&](size_t i, Counted&) { taken.push_back(i); });
      ADD_FAILURE() << "no failure raised";
    } catch (const CL_Error& e) {
      EXPECT_EQ(e.message(), "No space left on device");
    }
    EXPECT_EQ(taken, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(Counted::alive, 0);
  }
}

// Starts up to `allowed` threads, then fails as a system out of threads
// does; counts the attempts.
StartThread starting_at_most(int allowed, std::atomic<int>& attempts) {
  return [allowed, &attempts](std::function<void()> body) {
    if (attempts++ >= allowed) throw std::system_error(EAGAIN, std::generic_category());
    return cl_platform::Thread(std::move(body));
  };
}

TEST(RunOrdered, WorkersThatCannotBeStartedAreDoneWithout) {
  for (const int allowed : {0, 1, 3}) {
    for (const int jobs : {8, 64}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + ", threads " + std::to_string(allowed));
      std::atomic<int> attempts{0};
      Scheduler scheduler(jobs, nullptr, starting_at_most(allowed, attempts));
      std::mutex mutex;
      std::set<std::thread::id> threads;
      std::vector<size_t> taken;
      scheduler.run_ordered<Counted>(
          100,
          [&](size_t i, Counted& r) {
            {
              const std::lock_guard<std::mutex> lock(mutex);
              threads.insert(std::this_thread::get_id());
            }
            pause_us(i % 3 * 50);
            r.value = i;
          },
          [&](size_t i, Counted& r) {
            EXPECT_EQ(r.value, i);
            taken.push_back(i);
          });
      std::vector<size_t> expected(100);
      for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
      EXPECT_EQ(taken, expected);
      // The attempt that failed ended the starting.
      EXPECT_EQ(attempts.load(), allowed + 1);
      const bool on_caller = threads.count(std::this_thread::get_id()) == 1;
      if (allowed == 0) {
        EXPECT_TRUE(on_caller);
        EXPECT_EQ(threads.size(), 1u);
      } else {
        EXPECT_FALSE(on_caller);
        EXPECT_LE(threads.size(), static_cast<size_t>(allowed));
      }
      // The pool does not grow back: the next run tries no more threads
      // than the last one started.
      EXPECT_EQ(scheduler.jobs(), allowed < 1 ? 1 : allowed);
      attempts = 0;
      scheduler.run_ordered<Counted>(
          100, [](size_t, Counted&) {}, [](size_t, Counted&) {});
      EXPECT_EQ(attempts.load(), allowed > 1 ? allowed : 0);
      EXPECT_EQ(Counted::alive, 0);
    }
  }
}

struct Logged {
  ConsoleRecord console;
};

TEST(ConsoleRecord, WorkersTextIsPrintedByTheCallingThreadInOrder) {
  struct Line {
    std::string text;
    std::thread::id thread;
  };
  std::vector<Line> lines;  // written by the log receiver alone
  const CL_Slot_v3 slot =
      CL_Log::sig_log().connect([&](const std::string&, int, const std::string& text) {
        lines.push_back(Line{text, std::this_thread::get_id()});
      });
  for (const int jobs : {1, 8}) {
    lines.clear();
    Scheduler(jobs).run_ordered<Logged>(
        50,
        [](size_t i, Logged& r) {
          r.console.log(std::to_string(i) + " - ");
          pause_us((i * 31) % 7 * 30);
          r.console.log_rect("Rect [%1, %2, %3, %4] (Size: %5 X %6)\n",
                             Rect(0, 0, static_cast<int32_t>(i), 1));
        },
        [](size_t, Logged& r) { r.console.replay(); });
    ASSERT_EQ(lines.size(), 100u);
    for (size_t i = 0; i < 50; ++i) {
      EXPECT_EQ(lines[2 * i].text, std::to_string(i) + " - ");
      EXPECT_EQ(lines[2 * i + 1].text, "Rect [0, 0, " + std::to_string(i) +
                                           ", 1] (Size: " + std::to_string(i) + " X 1)\n");
    }
    for (const Line& l : lines) EXPECT_EQ(l.thread, std::this_thread::get_id());
  }
}

}  // namespace

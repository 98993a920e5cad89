// The memory budget: items are admitted one after the other in their
// order, what they hold stays within the budget, one larger than the
// budget runs alone, and nothing waits for ever, kept images and failures
// included. Frame-sheet mode's outcome depends neither on its budget nor
// on the job count.
#include "memory_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cl/error.h"
#include "cl/log.h"
#include "cl/string_help.h"
#include "scheduler.h"
#include "single.h"
#include "support/fixtures.h"
#include "support/run.h"

namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// --- The budget's own rules ---------------------------------------------------

TEST(MemoryBudget, TurnsAreTakenInTheItemsOrder) {
  MemoryBudget budget(100);
  budget.open_turns(0);
  std::atomic<bool> second_admitted{false};
  std::thread second([&] {
    EXPECT_TRUE(budget.admit(1, 10));
    second_admitted = true;
  });
  pause_ms(50);
  EXPECT_FALSE(second_admitted) << "item 1 went ahead of item 0";
  EXPECT_TRUE(budget.admit(0, 10));
  second.join();
  EXPECT_TRUE(second_admitted);
  EXPECT_EQ(budget.held(), 20u);
}

TEST(MemoryBudget, WhatDoesNotFitWaitsUntilNoOtherItemHoldsAnyThenGoesAheadAlone) {
  MemoryBudget budget(100);
  budget.open_turns(0);
  EXPECT_TRUE(budget.admit(0, 60));
  EXPECT_TRUE(budget.admit(1, 30));
  std::atomic<bool> large_admitted{false};
  std::thread large([&] {
    EXPECT_TRUE(budget.admit(2, 500));  // five times the budget
    large_admitted = true;
  });
  pause_ms(50);
  EXPECT_FALSE(large_admitted);
  budget.release(60);
  pause_ms(50);
  EXPECT_FALSE(large_admitted) << "admitted beside another item";
  budget.release(30);
  large.join();
  EXPECT_EQ(budget.held(), 500u);
  // Nothing else fits beside it; a zero need only waits for its turn.
  EXPECT_TRUE(budget.admit(3, 0));
}

TEST(MemoryBudget, KeptImagesCountButNeverKeepALoneItemWaiting) {
  MemoryBudget budget(100);
  budget.keep(150);  // more than the whole budget
  budget.open_turns(0);
  EXPECT_TRUE(budget.admit(0, 10));  // alone: at once
  std::atomic<bool> next_admitted{false};
  std::thread next([&] {
    EXPECT_TRUE(budget.admit(1, 10));
    next_admitted = true;
  });
  pause_ms(50);
  EXPECT_FALSE(next_admitted) << "admitted beside item 0 over the budget";
  budget.let_go(100);  // now 50 kept and 10 held: 10 more fit
  next.join();
}

TEST(MemoryBudget, ClosedTurnsCallOffEveryAdmissionTillTheyOpenAgain) {
  MemoryBudget budget(100);
  budget.open_turns(0);
  std::atomic<int> refused{0};
  std::vector<std::thread> waiting;
  for (size_t i = 1; i <= 3; ++i) {
    waiting.emplace_back([&, i] {
      if (!budget.admit(i, 10)) ++refused;
    });
  }
  pause_ms(50);
  budget.close_turns();
  for (std::thread& t : waiting) t.join();
  EXPECT_EQ(refused.load(), 3);
  EXPECT_FALSE(budget.admit(0, 10));
  budget.open_turns(5);
  EXPECT_TRUE(budget.admit(5, 10));
  EXPECT_EQ(budget.held(), 10u);
}

// --- Admission through the scheduler ---------------------------------------------

struct Result {
  uint64_t need = 0;
};

// What ran at once: the needs of the items inside their work.
struct Watch {
  std::mutex mutex;
  uint64_t running = 0;
  size_t running_items = 0;
  uint64_t most_running = 0;
  size_t most_items = 0;
  std::vector<std::string> events;

  void start(size_t i, uint64_t need) {
    const std::lock_guard<std::mutex> lock(mutex);
    running += need;
    ++running_items;
    most_running = std::max(most_running, running);
    most_items = std::max(most_items, running_items);
    events.push_back("start " + std::to_string(i) + " with " + std::to_string(running_items));
  }
  void end(uint64_t need) {
    const std::lock_guard<std::mutex> lock(mutex);
    running -= need;
    --running_items;
  }
  void taken(size_t i) {
    const std::lock_guard<std::mutex> lock(mutex);
    events.push_back("take " + std::to_string(i));
  }
};

// Runs `needs.size()` items whose work takes a moment, each needing its
// bytes, on `jobs` workers within a budget of `limit`.
void run_needs(const std::vector<uint64_t>& needs, int jobs, uint64_t limit, Watch& watch) {
  MemoryBudget budget(limit);
  Scheduler scheduler(jobs, &budget);
  std::vector<size_t> taken;
  scheduler.run_ordered<Result>(
      needs.size(),
      [&](size_t i, Result& r) {
        r.need = needs[i];
        return needs[i];
      },
      [&](size_t i, Result& r) {
        watch.start(i, r.need);
        // Whole milliseconds: Windows sleeps no shorter, and rounds less
        // down to a mere yield.
        pause_ms(1 + static_cast<int>(i % 3));
        watch.end(r.need);
      },
      [&](size_t i, Result&) {
        watch.taken(i);
        taken.push_back(i);
      });
  EXPECT_EQ(taken.size(), needs.size());
  EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
  EXPECT_EQ(budget.held(), 0u);
}

TEST(BudgetAdmission, WhatItemsHoldAtOnceStaysWithinTheBudget) {
  std::mt19937 random(7);
  std::vector<uint64_t> needs(300);
  for (uint64_t& need : needs) need = 1 + random() % 40;
  for (const int jobs : {8, 64}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    Watch watch;
    run_needs(needs, jobs, 100, watch);
    EXPECT_LE(watch.most_running, 100u);
    EXPECT_GE(watch.most_items, 3u) << "the items never ran side by side";
  }
}

TEST(BudgetAdmission, AnItemLargerThanTheBudgetRunsAloneOnceTheItemsBeforeItAreTaken) {
  std::vector<uint64_t> needs(40, 10);
  needs[5] = needs[20] = 1000;
  for (const int jobs : {8, 64}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    Watch watch;
    run_needs(needs, jobs, 100, watch);
    for (const size_t big : {size_t{5}, size_t{20}}) {
      const std::vector<std::string>& e = watch.events;
      const auto start = std::find(e.begin(), e.end(), "start " + std::to_string(big) + " with 1");
      ASSERT_NE(start, e.end()) << "item " << big << " ran beside another";
      const auto taken_before = std::find(e.begin(), e.end(), "take " + std::to_string(big - 1));
      EXPECT_LT(taken_before, start)
          << "item " << big << " started before item " << big - 1 << " was taken";
      // No later item starts until it has been taken.
      const auto taken = std::find(e.begin(), e.end(), "take " + std::to_string(big));
      for (auto it = start + 1; it != taken; ++it)
        EXPECT_EQ(it->rfind("start", 0), std::string::npos) << *it;
    }
    EXPECT_GE(watch.most_items, 3u) << "the small items never ran side by side";
  }
}

TEST(BudgetAdmission, NothingWaitsForEverWhateverTheNeedsKeptImagesAndFailures) {
  // Needs of every size, zero and many times the budget included; images
  // kept beyond the budget; a failure in need, a failure for want of a
  // resource on a worker, and a failure in take, each while later items
  // wait for memory. Every run must end, and give back all it held.
  std::mt19937 random(11);
  std::vector<uint64_t> needs(200);
  for (uint64_t& need : needs) {
    const uint32_t pick = static_cast<uint32_t>(random() % 10);
    need = pick == 0 ? 0 : pick == 1 ? 500 + random() % 500 : 1 + random() % 60;
  }
  for (const int jobs : {1, 2, 8, 64}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    MemoryBudget budget(100);
    Scheduler scheduler(jobs, &budget);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<size_t> taken;
    try {
      scheduler.run_ordered<Result>(
          needs.size(),
          [&](size_t i, Result&) {
            if (i == 30) throw CL_Error("cannot read item 30");
            return needs[i];
          },
          [](size_t, Result&) {}, [&](size_t i, Result&) { taken.push_back(i); });
      ADD_FAILURE() << "no failure raised";
    } catch (const CL_Error& e) {
      EXPECT_EQ(e.message(), "cannot read item 30");
    }
    EXPECT_EQ(taken.size(), 31u);
    EXPECT_EQ(budget.held(), 0u);

    taken.clear();
    try {
      scheduler.run_ordered<Result>(
          needs.size(), [&](size_t i, Result&) { return needs[i]; },
          [&](size_t i, Result&) {
            if (i == 60 && std::this_thread::get_id() != caller) {
              throw CL_Error("No space left on device", FailureKind::kResource);
            }
          },
          [&](size_t i, Result&) {
            taken.push_back(i);
            if (i % 3 == 0) budget.keep(needs[i]);
            if (i == 150) throw CL_Error("take 150");
          });
      ADD_FAILURE() << "no failure raised";
    } catch (const CL_Error& e) {
      EXPECT_EQ(e.message(), "take 150");
    }
    EXPECT_EQ(taken.size(), 151u);
    EXPECT_EQ(budget.held(), 0u);
  }
}

// --- Frame-sheet mode -----------------------------------------------------------

// A 2 x 2 sheet of 16 x 16 cells, each drawn in a rect of its own.
TestImage sheet(int tag) {
  TestImage s(32, 32);
  for (int c = 0; c < 2; ++c) {
    for (int r = 0; r < 2; ++r) {
      const int x = c * 16, y = r * 16;
      s.fill(x + 1 + (tag + r) % 5, y + 2 + (tag + c) % 4, x + 13 + c, y + 12 + r,
             marker(x, y, tag));
    }
  }
  return s;
}

constexpr uint64_t kSheetBytes = 32 * 32 * 4;

struct SheetOutcome {
  std::string log;
  std::vector<std::string> listing;
  std::map<std::string, std::vector<uint8_t>> files;
};

SheetOutcome rebuild_sheets(int jobs, uint64_t budget) {
  const TempDir dir;
  for (int i = 0; i < 20; ++i) dir.write("s" + std::to_string(10 + i) + ".png", png_rgba(sheet(i)));
  dir.make_dir("out");
  SheetOutcome o;
  {
    const CL_Slot_v3 slot = CL_Log::sig_log().connect(
        [&](const std::string&, int, const std::string& text) { o.log += text; });
    ModeSettings settings;
    settings.frames_x = 2;
    settings.frames_y = 2;
    settings.padding = 3;
    settings.jobs = jobs;
    settings.memory_budget = budget;
    Single mode(dir.file("s"), dir.file("out/"), settings);
    mode.run();
  }
  replace_all(dir.path(), "DIR", o.log);
  o.listing = dir.list();
  for (const std::string& name : o.listing) {
    if (name.back() != '/') o.files[name] = dir.read(name);
  }
  return o;
}

TEST(SheetBudget, OutcomeIsOneJobsWhateverTheBudgetAndTheJobCount) {
  const SheetOutcome reference = rebuild_sheets(1, uint64_t{1} << 30);
  ASSERT_NE(reference.log.find("Optimizing DIR/s29.png Final bounding Rect"), std::string::npos)
      << reference.log;
  ASSERT_EQ(reference.listing.size(), 41u);
  // A sheet and its rebuilt form need a little over two sheets' bytes: 0
  // has every sheet wait until the one before is taken, three sheets'
  // bytes let one run at a time, six two at a time.
  for (const uint64_t budget : {uint64_t{0}, 3 * kSheetBytes, 6 * kSheetBytes}) {
    for (const int jobs : {1, 8, 64}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + ", budget " + std::to_string(budget));
      const SheetOutcome o = rebuild_sheets(jobs, budget);
      EXPECT_EQ(o.log, reference.log);
      EXPECT_EQ(o.listing, reference.listing);
      EXPECT_TRUE(o.files == reference.files);
    }
  }
}

}  // namespace

// The memory budget: a bound on the decoded images a run holds at once,
// the same for any number of workers. What an item will hold is known
// from its file's header before it is decoded (DecodeCost of
// image/image_file.h); the scheduler admits an item only when that fits
// beside what the items before it and the kept images hold.
//
// Admission follows the items' order, one after the other, and no item
// waits while it holds anything, so none can wait for memory that only a
// later item would give back. An item that does not fit goes ahead as soon
// as no other item holds any: one larger than the whole budget runs alone,
// and the oldest item waiting always goes ahead once the items before it
// are done. Images kept between passes count against the budget but never
// keep an item waiting on its own: with one job, nothing ever waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Images kept from one pass for the next, held by no item: their bytes
  // count from keep until let_go.
  void keep(uint64_t bytes);
  void let_go(uint64_t bytes);

  // For the scheduler. Turns start at item `first` and are taken in
  // order: each item of the run is admitted once, and only after the one
  // before it.
  void open_turns(size_t first);

  // Waits for the item's turn, then until its bytes fit beside what items
  // and kept images hold, or until no other item holds any; then counts
  // them as held and passes the turn on. 0 bytes only wait for the turn.
  // False, without counting anything, once close_turns has been called:
  // the item is not to run.
  bool admit(size_t item, uint64_t bytes);

  // Bytes an admitted item held are given back.
  void release(uint64_t bytes);

  // Wakes every waiting admit, which returns false, as every later one
  // does until open_turns.
  void close_turns();

  // What admitted items hold now, for tests.
  uint64_t held() const;

 private:
  const uint64_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t held_ = 0;  // by admitted items
  uint64_t kept_ = 0;
  size_t turn_ = 0;
  bool closed_ = false;
};

// The budget a run is given: the smaller of 1 GiB and a quarter of the
// physical memory.
uint64_t default_memory_budget();

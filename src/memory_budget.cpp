/*
 * Counts the bytes of admitted items and of kept images under one mutex, and lets admit wait on
 * one condition variable until turn and room allow it. Whatever can unblock a waiter ends in
 * notify_all, because the waiters wait for different turns and waking a single one could pick the
 * wrong one. open_turns wakes nobody, so it belongs before the admits it is to serve.
 */
#include "memory_budget.h"

#include "cl/platform.h"

void MemoryBudget::keep(uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  kept_ += bytes;
}

void MemoryBudget::let_go(uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Clamped at zero, since an unsigned total that wrapped would look full.
    kept_ -= bytes < kept_ ? bytes : kept_;
  }
  changed_.notify_all();
}

void MemoryBudget::open_turns(size_t first) {
  const std::lock_guard<std::mutex> lock(mutex_);
  turn_ = first;
  closed_ = false;
}

bool MemoryBudget::admit(size_t item, uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Compared so that no sum can overflow: a forged header may claim any
  // size.
  const auto fits = [&] {
    const uint64_t used = held_ + kept_;
    return used <= limit_ && bytes <= limit_ - used;
  };
  changed_.wait(lock,
                [&] { return closed_ || (turn_ == item && (bytes == 0 || fits() || held_ == 0)); });
  if (closed_) return false;
  held_ += bytes;
  ++turn_;
  lock.unlock();
  changed_.notify_all();
  return true;
}

void MemoryBudget::release(uint64_t bytes) {
  if (bytes == 0) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    held_ -= bytes < held_ ? bytes : held_;
  }
  changed_.notify_all();
}

void MemoryBudget::close_turns() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

uint64_t MemoryBudget::held() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

uint64_t default_memory_budget() {
  const uint64_t gib = uint64_t{1} << 30;
  const uint64_t quarter = cl_platform::physical_memory() / 4;
  return quarter > 0 && quarter < gib ? quarter : gib;
}

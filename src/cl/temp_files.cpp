#include "cl/temp_files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

namespace cl_platform {

namespace {

constexpr char kPrefix[] = ".trellisan-";
constexpr char kSuffix[] = ".tmp";
constexpr size_t kRandomLength = 8;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_temp_name(const std::string& name) {
  const size_t prefix = sizeof kPrefix - 1;
  const size_t suffix = sizeof kSuffix - 1;
  if (name.size() != prefix + kRandomLength + suffix) return false;
  if (name.compare(0, prefix, kPrefix) != 0) return false;
  if (name.compare(prefix + kRandomLength, suffix, kSuffix) != 0) return false;
  for (size_t i = prefix; i < prefix + kRandomLength; ++i) {
    if (!is_letter_or_digit(name[i])) return false;
  }
  return true;
}

std::string new_temp_name() {
  // Some random_device implementations are not random at all; the clock
  // and an address tell runs apart there.
  static const uint64_t seed = [] {
    std::random_device device;
    const uint64_t clock =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (uint64_t{device()} << 32) ^ device() ^ clock ^
           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&device));
  }();
  static std::atomic<uint64_t> counter{0};
  // splitmix64 of seed and counter: each call of the run gets its own value.
  uint64_t x = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  std::string name = kPrefix;
  for (size_t i = 0; i < kRandomLength; ++i) {
    name += kAlphabet[x % 62];
    x /= 62;
  }
  return name + kSuffix;
}

namespace temp_registry {

namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs lock-free atomics");

enum SlotState { kFree, kClaimed, kLive, kCleaning };

struct Slot {
  std::atomic<int> state{kFree};
  // Written by the owner while the slot is kClaimed, read by the clean-up
  // only after it has moved the slot from kLive to kCleaning.
  char* path = nullptr;
};

// Each worker holds a few files at a time; far more slots than any run
// needs.
constexpr int kSlots = 1024;
Slot slots[kSlots];

std::atomic<bool> cleaning_up{false};
std::atomic<int> creating{0};

}  // namespace

bool begin_creating() {
  creating.fetch_add(1);
  if (cleaning_up.load()) {
    creating.fetch_sub(1);
    return false;
  }
  return true;
}

void end_creating() { creating.fetch_sub(1); }

int add(const char* path) {
  const size_t size = std::strlen(path) + 1;
  std::unique_ptr<char[]> copy = std::make_unique<char[]>(size);
  std::memcpy(copy.get(), path, size);
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kClaimed)) {
      slots[i].path = copy.release();
      slots[i].state.store(kLive, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void forget(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  int expected = kLive;
  if (slots[slot].state.compare_exchange_strong(expected, kClaimed)) {
    const std::unique_ptr<char[]> path(slots[slot].path);
    slots[slot].path = nullptr;
    slots[slot].state.store(kFree, std::memory_order_release);
  }
  // Otherwise the clean-up holds the slot and may be reading its path; the
  // process is ending, so the path is left to it.
}

void remove_all(void (*remove)(const char* path), void (*wait_a_little)()) {
  cleaning_up.store(true);
  for (int i = 0; i < 1000 && creating.load() > 0; ++i) wait_a_little();
  for (Slot& slot : slots) {
    int expected = kLive;
    if (slot.state.compare_exchange_strong(expected, kCleaning, std::memory_order_acquire)) {
      remove(slot.path);
    }
  }
}

}  // namespace temp_registry

std::FILE* create_temp_in(const std::string& dir, CreateExclusively create, std::string& temp_path,
                          int& slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = dir + new_temp_name();
    if (!temp_registry::begin_creating()) {
      errno = EINTR;
      return nullptr;
    }
    // Registered before it exists, so that no moment passes in which the
    // file exists unregistered.
    const int claimed = temp_registry::add(candidate.c_str());
    if (claimed < 0) {
      temp_registry::end_creating();
      errno = EMFILE;
      return nullptr;
    }
    bool exists = false;
    std::FILE* stream = create(candidate, exists);
    const int error = errno;
    if (!stream) {
      // The name may be another's file: unregistered before the bracket
      // closes, so the clean-up never removes it.
      temp_registry::forget(claimed);
      temp_registry::end_creating();
      if (exists) continue;
      errno = error;
      return nullptr;
    }
    temp_registry::end_creating();
    temp_path = candidate;
    slot = claimed;
    return stream;
  }
  errno = EEXIST;
  return nullptr;
}

}  // namespace cl_platform

#include "cl/temp_files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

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
static_assert(std::atomic<intptr_t>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

enum SlotState { kFree, kClaimed, kLive, kCleaning };

struct Slot {
  std::atomic<int> state{kFree};
  // Written by the owner while the slot is kClaimed, read by the clean-up
  // only after it has moved the slot from kLive to kCleaning.
  char* path = nullptr;
  // Set by the owner once the file exists, inside a bracket; read by the
  // clean-up like path.
  std::atomic<intptr_t> lock{kNoLock};
};

// Each worker holds a few files at a time; far more slots than any run
// needs.
constexpr int kSlots = 1024;
Slot slots[kSlots];

std::atomic<bool> cleaning_up{false};
// Brackets open: creations and commits under way, which change what a
// slot's path names. The clean-up waits for them to close.
std::atomic<int> changing{0};

// What exit() removes with; set once, before any file exists.
const TempFileOps* exit_ops = nullptr;

// Opens a bracket for the life of the object, unless the clean-up has
// begun: then nothing more may be created or renamed.
class Bracket {
 public:
  Bracket() {
    changing.fetch_add(1);
    if (cleaning_up.load()) {
      changing.fetch_sub(1);
      open_ = false;
    }
  }
  ~Bracket() {
    if (open_) changing.fetch_sub(1);
  }
  Bracket(const Bracket&) = delete;
  Bracket& operator=(const Bracket&) = delete;

  bool open() const { return open_; }

 private:
  bool open_ = true;
};

// Registers a copy of path; returns its slot, or -1 when every slot is
// taken.
int add(const char* path) {
  const size_t size = std::strlen(path) + 1;
  std::unique_ptr<char[]> copy = std::make_unique<char[]>(size);
  std::memcpy(copy.get(), path, size);
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kClaimed)) {
      slots[i].path = copy.release();
      slots[i].lock.store(kNoLock);
      slots[i].state.store(kLive, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void attach(int slot, intptr_t lock) {
  if (slot >= 0 && slot < kSlots) slots[slot].lock.store(lock);
}

// Unregisters a slot; true when the owner has it back (-1 counts as
// such). False when the clean-up holds it and may be using its path and
// lock: the process is ending, so both are left to it.
bool forget(int slot) {
  if (slot < 0 || slot >= kSlots) return true;
  int expected = kLive;
  if (!slots[slot].state.compare_exchange_strong(expected, kClaimed)) return false;
  const std::unique_ptr<char[]> path(slots[slot].path);
  slots[slot].path = nullptr;
  slots[slot].lock.store(kNoLock);
  slots[slot].state.store(kFree, std::memory_order_release);
  return true;
}

extern "C" void remove_all_on_exit() {
  if (exit_ops) remove_all(*exit_ops);
}

}  // namespace

void remove_all_at_exit(const TempFileOps& ops) {
  if (exit_ops) return;
  exit_ops = &ops;
  std::atexit(remove_all_on_exit);
}

void remove_all(const TempFileOps& ops) {
  cleaning_up.store(true);
  for (int i = 0; i < 1000 && changing.load() > 0; ++i) ops.wait_a_little();
  for (Slot& slot : slots) {
    int expected = kLive;
    if (slot.state.compare_exchange_strong(expected, kCleaning, std::memory_order_acquire)) {
      ops.remove(slot.path, slot.lock.load());
    }
  }
}

}  // namespace temp_registry

std::FILE* create_temp_in(const std::string& dir, const TempFileOps& ops, TempFile& temp) {
  using namespace temp_registry;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = dir + new_temp_name();
    const Bracket bracket;
    if (!bracket.open()) {
      errno = EINTR;
      return nullptr;
    }
    // Registered before it exists, so that no moment passes in which the
    // file exists unregistered.
    const int slot = add(candidate.c_str());
    if (slot < 0) {
      errno = EMFILE;
      return nullptr;
    }
    intptr_t lock = kNoLock;
    bool retry = false;
    std::FILE* stream = ops.create(candidate, lock, retry);
    if (!stream) {
      // The name may be another's file: unregistered before the bracket
      // closes, so the clean-up never removes it.
      const int error = errno;
      forget(slot);
      if (retry) continue;
      errno = error;
      return nullptr;
    }
    attach(slot, lock);
    temp.path = candidate;
    temp.slot = slot;
    temp.lock = lock;
    return stream;
  }
  errno = EEXIST;
  return nullptr;
}

bool commit_temp(TempFile& temp, const std::string& target, const TempFileOps& ops) {
  using namespace temp_registry;
  const Bracket bracket;
  if (!bracket.open() || !forget(temp.slot)) {
    errno = EINTR;
    return false;
  }
  temp.slot = -1;
  if (!ops.rename(temp, target)) {
    // Still ours, and still to be removed if the run is cut short.
    const int error = errno;
    temp.slot = add(temp.path.c_str());
    attach(temp.slot, temp.lock);
    errno = error;
    return false;
  }
  ops.unlock(temp.lock);
  temp = TempFile();
  return true;
}

void discard_temp(TempFile& temp, const TempFileOps& ops) {
  if (temp.path.empty()) return;
  ops.remove(temp.path.c_str(), temp.lock);
  if (temp_registry::forget(temp.slot)) ops.unlock(temp.lock);
  temp = TempFile();
}

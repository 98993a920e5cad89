// The log signal: messages sent with CL_Log::log reach every connected
// receiver at once, on the calling thread. A CL_Slot_v3 is the connection;
// destroying it disconnects the receiver.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>

template <typename A1, typename A2, typename A3>
class CL_Signal_v3;

// Connection of one receiver; move-only, disconnects on destruction.
class CL_Slot_v3 {
 public:
  CL_Slot_v3() = default;
  explicit CL_Slot_v3(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
  CL_Slot_v3(CL_Slot_v3&& other) noexcept : disconnect_(std::move(other.disconnect_)) {
    other.disconnect_ = nullptr;
  }
  CL_Slot_v3& operator=(CL_Slot_v3&& other) noexcept {
    if (this != &other) {
      release();
      disconnect_ = std::move(other.disconnect_);
      other.disconnect_ = nullptr;
    }
    return *this;
  }
  CL_Slot_v3(const CL_Slot_v3&) = delete;
  CL_Slot_v3& operator=(const CL_Slot_v3&) = delete;
  ~CL_Slot_v3() { release(); }

  void release() {
    if (disconnect_) disconnect_();
    disconnect_ = nullptr;
  }

 private:
  std::function<void()> disconnect_;
};

template <typename A1, typename A2, typename A3>
class CL_Signal_v3 {
 public:
  using Receiver = std::function<void(A1, A2, A3)>;

  CL_Slot_v3 connect(Receiver receiver) {
    receivers_.push_front(std::move(receiver));
    auto it = receivers_.begin();
    return CL_Slot_v3([this, it] { receivers_.erase(it); });
  }

  void operator()(A1 a1, A2 a2, A3 a3) const {
    for (const Receiver& r : receivers_) r(a1, a2, a3);
  }

 private:
  std::list<Receiver> receivers_;
};

namespace CL_Log {

using Signal = CL_Signal_v3<const std::string&, int, const std::string&>;

// The process's log signal. It lives in the library layer for the whole
// process, like the logging facility of any library.
Signal& sig_log();

inline void log(const std::string& channel, int level, const std::string& text) {
  sig_log()(channel, level, text);
}

}  // namespace CL_Log

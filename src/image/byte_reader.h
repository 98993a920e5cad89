// ByteReader: the one way the readers look at file data. Every read is
// checked against the end of the data; running past it raises CL_Error with
// the reader's own "truncated" message instead of reading stray memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cl/error.h"

// A read-only view of a whole file held in memory.
struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

class ByteReader {
 public:
  ByteReader(ByteView bytes, const char* truncated_message)
      : data_(bytes.data), size_(bytes.size), truncated_(truncated_message) {}

  size_t size() const { return size_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool has(size_t n) const { return n <= remaining(); }

  void seek(size_t pos) {
    if (pos > size_) fail();
    pos_ = pos;
  }
  void skip(size_t n) {
    need(n);
    pos_ += n;
  }

  uint8_t u8() {
    need(1);
    return data_[pos_++];
  }
  uint16_t u16le() {
    need(2);
    const uint16_t v = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  uint32_t u32le() {
    need(4);
    const uint32_t v = uint32_t{data_[pos_]} | uint32_t{data_[pos_ + 1]} << 8 |
                       uint32_t{data_[pos_ + 2]} << 16 | uint32_t{data_[pos_ + 3]} << 24;
    pos_ += 4;
    return v;
  }
  int32_t i32le() { return static_cast<int32_t>(u32le()); }
  uint32_t u32be() {
    need(4);
    const uint32_t v = uint32_t{data_[pos_]} << 24 | uint32_t{data_[pos_ + 1]} << 16 |
                       uint32_t{data_[pos_ + 2]} << 8 | uint32_t{data_[pos_ + 3]};
    pos_ += 4;
    return v;
  }

  // The next n bytes, consumed; valid while the file data lives.
  const uint8_t* take(size_t n) {
    need(n);
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  // The byte at an absolute offset, without moving.
  uint8_t at(size_t offset) const {
    if (offset >= size_) fail();
    return data_[offset];
  }

  [[noreturn]] void fail() const { throw CL_Error(truncated_); }

 private:
  void need(size_t n) const {
    if (n > remaining()) fail();
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  const char* truncated_;
};

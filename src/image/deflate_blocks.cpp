#include "image/deflate_blocks.h"

#include <array>
#include <memory>

#include "cl/error.h"

namespace {

[[noreturn]] void bad_stream() { throw CL_Error("Cannot check a compressed PNG stripe"); }

// The stream's bits, lowest first. Bits past the end read as 0, so that
// the reads need no check of their own; past_end() tells when any were
// used, which the walk checks often enough never to go on for long.
class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next n bits (at most 32), not used up.
  uint32_t peek(unsigned n) {
    if (count_ < n) refill();
    return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << n) - 1));
  }
  void drop(unsigned n) {
    if (count_ < n) refill();
    buffer_ >>= n;
    count_ -= n;
  }
  uint32_t take(unsigned n) {
    const uint32_t value = peek(n);
    drop(n);
    return value;
  }

  uint64_t position() const { return uint64_t{next_} * 8 - count_; }
  bool past_end() const { return position() > uint64_t{size_} * 8; }

  // Skips to the next byte boundary, then n whole bytes.
  void skip_to_byte_then(uint64_t n) {
    const uint64_t byte = (position() + 7) / 8 + n;
    // Kept to just past the end, which past_end() then reports.
    next_ = byte > size_ ? size_ + 1 : static_cast<size_t>(byte);
    buffer_ = 0;
    count_ = 0;
  }

 private:
  void refill() {
    while (count_ <= 56) {
      const uint64_t byte = next_ < size_ ? data_[next_] : 0;
      ++next_;
      buffer_ |= byte << count_;
      count_ += 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t next_ = 0;  // the next byte for the buffer
  uint64_t buffer_ = 0;
  unsigned count_ = 0;
};

// One canonical Huffman code as a table indexed by the next kBits bits:
// each entry the symbol and its code's length, 0 where no code starts so
// (an incomplete code leaves such gaps; deflate allows them).
template <unsigned kBits>
class HuffmanTable {
 public:
  // lengths[s] is symbol s's code length, 0 for a symbol not used, at most
  // kBits. False when the lengths ask for more codes than there are.
  bool build(const uint8_t* lengths, unsigned count) {
    std::array<unsigned, kBits + 1> of_length{};
    for (unsigned s = 0; s < count; ++s) ++of_length[lengths[s]];
    of_length[0] = 0;
    int left = 1;
    std::array<unsigned, kBits + 2> next{};
    for (unsigned n = 1; n <= kBits; ++n) {
      left = 2 * left - static_cast<int>(of_length[n]);
      if (left < 0) return false;
      next[n + 1] = (next[n] + of_length[n]) << 1;
    }
    entries_.fill(0);
    for (unsigned s = 0; s < count; ++s) {
      const unsigned n = lengths[s];
      if (n == 0) continue;
      // Codes are packed from their first bit on, the reverse of the
      // order the table is read in.
      unsigned code = next[n]++;
      unsigned reversed = 0;
      for (unsigned b = 0; b < n; ++b, code >>= 1) reversed = (reversed << 1) | (code & 1);
      const uint16_t entry = static_cast<uint16_t>(n << 12 | s);
      for (unsigned at = reversed; at < entries_.size(); at += 1u << n) entries_[at] = entry;
    }
    return true;
  }

  unsigned decode(Bits& bits) const {
    const uint16_t entry = entries_[bits.peek(kBits)];
    if (entry == 0) bad_stream();
    bits.drop(entry >> 12);
    return entry & 0xFFF;
  }

 private:
  std::array<uint16_t, size_t{1} << kBits> entries_{};
};

constexpr unsigned kMaxCodeBits = 15;
using CodeTable = HuffmanTable<kMaxCodeBits>;

constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kLengthSymbols = 286;   // 257..285 are lengths
constexpr unsigned kDistanceSymbols = 30;  // 30 and 31 are never used

// The extra bits after length symbol 257 + i.
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

unsigned distance_extra(unsigned symbol) { return symbol < 4 ? 0 : symbol / 2 - 1; }

// The symbols of one block, up to its end-of-block code.
void walk_symbols(Bits& bits, const CodeTable& literals, const CodeTable& distances) {
  for (;;) {
    const unsigned symbol = literals.decode(bits);
    if (bits.past_end()) bad_stream();
    if (symbol < kEndOfBlock) continue;
    if (symbol == kEndOfBlock) return;
    if (symbol >= kLengthSymbols) bad_stream();
    bits.drop(kLengthExtra[symbol - kEndOfBlock - 1]);
    const unsigned distance = distances.decode(bits);
    if (distance >= kDistanceSymbols) bad_stream();
    bits.drop(distance_extra(distance));
  }
}

// The tables every fixed-code block uses.
struct FixedTables {
  FixedTables() {
    std::array<uint8_t, 288> lengths{};
    for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    literals.build(lengths.data(), 288);
    lengths.fill(5);
    distances.build(lengths.data(), 32);
  }
  CodeTable literals, distances;
};

// Reads a dynamic block's code lengths and makes its two tables.
void read_dynamic_tables(Bits& bits, CodeTable& literals, CodeTable& distances) {
  const unsigned literal_count = bits.take(5) + 257;
  const unsigned distance_count = bits.take(5) + 1;
  const unsigned length_code_count = bits.take(4) + 4;
  if (literal_count > kLengthSymbols || distance_count > kDistanceSymbols) bad_stream();

  static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
  std::array<uint8_t, 19> length_code_lengths{};
  for (unsigned i = 0; i < length_code_count; ++i) {
    length_code_lengths[kOrder[i]] = static_cast<uint8_t>(bits.take(3));
  }
  HuffmanTable<7> length_codes;
  if (!length_codes.build(length_code_lengths.data(), 19)) bad_stream();

  std::array<uint8_t, kLengthSymbols + kDistanceSymbols> lengths{};
  const unsigned total = literal_count + distance_count;
  for (unsigned i = 0; i < total;) {
    const unsigned symbol = length_codes.decode(bits);
    if (bits.past_end()) bad_stream();
    if (symbol < 16) {
      lengths[i++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint8_t repeated = 0;
    unsigned times = 0;
    if (symbol == 16) {
      if (i == 0) bad_stream();
      repeated = lengths[i - 1];
      times = 3 + bits.take(2);
    } else if (symbol == 17) {
      times = 3 + bits.take(3);
    } else {
      times = 11 + bits.take(7);
    }
    if (times > total - i) bad_stream();
    for (; times > 0; --times) lengths[i++] = repeated;
  }
  if (lengths[kEndOfBlock] == 0) bad_stream();  // a block that could not end
  if (!literals.build(lengths.data(), literal_count) ||
      !distances.build(lengths.data() + literal_count, distance_count)) {
    bad_stream();
  }
}

}  // namespace

FinalBlock find_final_block(const uint8_t* data, size_t size) {
  Bits bits(data, size);
  // Made on first use: libdeflate writes fixed-code blocks for small data
  // alone. Held apart from the stack, being 128 KiB.
  std::unique_ptr<FixedTables> fixed;
  std::unique_ptr<CodeTable[]> dynamic;
  for (;;) {
    const uint64_t start = bits.position();
    const bool final = bits.take(1) != 0;
    switch (bits.take(2)) {
      case 0: {
        bits.skip_to_byte_then(0);
        const uint32_t length = bits.take(16);
        if (bits.take(16) != (~length & 0xFFFF)) bad_stream();
        bits.skip_to_byte_then(length);
        break;
      }
      case 1:
        if (!fixed) fixed = std::make_unique<FixedTables>();
        walk_symbols(bits, fixed->literals, fixed->distances);
        break;
      case 2:
        if (!dynamic) dynamic = std::make_unique<CodeTable[]>(2);
        read_dynamic_tables(bits, dynamic[0], dynamic[1]);
        walk_symbols(bits, dynamic[0], dynamic[1]);
        break;
      default:
        bad_stream();
    }
    if (bits.past_end()) bad_stream();
    if (final) return {start, bits.position()};
  }
}

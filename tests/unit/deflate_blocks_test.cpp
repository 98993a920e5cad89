// The final block of a deflate stream, found without inflating it: the
// same bits zlib's inflate reports, stopping at every block's end, for
// every kind of block the compressors write; and a clear refusal, never a
// read outside the bytes, for streams that are cut short or damaged.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cl/error.h"
#include "image/deflate_blocks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// zlib's answer: inflate stops at each block's end and says, in
// data_type, whether it was the final block and how many bits of the last
// byte it read are not used yet.
FinalBlock zlib_final_block(const Bytes& stream) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Bytes out(size_t{64} << 10);
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  FinalBlock found;
  for (;;) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_BLOCK);
    if (result != Z_OK && result != Z_STREAM_END) {
      ADD_FAILURE() << "zlib cannot inflate the stream: " << result;
      break;
    }
    if (z.data_type & 128) {
      const uint64_t at = uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 7);
      if (z.data_type & 64) {
        found.end = at;
        break;
      }
      found.start = at;
    }
  }
  inflateEnd(&z);
  return found;
}

Bytes libdeflate_stream(const Bytes& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, data.size()));
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// zlib's deflate at a level with a strategy, the data given in pieces with
// a sync flush after each, so that empty stored blocks sit between the
// others.
Bytes zlib_stream(const Bytes& data, int strategy, size_t piece, int level = 6) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 * (data.size() / piece + 2));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  size_t done = 0;
  do {
    const size_t take = std::min(piece, data.size() - done);
    z.next_in = const_cast<uint8_t*>(data.data() + done);
    z.avail_in = static_cast<uInt>(take);
    done += take;
    EXPECT_NE(deflate(&z, done == data.size() ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
  } while (done < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes noise_bytes(size_t size, uint32_t seed) {
  Bytes b(size);
  for (uint8_t& x : b) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<uint8_t>(seed >> 24);
  }
  return b;
}

// Rows of a sprite: runs, repeats a row apart, a little noise; what the
// stripes hold.
Bytes sprite_bytes(size_t size) {
  Bytes b(size, 0);
  uint32_t seed = 3;
  for (size_t i = 0; i < size; ++i) {
    const size_t x = i % 4096, y = i / 4096;
    if ((x / 4 + y) % 97 < 40) continue;
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>((x & 3) == 3 ? 255 : x * 7 + y + (seed >> 29));
  }
  return b;
}

// Fields packed lowest bit first, as deflate packs them: `fields` as
// (value, bits), then `repeat` more of one.
Bytes packed(const std::vector<std::pair<uint32_t, unsigned>>& fields,
             std::pair<uint32_t, unsigned> repeated, int repeat) {
  Bytes out;
  unsigned used = 0;
  const auto put = [&](uint32_t value, unsigned bits) {
    for (unsigned b = 0; b < bits; ++b, ++used) {
      if (used % 8 == 0) out.push_back(0);
      out.back() = static_cast<uint8_t>(out.back() | ((value >> b) & 1) << (used % 8));
    }
  };
  for (const auto& [value, bits] : fields) put(value, bits);
  for (int i = 0; i < repeat; ++i) put(repeated.first, repeated.second);
  return out;
}

struct Input {
  std::string name;
  Bytes data;
};

std::vector<Input> inputs() {
  return {{"empty", {}},
          {"one byte", {42}},
          {"zeros", Bytes(100000, 0)},
          {"noise over several stored blocks", noise_bytes(200000, 1)},
          {"sprite rows", sprite_bytes(size_t{3} << 20)},
          {"text", [] {
             const std::string line = "a frame, a cell, a sheet; ";
             Bytes b;
             for (int i = 0; i < 5000; ++i) b.insert(b.end(), line.begin(), line.end() - i % 7);
             return b;
           }()}};
}

TEST(FinalBlockTest, AgreesWithZlibOnEveryKindOfBlock) {
  size_t streams = 0;
  for (const Input& input : inputs()) {
    std::vector<std::pair<std::string, Bytes>> made;
    for (const int level : {0, 1, 5, 9, 12}) {
      made.emplace_back("libdeflate level " + std::to_string(level),
                        libdeflate_stream(input.data, level));
    }
    if (!input.data.empty()) {
      made.emplace_back("zlib fixed codes, sync flushes", zlib_stream(input.data, Z_FIXED, 5000));
      made.emplace_back("zlib dynamic codes, sync flushes",
                        zlib_stream(input.data, Z_DEFAULT_STRATEGY, 70000));
      made.emplace_back("zlib stored",
                        zlib_stream(input.data, Z_DEFAULT_STRATEGY, input.data.size(), 0));
    }
    for (const auto& [how, stream] : made) {
      SCOPED_TRACE(input.name + ", " + how);
      ASSERT_FALSE(stream.empty());
      const FinalBlock expected = zlib_final_block(stream);
      const FinalBlock found = find_final_block(stream.data(), stream.size());
      EXPECT_EQ(found.start, expected.start);
      EXPECT_EQ(found.end, expected.end);
      ++streams;
    }
  }
  EXPECT_EQ(streams, 6 * 5 + 5 * 3);  // every stream was checked
}

TEST(FinalBlockTest, RefusesStreamsThatAreNotWhole) {
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"no bytes", {}},
      {"the reserved block type", {0x07, 0x00}},
      {"a stored length whose complement differs", {0x01, 0x05, 0x00, 0xFA, 0xFE}},
      {"a stored block longer than the bytes", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}},
      {"no final block", {0x00, 0x00, 0x00, 0xFF, 0xFF}},
      // A final dynamic block whose code-length code gives each of its 19
      // symbols a one-bit code: more codes than one bit makes.
      {"an over-full code", packed({{1, 1}, {2, 2}, {0, 5}, {0, 5}, {15, 4}}, {1, 3}, 19)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(find_final_block(bytes.data(), bytes.size()), CL_Error);
  }
  // Every stream cut before its end code.
  const Bytes stream = libdeflate_stream(sprite_bytes(size_t{1} << 18), 5);
  const uint64_t end = zlib_final_block(stream).end;
  size_t cut = 0;
  for (size_t size = 0; size < (end + 7) / 8; size += 1 + size / 64, ++cut) {
    SCOPED_TRACE(size);
    // Held in a buffer of its own size, so that the sanitizers see a read
    // past it.
    const Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(find_final_block(part.data(), part.size()), CL_Error);
  }
  EXPECT_GT(cut, 100u);
}

TEST(FinalBlockTest, DamagedStreamsEndInAnAnswerInsideTheBytesOrARefusal) {
  const Bytes stream = libdeflate_stream(sprite_bytes(size_t{1} << 16), 5);
  uint32_t seed = 11;
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes damaged = stream;
    for (int flips = 0; flips < 1 + round % 4; ++flips) {
      seed = seed * 1664525u + 1013904223u;
      damaged[(seed >> 8) % damaged.size()] ^= static_cast<uint8_t>(1u << (seed & 7));
    }
    try {
      const FinalBlock found = find_final_block(damaged.data(), damaged.size());
      EXPECT_LT(found.start, found.end);
      EXPECT_LE(found.end, uint64_t{damaged.size()} * 8);
    } catch (const CL_Error&) {
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
}

}  // namespace

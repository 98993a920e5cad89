// Where a raw deflate stream's final block lies, found by walking the
// stream as an inflater would, block headers, Huffman tables and every
// symbol, without making any of its output. That is what a whole stream,
// as libdeflate writes one, needs to have more deflate data put after it
// (png_stripes.h), at a fraction of inflating it.
#pragma once

#include <cstddef>
#include <cstdint>

// Bits count from the lowest bit of the first byte, as deflate packs them.
struct FinalBlock {
  uint64_t start = 0;  // the final block's first header bit
  uint64_t end = 0;    // the bit after its end-of-block code
};

// Raises CL_Error when the bytes do not begin with a whole deflate stream:
// a reserved block type, a stored length and its complement that differ,
// a code the tables do not hold, lengths that make no code, or a stream cut
// short. Never reads outside the bytes.
FinalBlock find_final_block(const uint8_t* data, size_t size);

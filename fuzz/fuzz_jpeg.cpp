// Feeds arbitrary bytes to the JPEG reader: the code that ships, whose
// fatal library errors arrive as a LibraryFatalError.
//
// One kind of input is kept from it. A frame of several scans makes the
// library allocate a store of every coefficient of the image as it starts,
// and an arithmetic-coded frame may hold a large flat picture in a few
// bytes, so that it is decoded in full. Both are sound, but under the
// sanitizers a large one takes a tenth of a second and more a run, which
// would starve the fuzzer of runs; so frames of those kinds over a
// megapixel are not fed. Sequential Huffman-coded frames are fed at any
// size: their data gives out at the first row it does not hold.
#include <cstddef>
#include <cstdint>

#include "fuzz_reader.h"

namespace {

// True when the first frame header, found by walking the marker segments
// from the start as the library does (skipping stray bytes up to the next
// 0xFF), is progressive or arithmetic-coded and claims more than a
// megapixel.
bool large_costly_frame(const uint8_t* data, size_t size) {
  size_t pos = 2;  // behind SOI, if the stream has one
  while (pos + 9 <= size) {
    const uint8_t marker = data[pos + 1];
    if (data[pos] != 0xFF || marker == 0xFF) {  // a stray or fill byte
      ++pos;
      continue;
    }
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      const uint32_t height = uint32_t{data[pos + 5]} << 8 | data[pos + 6];
      const uint32_t width = uint32_t{data[pos + 7]} << 8 | data[pos + 8];
      const bool sequential_huffman = marker == 0xC0 || marker == 0xC1;
      return !sequential_huffman && uint64_t{width} * height > (uint64_t{1} << 20);
    }
    const bool bare = marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9);
    pos += bare ? 2 : 2 + (size_t{data[pos + 2]} << 8 | data[pos + 3]);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (large_costly_frame(data, size)) return 0;
  // A few bytes make an image of many megapixels; reading all of it back
  // would make each run several times slower, so the loaded image is left
  // unread.
  return fuzz::feed(CL_JPEGProvider::load, CL_JPEGProvider::cost, data, size,
                    fuzz::Pixels::left_unread);
}

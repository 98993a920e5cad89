// The body every reader fuzzer shares. Refusing a file with CL_Error, or
// with the LibraryFatalError of a library that cannot read it, is the
// expected outcome for most inputs; anything else the sanitizers or the
// fuzzer catch (a crash, a leak, a hang, a memory limit) is a fault. So is
// a decoded image whose size is not the one its header's cost gave: the
// memory budget counts on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cl/error.h"
#include "image/providers.h"

namespace fuzz {

using Loader = CL_PixelBuffer (*)(ByteView);
using Cost = DecodeCost (*)(ByteView);

inline DecodeCost cost_of(Cost cost, ByteView file) {
  try {
    return cost(file);
  } catch (const CL_Error&) {
  } catch (const LibraryFatalError&) {
  }
  return DecodeCost();
}

// left_unread is for readers whose images grow large from a few bytes,
// where reading every pixel back costs far more runs than it finds faults.
enum class Pixels { read_back, left_unread };

inline int feed(Loader load, Cost cost, const uint8_t* data, size_t size,
                Pixels pixels = Pixels::read_back) {
  const DecodeCost expected = cost_of(cost, ByteView{data, size});
  try {
    const CL_PixelBuffer image = load(ByteView{data, size});
    if (image.get_width() != expected.width || image.get_height() != expected.height ||
        uint64_t(image.get_pitch()) * uint64_t(image.get_height()) > expected.bytes) {
      std::abort();
    }
    if (pixels == Pixels::left_unread) return 0;
    // Read every pixel back, so that a buffer smaller than it claims shows
    // up under the sanitizers.
    uint32_t sum = 0;
    for (int y = 0; y < image.get_height(); ++y) {
      for (int x = 0; x < image.get_width(); ++x) sum += image.read_pixel(x, y);
    }
    // Kept, so that the compiler cannot drop the reads.
    volatile uint32_t sink = sum;
    static_cast<void>(sink);
  } catch (const CL_Error&) {
  } catch (const LibraryFatalError&) {
  }
  return 0;
}

}  // namespace fuzz

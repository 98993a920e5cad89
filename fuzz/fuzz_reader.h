// The body every reader fuzzer shares. Refusing a file with CL_Error, or
// with the LibraryFatalError of a library that cannot read it, is the
// expected outcome for most inputs; anything else the sanitizers or the
// fuzzer catch (a crash, a leak, a hang, a memory limit) is a fault.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cl/error.h"
#include "image/providers.h"

namespace fuzz {

using Loader = CL_PixelBuffer (*)(ByteView);

// left_unread is for readers whose images grow large from a few bytes,
// where reading every pixel back costs far more runs than it finds faults.
enum class Pixels { read_back, left_unread };

inline int feed(Loader load, const uint8_t* data, size_t size, Pixels pixels = Pixels::read_back) {
  try {
    const CL_PixelBuffer image = load(ByteView{data, size});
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

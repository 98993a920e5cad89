// Feeds arbitrary bytes to the PCX reader. Refusing a file with CL_Error is
// the expected outcome for most inputs; anything else the sanitizers or the
// fuzzer catch is a fault.
#include <cstddef>
#include <cstdint>

#include "cl/error.h"
#include "image/providers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const CL_PixelBuffer image = CL_PCXProvider::load(ByteView{data, size});
    // Read every pixel back, so that a buffer smaller than it claims shows
    // up under the sanitizers.
    uint32_t sum = 0;
    for (int y = 0; y < image.get_height(); ++y) {
      for (int x = 0; x < image.get_width(); ++x) sum += image.read_pixel(x, y);
    }
    volatile uint32_t sink = sum;
    (void)sink;
  } catch (const CL_Error&) {
  }
  return 0;
}

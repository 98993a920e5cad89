// Feeds arbitrary bytes to the PNG reader: a refusal is fine, anything the
// sanitizers or the fuzzer's memory limit catch is not.
#include <cstddef>
#include <cstdint>

#include "cl/error.h"
#include "image/providers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    CL_PNGProvider::load(ByteView{data, size});
  } catch (const CL_Error&) {
  }
  return 0;
}

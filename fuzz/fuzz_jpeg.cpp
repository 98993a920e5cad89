// Feeds arbitrary bytes to the JPEG reader. A refused file is a CL_Error
// (in this build the decoder's fatal errors arrive as one too); anything
// else, a crash, a leak, a sanitizer report or a hang, is a finding.
#include <cstddef>
#include <cstdint>

#include "cl/error.h"
#include "image/providers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    CL_JPEGProvider::load(ByteView{data, size});
  } catch (const CL_Error&) {
  }
  return 0;
}

// Feeds arbitrary bytes to the Targa reader.
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::feed(CL_TargaProvider::load, CL_TargaProvider::cost, data, size);
}

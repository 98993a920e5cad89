// Feeds arbitrary bytes to the PCX reader.
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::feed(CL_PCXProvider::load, CL_PCXProvider::cost, data, size);
}

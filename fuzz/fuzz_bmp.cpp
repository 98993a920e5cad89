// Feeds arbitrary bytes to the BMP reader.
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::feed(CL_BMPProvider::load, CL_BMPProvider::cost, data, size);
}

// Feeds arbitrary bytes to the PNG reader.
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A 32 KiB file can inflate to the full size limit of 256 megapixels;
  // reading all of them back under the sanitizers takes longer than the
  // fuzzer's timeout, so the loaded image is left unread.
  return fuzz::feed(CL_PNGProvider::load, CL_PNGProvider::cost, data, size,
                    fuzz::Pixels::left_unread);
}

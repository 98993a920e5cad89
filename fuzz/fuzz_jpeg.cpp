// Feeds arbitrary bytes to the JPEG reader. In this build the decoder's
// fatal errors, which otherwise end the process, arrive as a CL_Error too.
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A few bytes make an image of up to a megapixel (the fuzzing build's
  // limit); reading all of it back would make each run several times
  // slower, so the loaded image is left unread.
  return fuzz::feed(CL_JPEGProvider::load, data, size, fuzz::Pixels::left_unread);
}

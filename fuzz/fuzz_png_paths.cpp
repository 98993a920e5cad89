// Feeds arbitrary bytes to both PNG reading paths, the reader's own and
// libpng's, and holds them to each other: the same image pixel for pixel,
// or both refusals with the same message. Inputs whose first byte is odd
// get every chunk's CRC set right first, so that the fuzzer reaches what
// lies behind the CRC checks; that byte is then dropped.
#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl/error.h"
#include "image/providers.h"

namespace {

struct Outcome {
  std::string error;
  CL_PixelBuffer image;
};

Outcome outcome_of(CL_PixelBuffer (*load)(ByteView), const std::vector<uint8_t>& bytes) {
  Outcome o;
  try {
    o.image = load(ByteView{bytes.data(), bytes.size()});
  } catch (const CL_Error& e) {
    o.error = e.message();
  }
  return o;
}

bool same_pixels(const CL_PixelBuffer& a, const CL_PixelBuffer& b) {
  if (a.get_width() != b.get_width() || a.get_height() != b.get_height()) return false;
  for (int y = 0; y < a.get_height(); ++y) {
    const size_t row = 4 * static_cast<size_t>(a.get_width());
    if (std::memcmp(a.get_data() + y * size_t(a.get_pitch()),
                    b.get_data() + y * size_t(b.get_pitch()), row) != 0) {
      return false;
    }
  }
  return true;
}

void put_u32be(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Rewrites the CRC of every whole chunk after the signature.
void set_crcs(std::vector<uint8_t>& file) {
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const uint32_t length = uint32_t{file[pos]} << 24 | uint32_t{file[pos + 1]} << 16 |
                            uint32_t{file[pos + 2]} << 8 | file[pos + 3];
    if (length > file.size() - pos - 12) return;
    put_u32be(&file[pos + 8 + length], libdeflate_crc32(0, &file[pos + 4], length + 4));
    pos += 12 + size_t{length};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> file(data + 1, data + size);
  if (data[0] & 1) set_crcs(file);
  const Outcome ours = outcome_of(CL_PNGProvider::load, file);
  const Outcome libpng = outcome_of(CL_PNGProvider::load_with_libpng, file);
  if (ours.error != libpng.error) std::abort();
  if (ours.error.empty() && !same_pixels(ours.image, libpng.image)) std::abort();
  return 0;
}

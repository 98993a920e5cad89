// Writes a test sequence for the run benchmark: COUNT frames of SIZE x SIZE
// pixels, each a textured opaque blob that drifts across a transparent
// field, so that both the bounds scan and the encoder do realistic work.
//
//   make_frames_tool DIR COUNT SIZE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cl/error.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_frames_tool DIR COUNT SIZE\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::atoi(argv[2]);
  const int size = std::atoi(argv[3]);
  try {
    uint32_t seed = 12345;
    for (int f = 0; f < count; ++f) {
      CL_PixelBuffer frame(size, size);
      const int cx = size / 3 + (f * 7) % (size / 3);
      const int cy = size / 2 + ((f * 5) % (size / 8)) - size / 16;
      const int r = size / 5 + f % 9;
      for (int y = 0; y < size; ++y) {
        uint8_t* row = frame.get_data() + static_cast<size_t>(y) * frame.get_pitch();
        for (int x = 0; x < size; ++x) {
          const int dx = x - cx, dy = y - cy;
          if (dx * dx + dy * dy > r * r) continue;
          seed = seed * 1103515245u + 12345u;
          row[x * 4 + 0] = static_cast<uint8_t>(x * 255 / size);
          row[x * 4 + 1] = static_cast<uint8_t>(y * 255 / size);
          row[x * 4 + 2] = static_cast<uint8_t>(seed >> 24 & 0x3F);
          row[x * 4 + 3] = 255;
        }
      }
      char name[32];
      std::snprintf(name, sizeof name, "/Frame%04d.png", f);
      save_image(frame, dir + name);
    }
  } catch (const CL_Error& e) {
    std::fprintf(stderr, "make_frames_tool: %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}

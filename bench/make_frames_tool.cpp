// Writes the inputs of the run benchmarks.
//
//   make_frames_tool DIR COUNT SIZE
//     COUNT frames of SIZE x SIZE pixels, Frame0000.png on: each a textured
//     opaque blob that drifts across a wide transparent field, so that both
//     the bounds scan and the encoder do realistic work.
//   make_frames_tool --sheets DIR COUNT WIDTH HEIGHT FX FY
//     COUNT sheets of WIDTH x HEIGHT, Sheet00.png on, each a grid of FX x FY
//     cells holding one such blob, moving from cell to cell.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/error.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"

namespace {

uint32_t seed = 12345;

// A blob of radius r around (cx, cy), clipped to the rect (x0, y0) - (x1, y1).
void blob(const CL_PixelBuffer& image, int x0, int y0, int x1, int y1, int cx, int cy, int r) {
  const int w = x1 - x0, h = y1 - y0;
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = image.get_data() + static_cast<size_t>(y) * image.get_pitch();
    for (int x = x0; x < x1; ++x) {
      const int dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy > r * r) continue;
      seed = seed * 1103515245u + 12345u;
      row[x * 4 + 0] = static_cast<uint8_t>((x - x0) * 255 / w);
      row[x * 4 + 1] = static_cast<uint8_t>((y - y0) * 255 / h);
      row[x * 4 + 2] = static_cast<uint8_t>(seed >> 24 & 0x3F);
      row[x * 4 + 3] = 255;
    }
  }
}

// Where frame f of a sequence of size x size puts its blob.
void frame_blob(const CL_PixelBuffer& image, int x0, int y0, int size, int f) {
  const int cx = size / 3 + (f * 7) % (size / 3);
  const int cy = size / 2 + ((f * 5) % (size / 8)) - size / 16;
  const int r = size / 5 + f % 9;
  blob(image, x0, y0, x0 + size, y0 + size, x0 + cx, y0 + cy, r);
}

int frames(const std::string& dir, int count, int size) {
  for (int f = 0; f < count; ++f) {
    CL_PixelBuffer frame(size, size);
    frame_blob(frame, 0, 0, size, f);
    char name[32];
    std::snprintf(name, sizeof name, "/Frame%04d.png", f);
    save_image(frame, dir + name);
  }
  return 0;
}

int sheets(const std::string& dir, int count, int width, int height, int fx, int fy) {
  const int cw = width / fx, ch = height / fy;
  const int side = cw < ch ? cw : ch;
  for (int s = 0; s < count; ++s) {
    CL_PixelBuffer sheet(width, height);
    for (int c = 0; c < fx; ++c) {
      for (int r = 0; r < fy; ++r) {
        const int f = s * fx * fy + c * fy + r;
        frame_blob(sheet, c * cw + (cw - side) / 2, r * ch + (ch - side) / 2, side, f);
      }
    }
    char name[32];
    std::snprintf(name, sizeof name, "/Sheet%02d.png", s);
    save_image(sheet, dir + name);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 8 && std::strcmp(argv[1], "--sheets") == 0) {
      return sheets(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                    std::atoi(argv[6]), std::atoi(argv[7]));
    }
    if (argc == 4) return frames(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
  } catch (const CL_Error& e) {
    std::fprintf(stderr, "make_frames_tool: %s\n", e.message().c_str());
    return 1;
  }
  std::fprintf(stderr,
               "usage: make_frames_tool DIR COUNT SIZE\n"
               "       make_frames_tool --sheets DIR COUNT WIDTH HEIGHT FX FY\n");
  return 2;
}

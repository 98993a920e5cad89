// Draws a sprite as an engine shows it, for docs/make-bleed-picture: the
// texture magnified with bilinear filtering of straight (not premultiplied)
// RGBA, as a GPU samples a plain texture, then blended over a light
// background. Image editors weight colour by alpha when they resize, which
// hides the fringe this is meant to show. The edge work itself is the
// program's: the script runs trellisan for it.
//
//   bleed_picture_tool SCALE IN OUT
//     OUT is an opaque PNG of IN magnified SCALE times.
//   bleed_picture_tool --key-to-alpha R,G,B IN OUT
//     OUT is IN as a PNG whose opaque pixels of the key have alpha 0 and
//     keep their colour, as some editors leave transparent pixels.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/error.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"

namespace {

constexpr uint8_t kBackground[3] = {0xE8, 0xEE, 0xF5};

// "R,G,B" as a colour 0xFFRRGGBB; false when it does not read so.
bool parse_colour(const char* text, uint32_t* colour) {
  int r, g, b;
  char end;
  if (std::sscanf(text, "%d,%d,%d%c", &r, &g, &b, &end) != 3) return false;
  if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return false;
  *colour = 0xFF000000u | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 |
            static_cast<uint32_t>(b);
  return true;
}

// The key's opaque pixels get alpha 0, their colour left as it was.
void key_to_alpha(const CL_PixelBuffer& image, uint32_t key) {
  for (int y = 0; y < image.get_height(); ++y) {
    for (int x = 0; x < image.get_width(); ++x) {
      if (image.read_pixel(x, y) == key) {
        image.get_data()[static_cast<size_t>(y) * image.get_pitch() + x * 4 + 3] = 0;
      }
    }
  }
}

// Texel (x, y) clamped to the edge, channel c (R, G, B, A), from 0 to 1.
double texel(const CL_PixelBuffer& t, int x, int y, int c) {
  x = x < 0 ? 0 : x >= t.get_width() ? t.get_width() - 1 : x;
  y = y < 0 ? 0 : y >= t.get_height() ? t.get_height() - 1 : y;
  return t.get_data()[static_cast<size_t>(y) * t.get_pitch() + x * 4 + c] / 255.0;
}

// Samples at the centre of every output pixel, mixing the four nearest
// texels by their distance in each of R, G, B and A alike, then blends the
// sample over the background by its alpha.
CL_PixelBuffer magnify(const CL_PixelBuffer& t, int scale) {
  CL_PixelBuffer out(t.get_width() * scale, t.get_height() * scale);
  for (int oy = 0; oy < out.get_height(); ++oy) {
    const double v = (oy + 0.5) / scale - 0.5;
    const int y0 = static_cast<int>(std::floor(v));
    const double fy = v - y0;
    for (int ox = 0; ox < out.get_width(); ++ox) {
      const double u = (ox + 0.5) / scale - 0.5;
      const int x0 = static_cast<int>(std::floor(u));
      const double fx = u - x0;
      double s[4];
      for (int c = 0; c < 4; ++c) {
        const double top = texel(t, x0, y0, c) * (1 - fx) + texel(t, x0 + 1, y0, c) * fx;
        const double bottom = texel(t, x0, y0 + 1, c) * (1 - fx) + texel(t, x0 + 1, y0 + 1, c) * fx;
        s[c] = top * (1 - fy) + bottom * fy;
      }
      uint8_t* p = out.get_data() + static_cast<size_t>(oy) * out.get_pitch() + ox * 4;
      for (int c = 0; c < 3; ++c) {
        const double blended = s[c] * 255 * s[3] + kBackground[c] * (1 - s[3]);
        p[c] = static_cast<uint8_t>(std::lround(blended));
      }
      p[3] = 255;
    }
  }
  return out;
}

int usage() {
  std::fprintf(stderr,
               "usage: bleed_picture_tool SCALE IN OUT\n"
               "       bleed_picture_tool --key-to-alpha R,G,B IN OUT\n");
  return 2;
}

// IN in the program's 32-bit format.
CL_PixelBuffer load_rgba(const char* path) {
  const CL_PixelBuffer input = load_image(path);
  CL_PixelBuffer image(input.get_width(), input.get_height());
  const Rect all(0, 0, image.get_width(), image.get_height());
  input.copy_rect(image, all, all);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return usage();
  uint32_t key = 0;
  const bool to_alpha = argc == 5;
  if (to_alpha && (std::strcmp(argv[1], "--key-to-alpha") != 0 || !parse_colour(argv[2], &key))) {
    return usage();
  }
  const int scale = to_alpha ? 1 : std::atoi(argv[1]);
  if (scale < 1 || scale > 64) return usage();
  try {
    const CL_PixelBuffer image = load_rgba(argv[argc - 2]);
    if (to_alpha) {
      key_to_alpha(image, key);
      save_image(image, argv[argc - 1]);
    } else {
      save_image(magnify(image, scale), argv[argc - 1]);
    }
  } catch (const CL_Error& e) {
    std::fprintf(stderr, "bleed_picture_tool: %s\n", e.message().c_str());
    return 1;
  }
  return 0;
}

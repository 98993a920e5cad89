#include "support/noise.h"

#include "support/bmp_file.h"
#include "support/jpeg_file.h"

TestImage noise(int w, int h, uint32_t seed) {
  TestImage image(w, h);
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t& p : image.pixels) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = 0xFF000000u | (x & 0xFFFFFFu);
  }
  return image;
}

std::vector<uint8_t> noise_png(int w, int h, uint32_t seed) { return png_rgba(noise(w, h, seed)); }

std::vector<uint8_t> noise_jpeg(int w, int h, uint32_t seed) {
  JpegInput input;
  input.width = w;
  input.height = h;
  input.components = 3;
  for (uint32_t p : noise(w, h, seed).pixels) {
    input.samples.push_back(static_cast<uint8_t>(p >> 16));
    input.samples.push_back(static_cast<uint8_t>(p >> 8));
    input.samples.push_back(static_cast<uint8_t>(p));
  }
  return encode_jpeg(input);
}

std::vector<uint8_t> noise_bmp(int w, int h, uint32_t seed) {
  bmpfile::Image image;
  image.width = w;
  image.height = h;
  image.bits = 24;
  for (uint32_t p : noise(w, h, seed).pixels) image.pixels.push_back(p & 0xFFFFFFu);
  return bmpfile::encode(image);
}

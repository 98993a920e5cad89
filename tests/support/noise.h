// Images of opaque pixels of no pattern, for tests that need a run to take a
// while or a file to be about as large as its pixels: noise does not
// compress. Built here, with the library's optimisation, since the tests
// that use them make millions of pixels.
#pragma once

#include <cstdint>
#include <vector>
#include "support/fixtures.h"

// The same image for the same seed.
TestImage noise(int w, int h, uint32_t seed);

std::vector<uint8_t> noise_png(int w, int h, uint32_t seed);
std::vector<uint8_t> noise_jpeg(int w, int h, uint32_t seed);  // colour, no alpha
std::vector<uint8_t> noise_bmp(int w, int h, uint32_t seed);   // 24 bits

// A small JPEG encoder for building test inputs: any component count the
// library takes (1 grey, 3 RGB, 4 CMYK, others as unnamed colour spaces),
// optionally progressive, and a helper to look at the markers of a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct JpegInput {
  int width = 0;
  int height = 0;
  int components = 3;            // bytes a pixel in `samples`
  std::vector<uint8_t> samples;  // rows top to bottom, no padding
  int quality = 95;
  bool progressive = false;
};

// The encoded file. A library failure ends the test process, which the
// inputs built by tests never provoke.
std::vector<uint8_t> encode_jpeg(const JpegInput& input);

// An image of one colour: the first `components` of r, g, b, 0 (for CMYK
// these are C, M, Y, K).
JpegInput flat_jpeg_input(int width, int height, int components, uint8_t r, uint8_t g = 0,
                          uint8_t b = 0);

// One marker segment of a JPEG stream: the marker byte after 0xFF and the
// payload behind the two length bytes. Entropy-coded data is skipped.
struct JpegSegment {
  uint8_t marker = 0;
  size_t offset = 0;  // of the 0xFF in the file
  std::vector<uint8_t> payload;
};

// The segments from SOI on, up to EOI or the end of the data.
std::vector<JpegSegment> jpeg_segments(const std::vector<uint8_t>& file);

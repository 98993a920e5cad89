// Builds PCX files in memory for tests: both variants the reader takes, with
// the header fields and the run-length coding under the test's control so
// that a test can forge a lying file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/le_bytes.h"

namespace pcxfile {

// Offsets of the header fields that tests overwrite.
constexpr size_t kVersionField = 1;
constexpr size_t kBitsField = 3;
constexpr size_t kXMaxField = 8;
constexpr size_t kYMaxField = 10;
constexpr size_t kPlanesField = 65;
constexpr size_t kBytesPerLineField = 66;
constexpr size_t kHeaderSize = 128;

struct Image {
  int width = 0;
  int height = 0;
  int planes = 3;     // 1: palette indices, 3: red, green and blue planes
  uint16_t xmin = 0;  // the window's origin; xmax and ymax follow from the size
  uint16_t ymin = 0;
  uint8_t version = 5;
  // 0 picks the width rounded up to even; a larger value pads each plane's
  // line with 0xAB bytes that the reader must skip.
  uint16_t bytes_per_line = 0;
  // One value a pixel, rows top to bottom: the index for 1 plane,
  // 0x00RRGGBB for 3.
  std::vector<uint32_t> pixels;
  // Entries 0x00RRGGBB; missing entries are written as black.
  std::vector<uint32_t> palette;
  bool write_palette = true;  // 1 plane only: marker byte 12 and 768 bytes
  // Code the whole image as one stream, so runs carry across scan lines;
  // otherwise each scan line is coded on its own, as most writers do.
  bool runs_span_lines = false;
};

std::vector<uint8_t> encode(const Image& image);

// The run-length code of the bytes: runs of up to 63, and bytes with the
// top two bits set written as runs of one.
std::vector<uint8_t> rle(const std::vector<uint8_t>& bytes);

}  // namespace pcxfile

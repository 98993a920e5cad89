// A small JPEG encoder for building test inputs: any component count the
// library takes (1 grey, 3 RGB, 4 CMYK, others as unnamed colour spaces),
// optionally progressive; hand-built streams of the hostile shapes that no
// encoder makes; and a helper to look at the markers of a stream.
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

// A 3-component image whose samples are not flat, so that its coded data
// holds something for every block.
JpegInput noisy_jpeg_input(int width, int height);

// One marker segment of a JPEG stream: the marker byte after 0xFF and the
// payload behind the two length bytes. Entropy-coded data is skipped.
struct JpegSegment {
  uint8_t marker = 0;
  size_t offset = 0;  // of the 0xFF in the file
  std::vector<uint8_t> payload;
};

// The segments from SOI on, up to EOI or the end of the data.
std::vector<JpegSegment> jpeg_segments(const std::vector<uint8_t>& file);

// Hand-built streams, made without the library so that their bytes never
// change: quantisation tables of all 1s and Huffman tables of the few codes
// the data needs, every coefficient coded as 0 (a flat mid-grey picture).

// A baseline grey header claiming width x height, with a scan header but no
// scan data behind it: SOI, DQT, SOF0, two DHT, SOS, EOI, 140 bytes.
std::vector<uint8_t> header_only_jpeg(int width, int height);

struct ManyScanJpeg {
  int width = 8;
  int height = 8;
  // A DC scan, then AC scans of coefficients 1 to 63, again and again.
  int scans = 1;
  // Each scan codes every block it covers; without, each is a bare scan
  // header, and the decoder runs out of data at once.
  bool with_data = true;
  // Three components, the first sampled 4 x 4 times finer than the other
  // two, and every scan of the second alone: each scan then covers a
  // sixteenth of the blocks of a grey image of that size, so that many
  // scans of a large image cost little to build and decode.
  bool sparse_colour = false;
};

// A progressive file of the given shape.
std::vector<uint8_t> many_scan_jpeg(const ManyScanJpeg& shape);

// A progressive, arithmetic-coded colour header claiming width x height
// (the first component sampled 2 x 2 times finer than the other two) with
// one DC scan and no data, 106 bytes. The arithmetic decoder reads zeros
// where the data ends, without a warning, so the whole picture is decoded
// from it: at 16384 x 16384, 768 MiB of coefficients, then 1 GiB of pixels.
std::vector<uint8_t> arithmetic_jpeg(int width, int height);

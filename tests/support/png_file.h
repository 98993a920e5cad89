// Test support: builds PNG files in memory with libpng, of any colour type,
// bit depth, palette, transparency chunk and interlacing, and takes PNG
// files apart chunk by chunk so that tests can damage them or inspect what
// the program wrote.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int colour_type = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  int bit_depth = 8;
  bool interlaced = false;
  // Row by row, pixel by pixel, every channel of a pixel in file order
  // (the index alone for palette images); each value fits bit_depth bits.
  std::vector<uint16_t> samples;
  std::vector<std::array<uint8_t, 3>> palette;
  // tRNS: one alpha per leading palette entry for palette images, or the
  // transparent sample value(s), one for grey and three for RGB.
  std::vector<uint8_t> palette_alpha;
  std::vector<uint16_t> transparent;
};

// Encodes the image; throws std::runtime_error when libpng refuses it.
std::vector<uint8_t> encode_png(const PngImage& image);

struct PngChunk {
  std::string type;
  std::vector<uint8_t> data;
};

// The chunks of a PNG file after its signature; throws std::runtime_error
// when the file is not a sequence of whole chunks with valid CRCs.
std::vector<PngChunk> split_png(const std::vector<uint8_t>& file);
// The signature followed by the chunks, each with its correct CRC.
std::vector<uint8_t> join_png(const std::vector<PngChunk>& chunks);
// A chunk's bytes as they stand in a file: length, type, data, CRC.
std::vector<uint8_t> chunk_bytes(const PngChunk& chunk);

// A 13-byte IHDR body.
std::vector<uint8_t> ihdr_data(uint32_t width, uint32_t height, int bit_depth, int colour_type,
                               int interlace = 0);

// zlib streams, for building and reading IDAT data.
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> zlib_inflate(const std::vector<uint8_t>& bytes);

// Undoes the row filters of non-interlaced image data: height rows of a
// filter byte and rowbytes bytes, bpp bytes a pixel.
std::vector<uint8_t> unfilter_rows(const std::vector<uint8_t>& data, size_t rowbytes, size_t bpp,
                                   size_t height);

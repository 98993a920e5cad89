// The PNG reader's own path: non-interlaced files of 8 bits per sample,
// every colour type, read chunk by chunk through the byte reader and
// inflated in one call by libdeflate.
//
// It takes only files whose every chunk is as it should be: the chunk
// order and the limits libpng is held to, each CRC, the zlib stream's
// header, length and Adler-32. Anything else, from another depth or
// interlacing to one bad CRC, it leaves to libpng (png_provider.cpp),
// which reads it, or refuses it with its own message, as it always has.
// So a file reads as the same pixels, or is refused the same way, on
// either path.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/byte_reader.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"

// Limits both paths hold every file to. No chunk but IDAT may be longer
// than this (libpng's chunk memory limit) ...
constexpr size_t kPngChunkMemoryMax = size_t{8} << 20;
// ... and since deflate cannot expand one byte of compressed data into
// more than 1032 bytes, a file this many times smaller than its pixel data
// cannot hold them.
constexpr uint64_t kPngMaxDeflateRatio = 1032;

// What the chunks say about a file this path decodes.
struct PlainPng {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colour_type = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
  // Palette images: R, G, B, A of each of the 256 indices (black and
  // opaque past the palette's end, opaque past the transparency chunk's).
  std::vector<std::array<uint8_t, 4>> palette;
  // Grey and RGB: the transparent sample values, when a tRNS chunk names
  // them.
  bool has_transparent = false;
  uint8_t transparent[3] = {0, 0, 0};
  // The run of IDAT chunks, whole (the length, type, data and CRC of each),
  // that holds the zlib stream. Split over several chunks, the stream is
  // joined from there when it is decoded: a file of many tiny chunks
  // costs no list of them.
  ByteView idat_chunks;
  size_t idat_count = 0;
  size_t stream_size = 0;
};

// The file's chunks, when this path takes the file; nothing when it is to
// go to libpng.
std::optional<PlainPng> parse_plain_png(ByteView file);

// What decode_plain_png takes at its peak, as DecodeCost counts it.
DecodeCost plain_png_cost(const PlainPng& png);

// The image, or nothing when the image data turns out to be other than
// it should (a stream too short or too long, a bad checksum, a filter
// byte above 4): the file is then to go to libpng, and nothing decoded
// here is held any longer. Raises CL_Error of kind kResource when memory
// runs out.
std::optional<CL_PixelBuffer> decode_plain_png(const PlainPng& png);

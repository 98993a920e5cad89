// Builds Targa files in memory for tests: every image type the reader
// takes, plain or run-length coded, rows in either order, with an image ID
// and a colour map where asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/le_bytes.h"

struct TgaImage {
  uint8_t image_type = 2;  // 1, 2, 9, 10; any other value is written as given
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t pixel_bits = 32;
  bool top_down = false;         // descriptor bit 5; otherwise rows are stored bottom row first
  uint8_t descriptor_extra = 0;  // other descriptor bits, e.g. the alpha bit count
  std::vector<uint8_t> image_id;
  // The colour-map type byte; -1 writes 1 when `map` has entries, else 0.
  int map_type = -1;
  uint16_t map_first = 0;
  uint8_t map_entry_bits = 0;
  std::vector<uint32_t> map;  // raw entry values, written in map_entry_bits / 8 bytes
  // Raw values, width * height of them, top row first: true-colour values
  // (0xAARRGGBB for 32 bits, 0xRRGGBB for 24, A1R5G5B5 for 16) or indices.
  // Types 9 and 10 are run-length coded by a greedy encoder whose packets
  // run on across rows. Any other count is written as given, in file order.
  std::vector<uint32_t> pixels;
};

std::vector<uint8_t> tga_file(const TgaImage& tga);

// A 16-bit Targa value from 5-bit channels and the top (alpha) bit.
constexpr uint32_t tga16(uint32_t r, uint32_t g, uint32_t b, bool top_bit) {
  return (top_bit ? 0x8000u : 0u) | r << 10 | g << 5 | b;
}

// Header offsets, for tests that make a header lie.
constexpr size_t kTgaMapLengthOffset = 5;
constexpr size_t kTgaWidthOffset = 12;
constexpr size_t kTgaHeightOffset = 14;
constexpr size_t kTgaHeaderSize = 18;

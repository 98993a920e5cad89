// Pixel buffers and their formats.
//
// A CL_PixelBuffer is a shared handle: copying it shares the pixels, which
// are freed with the last handle. Every pixel of every buffer reads as a
// colour 0xAARRGGBB (alpha in bits 24-31, then red, green, blue), whatever
// layout the buffer keeps in memory; copy_rect converts between layouts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cl/rect.h"

enum CL_PixelFormatType { pixelformat_rgba, pixelformat_index };

// A pixel layout: either channels under bit masks of a little-endian pixel
// value of 1 to 4 bytes, or one-byte indices into the buffer's palette.
class CL_PixelFormat {
 public:
  // The program's own 32-bit format: bytes R, G, B, A in memory.
  CL_PixelFormat();

  static CL_PixelFormat rgba(int depth, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask,
                             uint32_t alpha_mask);
  static CL_PixelFormat index8();

  CL_PixelFormatType get_type() const { return type_; }
  int bytes_pp() const { return depth_ / 8; }

  // True for exactly the program's 32-bit format, which read_pixel and
  // copy_rect treat as plain bytes.
  bool is_rgba8888() const { return rgba8888_; }

  // Colour of a pixel value of this (rgba) format, with the widening rule
  // for channels narrower than 8 bits.
  uint32_t colour_of(uint32_t value) const;
  // Pixel value that stores the colour in this (rgba) format.
  uint32_t value_of(uint32_t colour) const;

  friend bool operator==(const CL_PixelFormat& a, const CL_PixelFormat& b);
  friend bool operator!=(const CL_PixelFormat& a, const CL_PixelFormat& b) { return !(a == b); }

 private:
  struct Channel {
    uint32_t mask = 0;
    int shift = 0;  // position of the mask's lowest bit
    int width = 0;  // number of bits under the mask
  };

  CL_PixelFormat(CL_PixelFormatType type, int depth, uint32_t r, uint32_t g, uint32_t b,
                 uint32_t a);

  CL_PixelFormatType type_;
  int depth_;
  std::array<uint32_t, 4> masks_;  // red, green, blue, alpha
  std::array<Channel, 4> channels_;
  bool rgba8888_;
};

// The 24-bit RGB layout the JPEG writer hands to the encoder: bytes R, G, B.
CL_PixelFormat rgb888_format();

// Largest image the program will allocate: bad headers are refused against
// these before any pixel memory is asked for.
constexpr int32_t kMaxImageSide = 32768;
constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

// Raises CL_Error when an image of this size (at 4 bytes a pixel, the size
// it takes once converted) exceeds the limits above or is negative.
void check_image_size(int64_t width, int64_t height);

class CL_PixelBuffer {
 public:
  using Palette = std::array<uint32_t, 256>;

  // A null handle; only assignment and is_null() may be used on it.
  CL_PixelBuffer() = default;
  // A new buffer of height rows of pitch bytes; the pixels start zeroed.
  // Raises CL_Error when the size is over the limits or memory runs out.
  CL_PixelBuffer(int width, int height, int pitch, const CL_PixelFormat& format,
                 size_t spare_bytes = 0);
  // A new buffer in the program's 32-bit format, pitch 4 x width.
  CL_PixelBuffer(int width, int height);
  // The same with spare zeroed bytes after the last row, for a decoder
  // that works in place in a little more room than the pixels take.
  CL_PixelBuffer(int width, int height, size_t spare_bytes);

  bool is_null() const { return !impl_; }
  int get_width() const { return impl_->width; }
  int get_height() const { return impl_->height; }
  int get_pitch() const { return impl_->pitch; }
  const CL_PixelFormat& get_format() const { return impl_->format; }
  uint8_t* get_data() const { return impl_->data.get(); }
  Palette& palette() const { return impl_->palette; }

  // The colour of pixel (x, y); the point must lie inside the buffer.
  uint32_t read_pixel(int x, int y) const {
    const Impl& b = *impl_;
    const uint8_t* p = b.data.get() + static_cast<size_t>(y) * b.pitch;
    if (b.format.is_rgba8888()) {
      p += static_cast<size_t>(x) * 4;
      return uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
    return read_pixel_slow(p, x);
  }

  // Copies source rect s of this buffer into rect d of the destination,
  // converting every pixel to dest_format. The rects must be of one size
  // (else CL_Error, before anything is written) and lie inside their
  // buffers; empty ones copy nothing.
  void copy_rect(uint8_t* dest, const CL_PixelFormat& dest_format, int dest_pitch, const Rect& d,
                 const Rect& s) const;
  void copy_rect(const CL_PixelBuffer& dest, const Rect& d, const Rect& s) const {
    copy_rect(dest.get_data(), dest.get_format(), dest.get_pitch(), d, s);
  }
  // Copies the whole buffer into dest, of the same size, converting every
  // pixel to dest's format.
  void copy_whole(const CL_PixelBuffer& dest) const {
    const Rect all(0, 0, get_width(), get_height());
    copy_rect(dest, all, all);
  }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };
  struct Impl {
    int width = 0;
    int height = 0;
    int pitch = 0;
    CL_PixelFormat format;
    std::unique_ptr<uint8_t[], FreeDeleter> data;
    Palette palette{};
  };

  uint32_t read_pixel_slow(const uint8_t* row, int x) const;

  std::shared_ptr<Impl> impl_;
};

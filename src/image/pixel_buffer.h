// Pixel buffers and their formats.
//
// A CL_PixelBuffer is a shared handle: copying it shares the pixels, which
// are freed with the last handle. Every pixel of every buffer reads as a
// colour 0xAARRGGBB (alpha in bits 24-31, then red, green, blue), whatever
// layout the buffer keeps in memory; copy_rect converts between layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cl/rect.h"

// A pixel layout: the program's own 32-bit format (bytes R, G, B, A in
// memory), or the 24-bit RGB the JPEG codec works in (bytes R, G, B; every
// pixel opaque). Every reader produces the first; only the JPEG writer
// converts to the second.
class CL_PixelFormat {
 public:
  // The program's own 32-bit format.
  CL_PixelFormat() = default;

  int bytes_pp() const { return bytes_pp_; }

  // True for exactly the program's 32-bit format, which read_pixel and
  // copy_rect treat as plain bytes.
  bool is_rgba8888() const { return bytes_pp_ == 4; }

  // Little-endian pixel value that stores the colour in this format.
  uint32_t value_of(uint32_t colour) const;

  friend bool operator==(const CL_PixelFormat& a, const CL_PixelFormat& b) {
    return a.bytes_pp_ == b.bytes_pp_;
  }
  friend bool operator!=(const CL_PixelFormat& a, const CL_PixelFormat& b) { return !(a == b); }

 private:
  friend CL_PixelFormat rgb888_format();
  explicit CL_PixelFormat(int bytes_pp) : bytes_pp_(bytes_pp) {}

  int bytes_pp_ = 4;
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
  };

  uint32_t read_pixel_slow(const uint8_t* row, int x) const;

  std::shared_ptr<Impl> impl_;
};

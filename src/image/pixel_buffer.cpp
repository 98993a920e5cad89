#include "image/pixel_buffer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/error.h"

uint32_t CL_PixelFormat::value_of(uint32_t colour) const {
  // Bytes R, G, B[, A] from the lowest up.
  const uint32_t alpha = is_rgba8888() ? colour >> 24 : 0;
  return alpha << 24 | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

CL_PixelFormat rgb888_format() { return CL_PixelFormat(3); }

void check_image_size(int64_t width, int64_t height) {
  // The side limits are tested before the product, so it stays within 64 bits. 16384 x 16384 comes
  // to exactly 1 GiB and passes; 32768 x 8193 does not. Zero sides pass.
  if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > kMaxImageBytes) {
    throw CL_Error("Image of " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels is larger than the supported " + std::to_string(kMaxImageSide) +
                   " pixels a side and 1 GiB of pixels");
  }
}

// Must match the calloc in the constructor; delete[] on that memory would be undefined.
void CL_PixelBuffer::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

CL_PixelBuffer::CL_PixelBuffer(int width, int height, int pitch, const CL_PixelFormat& format,
                               size_t spare_bytes) {
  check_image_size(width, height);
  if (pitch < 0 || static_cast<int64_t>(pitch) < static_cast<int64_t>(width) * format.bytes_pp() ||
      static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height) > kMaxImageBytes) {
    throw CL_Error("Invalid pitch " + std::to_string(pitch) + " for a pixel buffer " +
                   std::to_string(width) + " pixels wide");
  }
  auto impl = std::make_shared<Impl>();
  impl->width = width;
  impl->height = height;
  impl->pitch = pitch;
  impl->format = format;
  // calloc, not new[]: a failed allocation becomes a report instead of an
  // uncaught exception, and large zeroed blocks come cheap from the system.
  const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(height) + spare_bytes;
  impl->data.reset(static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1)));
  if (!impl->data) {
    throw CL_Error("Out of memory for an image of " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels",
                   FailureKind::kResource);
  }
  impl_ = std::move(impl);
}

namespace {

// The pitch of a 32-bit buffer, refused before 4 x width can overflow.
int checked_rgba8888_pitch(int width, int height) {
  check_image_size(width, height);
  return width * 4;
}

}  // namespace

CL_PixelBuffer::CL_PixelBuffer(int width, int height)
    : CL_PixelBuffer(width, height, checked_rgba8888_pitch(width, height), CL_PixelFormat()) {}

CL_PixelBuffer::CL_PixelBuffer(int width, int height, size_t spare_bytes)
    : CL_PixelBuffer(width, height, checked_rgba8888_pitch(width, height), CL_PixelFormat(),
                     spare_bytes) {}

uint32_t CL_PixelBuffer::read_pixel_slow(const uint8_t* row, int x) const {
  // The one other format is the 24-bit RGB: bytes R, G, B.
  const uint8_t* p = row + static_cast<size_t>(x) * 3;
  return 0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
}

void CL_PixelBuffer::copy_rect(uint8_t* dest, const CL_PixelFormat& dest_format, int dest_pitch,
                               const Rect& d, const Rect& s) const {
  // The check comes before the first write, so a refused copy leaves the
  // destination as it was.
  if (s.get_width() != d.get_width() || s.get_height() != d.get_height()) {
    throw CL_Error(
        "Source and destination rects must have same size. Scaled converting not supported.");
  }
  const int width = d.get_width();
  const int height = d.get_height();
  if (width <= 0 || height <= 0) return;

  const Impl& src = *impl_;
  const CL_PixelFormat& sf = src.format;
  const int sbpp = sf.bytes_pp();
  const int dbpp = dest_format.bytes_pp();

  // Of the two formats, a copy either keeps its format or gains or drops
  // the alpha byte.
  enum class Path { same, rgb_to_rgba, rgba_to_rgb };
  const Path path = sf == dest_format  ? Path::same
                    : sf.is_rgba8888() ? Path::rgba_to_rgb
                                       : Path::rgb_to_rgba;

  const size_t row_bytes = static_cast<size_t>(width) * sbpp;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = src.data.get() + static_cast<size_t>(s.top + y) * src.pitch +
                        static_cast<size_t>(s.left) * sbpp;
    uint8_t* out =
        dest + static_cast<size_t>(d.top + y) * dest_pitch + static_cast<size_t>(d.left) * dbpp;
    switch (path) {
      case Path::same:
        // memmove: a copy within one buffer may overlap its own rows.
        std::memmove(out, in, row_bytes);
        break;
      case Path::rgb_to_rgba:
        for (int x = 0; x < width; ++x, in += 3, out += 4) {
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
          out[3] = 255;
        }
        break;
      case Path::rgba_to_rgb:
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
        }
        break;
    }
  }
}

#include "image/pixel_buffer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cl/error.h"

namespace {

int lowest_bit(uint32_t mask) {
  int shift = 0;
  while (shift < 32 && !(mask & (uint32_t{1} << shift))) ++shift;
  return shift;
}

int bit_count(uint32_t mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

uint32_t load_le(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void store_le(uint8_t* p, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

}  // namespace

CL_PixelFormat::CL_PixelFormat()
    : CL_PixelFormat(pixelformat_rgba, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000) {}

CL_PixelFormat::CL_PixelFormat(CL_PixelFormatType type, int depth, uint32_t r, uint32_t g,
                               uint32_t b, uint32_t a)
    : type_(type), depth_(depth), masks_{r, g, b, a} {
  for (size_t i = 0; i < channels_.size(); ++i) {
    channels_[i].mask = masks_[i];
    channels_[i].shift = masks_[i] ? lowest_bit(masks_[i]) : 0;
    channels_[i].width = bit_count(masks_[i]);
  }
  rgba8888_ = type == pixelformat_rgba && depth == 32 && r == 0x000000FF && g == 0x0000FF00 &&
              b == 0x00FF0000 && a == 0xFF000000;
}

CL_PixelFormat CL_PixelFormat::rgba(int depth, uint32_t red_mask, uint32_t green_mask,
                                    uint32_t blue_mask, uint32_t alpha_mask) {
  return CL_PixelFormat(pixelformat_rgba, depth, red_mask, green_mask, blue_mask, alpha_mask);
}

CL_PixelFormat CL_PixelFormat::index8() { return CL_PixelFormat(pixelformat_index, 8, 0, 0, 0, 0); }

bool operator==(const CL_PixelFormat& a, const CL_PixelFormat& b) {
  return a.type_ == b.type_ && a.depth_ == b.depth_ && a.masks_ == b.masks_;
}

uint32_t CL_PixelFormat::colour_of(uint32_t value) const {
  uint32_t colour = 0;
  for (int i = 0; i < 4; ++i) {
    const Channel& ch = channels_[i];
    uint32_t c8;
    if (ch.width == 0) {
      c8 = i == 3 ? 255 : 0;  // no alpha mask: the pixel is opaque
    } else {
      const uint32_t v = (value & ch.mask) >> ch.shift;
      if (ch.width >= 8) {
        c8 = v >> (ch.width - 8);
      } else {
        // The value becomes the top bits; the bits below copy its lowest
        // bit, so a full-scale value widens to 255 and zero stays zero.
        const int fill = 8 - ch.width;
        c8 = v << fill | ((v & 1) ? (1u << fill) - 1 : 0);
      }
    }
    // Colour layout is alpha, red, green, blue from the top byte down.
    static constexpr int kColourShift[4] = {16, 8, 0, 24};
    colour |= c8 << kColourShift[i];
  }
  return colour;
}

uint32_t CL_PixelFormat::value_of(uint32_t colour) const {
  static constexpr int kColourShift[4] = {16, 8, 0, 24};
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const Channel& ch = channels_[i];
    if (ch.width == 0) continue;
    const uint32_t c8 = colour >> kColourShift[i] & 0xFF;
    const uint32_t v = ch.width >= 8 ? c8 << (ch.width - 8) : c8 >> (8 - ch.width);
    value |= (v << ch.shift) & ch.mask;
  }
  return value;
}

CL_PixelFormat rgb888_format() { return CL_PixelFormat::rgba(24, 0x0000FF, 0x00FF00, 0xFF0000, 0); }

void check_image_size(int64_t width, int64_t height) {
  if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > kMaxImageBytes) {
    throw CL_Error("Image of " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels is larger than the supported " + std::to_string(kMaxImageSide) +
                   " pixels a side and 1 GiB of pixels");
  }
}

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
  const CL_PixelFormat& f = impl_->format;
  if (f.get_type() == pixelformat_index) return impl_->palette[row[x]];
  const int bpp = f.bytes_pp();
  return f.colour_of(load_le(row + static_cast<size_t>(x) * bpp, bpp));
}

void CL_PixelBuffer::copy_rect(uint8_t* dest, const CL_PixelFormat& dest_format, int dest_pitch,
                               const Rect& d, const Rect& s) const {
  // Both checks come before the first write, so a refused copy leaves the
  // destination as it was.
  if (dest_format.get_type() == pixelformat_index) {
    throw CL_Error("Converting to indexed pixelformats not supported.");
  }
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

  // The layouts the program meets most (its own format to itself, and the
  // 24-bit RGB of the JPEG codec either way) get loops of their own; the
  // general path goes through the colour of every pixel.
  enum class Path { same, rgb_to_rgba, rgba_to_rgb, any_to_rgba, general };
  const CL_PixelFormat rgb888 = rgb888_format();
  Path path = Path::general;
  if (sf == dest_format) {
    path = Path::same;
  } else if (sf == rgb888 && dest_format.is_rgba8888()) {
    path = Path::rgb_to_rgba;
  } else if (sf.is_rgba8888() && dest_format == rgb888) {
    path = Path::rgba_to_rgb;
  } else if (dest_format.is_rgba8888()) {
    path = Path::any_to_rgba;
  }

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
      case Path::any_to_rgba:
        // The colour's bytes go straight into R, G, B, A.
        for (int x = 0; x < width; ++x, out += 4) {
          const uint32_t colour = read_pixel(s.left + x, s.top + y);
          out[0] = static_cast<uint8_t>(colour >> 16);
          out[1] = static_cast<uint8_t>(colour >> 8);
          out[2] = static_cast<uint8_t>(colour);
          out[3] = static_cast<uint8_t>(colour >> 24);
        }
        break;
      case Path::general:
        for (int x = 0; x < width; ++x, out += dbpp) {
          store_le(out, dbpp, dest_format.value_of(read_pixel(s.left + x, s.top + y)));
        }
        break;
    }
  }
}

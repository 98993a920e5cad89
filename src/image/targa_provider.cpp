// The Targa reader: image types 1 and 9 (colour-mapped) and 2 and 10 (true
// colour), plain or run-length coded, rows in either vertical order. Every
// image is decoded straight into the program's 32-bit format.
#include <cstdint>
#include <string>
#include <vector>

#include "cl/error.h"
#include "image/byte_reader.h"
#include "image/pixel_buffer.h"
#include "image/providers.h"

namespace {

const char kTruncated[] = "TGA file is truncated";

enum TgaImageType : uint8_t {
  kColourMapped = 1,
  kTrueColour = 2,
  kColourMappedRle = 9,
  kTrueColourRle = 10,
};

struct TgaHeader {
  uint8_t id_length = 0;
  uint8_t map_type = 0;
  uint8_t image_type = 0;
  uint16_t map_first = 0;
  uint16_t map_length = 0;
  uint8_t map_entry_bits = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t pixel_bits = 0;
  uint8_t descriptor = 0;

  bool colour_mapped() const {
    return image_type == kColourMapped || image_type == kColourMappedRle;
  }
  bool run_length() const { return image_type == kColourMappedRle || image_type == kTrueColourRle; }
  bool top_down() const { return (descriptor & 0x20) != 0; }
  int pixel_bytes() const { return pixel_bits / 8; }
  int map_entry_bytes() const { return (map_entry_bits + 7) / 8; }
};

TgaHeader read_header(ByteReader& in) {
  TgaHeader h;
  h.id_length = in.u8();
  h.map_type = in.u8();
  h.image_type = in.u8();
  h.map_first = in.u16le();
  h.map_length = in.u16le();
  h.map_entry_bits = in.u8();
  in.skip(4);  // x and y origin: placement on a display, not part of the image
  h.width = in.u16le();
  h.height = in.u16le();
  h.pixel_bits = in.u8();
  h.descriptor = in.u8();
  return h;
}

[[noreturn]] void refuse(const std::string& what, int bits) {
  throw CL_Error(what + std::to_string(bits) + " bits");
}

// Refuses every header this reader cannot decode, before anything is
// allocated. The image type is judged first so that any non-image file
// reports it rather than a lesser fault.
void check_header(const TgaHeader& h) {
  const uint8_t t = h.image_type;
  if (t != kColourMapped && t != kTrueColour && t != kColourMappedRle && t != kTrueColourRle) {
    throw CL_Error("Unsupported TGA filetype encountered");
  }
  if (h.map_type > 1) {
    throw CL_Error("Unsupported TGA colour map type " + std::to_string(h.map_type));
  }
  if (h.colour_mapped()) {
    if (h.map_type != 1) throw CL_Error("TGA colour-mapped image has no colour map");
    if (h.map_entry_bits != 16 && h.map_entry_bits != 24 && h.map_entry_bits != 32) {
      refuse("Unsupported TGA colour map entry size of ", h.map_entry_bits);
    }
    if (h.pixel_bits != 8 && h.pixel_bits != 16) {
      refuse("Unsupported TGA pixel depth for a colour-mapped image: ", h.pixel_bits);
    }
  } else if (h.pixel_bits != 16 && h.pixel_bits != 24 && h.pixel_bits != 32) {
    refuse("Unsupported TGA pixel depth for a true-colour image: ", h.pixel_bits);
  }
  check_image_size(h.width, h.height);
}

// One pixel or map entry: `bytes` bytes, little-endian.
uint32_t read_value(ByteReader& in, int bytes) {
  switch (bytes) {
    case 1:
      return in.u8();
    case 2:
      return in.u16le();
    case 3: {
      const uint32_t low = in.u16le();
      return low | uint32_t{in.u8()} << 16;
    }
    default:
      return in.u32le();
  }
}

uint32_t widen5(uint32_t v) { return v << 3 | ((v & 1) ? 7 : 0); }

// The colour of a true-colour value of 16, 24 or 32 bits. Stored as B, G,
// R[, A] little-endian, a 24- or 32-bit value already is 0x(AA)RRGGBB.
// A 16-bit value's top bit gives alpha 0 or 255, subject to the whole-image
// rule applied once all pixels are known.
uint32_t true_colour(uint32_t v, int bits) {
  switch (bits) {
    case 16: {
      const uint32_t alpha = (v & 0x8000) ? 0xFF000000u : 0;
      return alpha | widen5(v >> 10 & 31) << 16 | widen5(v >> 5 & 31) << 8 | widen5(v & 31);
    }
    case 24:
      return 0xFF000000u | v;
    default:
      return v;
  }
}

// A small map is a palette: its 16-bit entries scale by 8 alone, and their
// top bit decides alpha with no whole-image exception. A map of more than
// 256 entries holds true colour values, read as true-colour pixels are.
uint32_t map_entry_colour(uint32_t v, int bits, bool palette) {
  if (bits == 16 && palette) {
    const uint32_t alpha = (v & 0x8000) ? 0xFF000000u : 0;
    return alpha | (v >> 10 & 31) << 19 | (v >> 5 & 31) << 11 | (v & 31) << 3;
  }
  return true_colour(v, bits);
}

// Turns the raw values of the pixel data into colours.
class ColourLookup {
 public:
  ColourLookup(const TgaHeader& h, ByteReader& in) : bits_(h.pixel_bits) {
    if (!h.colour_mapped()) return;
    mapped_ = true;
    first_ = h.map_first;
    const bool palette = h.map_length <= 256;
    if (!in.has(static_cast<size_t>(h.map_length) * h.map_entry_bytes())) in.fail();
    map_.reserve(h.map_length);
    for (int i = 0; i < h.map_length; ++i) {
      map_.push_back(
          map_entry_colour(read_value(in, h.map_entry_bytes()), h.map_entry_bits, palette));
    }
  }

  uint32_t operator()(uint32_t v) const {
    if (!mapped_) return true_colour(v, bits_);
    // Indices count from the map's first entry; anything outside it is a
    // damaged file, not a colour to guess.
    if (v < first_ || v - first_ >= map_.size()) {
      throw CL_Error("TGA pixel refers to colour map entry " + std::to_string(v) +
                     ", outside the colour map");
    }
    return map_[v - first_];
  }

 private:
  int bits_;
  bool mapped_ = false;
  uint32_t first_ = 0;
  std::vector<uint32_t> map_;
};

// Stores decoded pixels in file order into the buffer, flipping bottom-up
// files so that row 0 is the top.
class PixelSink {
 public:
  PixelSink(const CL_PixelBuffer& buffer, bool top_down)
      : buffer_(buffer),
        width_(static_cast<uint64_t>(buffer.get_width())),
        total_(width_ * static_cast<uint64_t>(buffer.get_height())),
        top_down_(top_down) {}

  uint64_t left() const { return total_ - next_; }
  bool any_alpha() const { return any_alpha_; }

  void put(uint32_t colour) {
    const uint64_t row = next_ / width_;
    const uint64_t y = top_down_ ? row : static_cast<uint64_t>(buffer_.get_height()) - 1 - row;
    uint8_t* p = buffer_.get_data() + y * buffer_.get_pitch() + (next_ % width_) * 4;
    p[0] = static_cast<uint8_t>(colour >> 16);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour);
    p[3] = static_cast<uint8_t>(colour >> 24);
    any_alpha_ = any_alpha_ || (colour >> 24) != 0;
    ++next_;
  }

 private:
  const CL_PixelBuffer& buffer_;
  uint64_t width_;
  uint64_t total_;
  bool top_down_;
  uint64_t next_ = 0;
  bool any_alpha_ = false;
};

void decode_plain(ByteReader& in, int bytes, const ColourLookup& lookup, PixelSink& sink) {
  while (sink.left() > 0) sink.put(lookup(read_value(in, bytes)));
}

// Packets of up to 128 pixels: a header byte with the top bit set repeats
// the one value behind it, otherwise that many values follow. Packets may
// run on from one row into the next, but never past the image.
void decode_rle(ByteReader& in, int bytes, const ColourLookup& lookup, PixelSink& sink) {
  while (sink.left() > 0) {
    const uint8_t packet = in.u8();
    const uint64_t count = (packet & 0x7F) + 1u;
    if (count > sink.left()) throw CL_Error("TGA run-length packet overruns the image");
    if (packet & 0x80) {
      const uint32_t colour = lookup(read_value(in, bytes));
      for (uint64_t i = 0; i < count; ++i) sink.put(colour);
    } else {
      for (uint64_t i = 0; i < count; ++i) sink.put(lookup(read_value(in, bytes)));
    }
  }
}

// The fewest bytes that can hold the pixel data, so that a header claiming
// a large image over a small file is refused before the buffer is made.
uint64_t least_data_size(const TgaHeader& h) {
  const uint64_t pixels = uint64_t{h.width} * h.height;
  const uint64_t bytes = static_cast<uint64_t>(h.pixel_bytes());
  if (!h.run_length()) return pixels * bytes;
  return (pixels + 127) / 128 * (1 + bytes);
}

// True colour of 16 or 32 bits, and large maps of such entries, carry alpha
// that a file may leave all zero when it means none: such an image is
// opaque. A palette's alpha always stands as stored.
bool zero_alpha_means_opaque(const TgaHeader& h) {
  return !h.colour_mapped() || h.map_length > 256;
}

void make_opaque(const CL_PixelBuffer& buffer) {
  for (int y = 0; y < buffer.get_height(); ++y) {
    uint8_t* row = buffer.get_data() + static_cast<size_t>(y) * buffer.get_pitch();
    for (int x = 0; x < buffer.get_width(); ++x) row[x * 4 + 3] = 255;
  }
}

}  // namespace

DecodeCost CL_TargaProvider::cost(ByteView file) {
  ByteReader in(file, kTruncated);
  const TgaHeader h = read_header(in);
  check_header(h);
  return rgba_cost(h.width, h.height);
}

CL_PixelBuffer CL_TargaProvider::load(ByteView file) {
  ByteReader in(file, kTruncated);
  const TgaHeader h = read_header(in);
  check_header(h);

  in.skip(h.id_length);
  const ColourLookup lookup(h, in);
  if (!h.colour_mapped() && h.map_type == 1) {
    in.skip(static_cast<size_t>(h.map_length) * h.map_entry_bytes());
  }
  if (least_data_size(h) > in.remaining()) throw CL_Error(kTruncated);

  CL_PixelBuffer buffer(h.width, h.height);
  PixelSink sink(buffer, h.top_down());
  if (h.run_length()) {
    decode_rle(in, h.pixel_bytes(), lookup, sink);
  } else {
    decode_plain(in, h.pixel_bytes(), lookup, sink);
  }
  if (!sink.any_alpha() && zero_alpha_means_opaque(h)) make_opaque(buffer);
  return buffer;
}

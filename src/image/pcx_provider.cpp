// PCX reader: version 5 and later, 8 bits per plane, either one plane of
// palette indices with the 256-colour palette behind the image data, or
// three planes of red, green and blue. Decoded straight into the program's
// 32-bit format.
//
// Each scan line holds the planes one after another, each bytes-per-line
// long; the image is the header's window, xmin..xmax by ymin..ymax with both
// ends included. The lines are run-length coded as one stream: a byte with
// its top two bits set counts (low 6 bits) repeats of the byte after it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "cl/error.h"
#include "image/providers.h"

namespace {

constexpr char kTruncated[] = "PCX file is truncated";
constexpr size_t kHeaderSize = 128;
constexpr uint8_t kPaletteMarker = 12;
constexpr size_t kPaletteSize = 768;

struct PcxHeader {
  int planes = 0;
  uint32_t bytes_per_line = 0;
  int64_t width = 0;
  int64_t height = 0;

  uint64_t line_bytes() const { return uint64_t{bytes_per_line} * static_cast<uint64_t>(planes); }
  uint64_t image_bytes() const { return line_bytes() * static_cast<uint64_t>(height); }
};

// The checks a user can be told about by name come first, in the order they
// are documented; the sanity checks against forged headers follow.
PcxHeader read_header(ByteView file) {
  ByteReader in(file, "File not big enough to read the PCX header");
  if (!in.has(kHeaderSize)) in.fail();
  if (in.u8() != 10) throw CL_Error("Not a PCX file");
  if (in.u8() < 5) throw CL_Error("PCX version unsupported");
  in.skip(1);  // encoding: files of these versions are always run-length coded
  const uint8_t bits = in.u8();
  const uint16_t xmin = in.u16le();
  const uint16_t ymin = in.u16le();
  const uint16_t xmax = in.u16le();
  const uint16_t ymax = in.u16le();
  in.seek(65);
  PcxHeader h;
  h.planes = in.u8();
  h.bytes_per_line = in.u16le();
  if (bits != 8 || (h.planes != 1 && h.planes != 3)) throw CL_Error("Unsupported PCX format");

  h.width = int64_t{xmax} - xmin + 1;
  h.height = int64_t{ymax} - ymin + 1;
  if (h.width < 0 || h.height < 0) throw CL_Error("PCX image window ends before it starts");
  if (h.bytes_per_line < h.width) {
    throw CL_Error("PCX scan lines are shorter than the image is wide");
  }
  check_image_size(h.width, h.height);
  return h;
}

// Decodes the run-length stream that starts behind the header, refusing
// runs that reach past the image's last byte.
class RunDecoder {
 public:
  RunDecoder(ByteView file, uint64_t image_bytes) : in_(file, kTruncated), left_(image_bytes) {
    in_.seek(kHeaderSize);
  }

  // Position of the first byte not yet consumed.
  size_t position() const { return in_.position(); }

  void read(uint8_t* out, size_t n) {
    while (n > 0) {
      if (run_ == 0) next_run();
      const size_t take = std::min<size_t>(run_, n);
      std::fill(out, out + take, value_);
      out += take;
      n -= take;
      run_ -= static_cast<uint32_t>(take);
    }
  }

  void skip(uint64_t n) {
    while (n > 0) {
      if (run_ == 0) next_run();
      const uint64_t take = std::min<uint64_t>(run_, n);
      n -= take;
      run_ -= static_cast<uint32_t>(take);
    }
  }

 private:
  // A count of 0 is legal and yields nothing; the input still advances, so
  // a stream of them ends at the end of the file.
  void next_run() {
    uint8_t b = in_.u8();
    run_ = 1;
    if ((b & 0xC0) == 0xC0) {
      run_ = b & 0x3Fu;
      b = in_.u8();
    }
    if (run_ > left_) throw CL_Error("PCX run-length data runs past the end of the image");
    left_ -= run_;
    value_ = b;
  }

  ByteReader in_;
  uint64_t left_;
  uint32_t run_ = 0;
  uint8_t value_ = 0;
};

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};
using Palette = std::array<Rgb, 256>;

// The palette follows the byte right after the image's run-length data; a
// marker found only elsewhere (say 769 bytes from the end) is not taken, as
// it cannot be told apart from image bytes that happen to be 12.
Palette read_palette(ByteView file, size_t image_end) {
  ByteReader in(file, kTruncated);
  in.seek(image_end);
  if (!in.has(1) || in.u8() != kPaletteMarker) throw CL_Error("Palette not found");
  if (!in.has(kPaletteSize)) in.fail();
  Palette palette;
  for (Rgb& entry : palette) {
    entry.r = in.u8();
    entry.g = in.u8();
    entry.b = in.u8();
  }
  return palette;
}

}  // namespace

DecodeCost CL_PCXProvider::cost(ByteView file) { return header_cost(read_header(file)); }

CL_PixelBuffer CL_PCXProvider::load(ByteView file) {
  const PcxHeader h = read_header(file);

  // A first pass over the runs proves the file holds the whole image before
  // any pixel memory is asked for, and finds where the palette starts.
  RunDecoder measure(file, h.image_bytes());
  measure.skip(h.image_bytes());
  const Palette palette = h.planes == 1 ? read_palette(file, measure.position()) : Palette{};

  const int width = static_cast<int>(h.width);
  const int height = static_cast<int>(h.height);
  CL_PixelBuffer image(width, height);
  RunDecoder runs(file, h.image_bytes());
  std::vector<uint8_t> line(static_cast<size_t>(h.line_bytes()));
  const size_t plane = h.bytes_per_line;
  for (int y = 0; y < height; ++y) {
    runs.read(line.data(), line.size());
    uint8_t* out = image.get_data() + static_cast<size_t>(y) * image.get_pitch();
    for (int x = 0; x < width; ++x, out += 4) {
      const size_t i = static_cast<size_t>(x);
      if (h.planes == 1) {
        const Rgb& c = palette[line[i]];
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
      } else {
        out[0] = line[i];
        out[1] = line[plane + i];
        out[2] = line[2 * plane + i];
      }
      out[3] = 255;
    }
  }
  return image;
}

#include "image/png_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "cl/error.h"
#include "image/png_rows.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;

constexpr uint32_t chunk_type(const char (&name)[5]) {
  return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
         uint32_t(uint8_t(name[2])) << 8 | uint32_t(uint8_t(name[3]));
}
constexpr uint32_t kIHDR = chunk_type("IHDR");
constexpr uint32_t kPLTE = chunk_type("PLTE");
constexpr uint32_t kIDAT = chunk_type("IDAT");
constexpr uint32_t kIEND = chunk_type("IEND");
constexpr uint32_t kTRNS = chunk_type("tRNS");

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// One chunk as the file holds it. Its CRC is worked out only when asked
// for: libpng checks, but does not act on, those of the chunks it skips.
struct Chunk {
  uint32_t type = 0;
  ByteView data;
  const uint8_t* type_bytes = nullptr;  // type and data lie together
  uint32_t crc = 0;

  bool critical() const { return (type & 0x20000000u) == 0; }
  bool crc_ok() const { return crc == libdeflate_crc32(0, type_bytes, data.size + 4); }
};

// The next chunk, or false for a length or type that libpng refuses.
// Raises the byte reader's CL_Error when the file ends inside the chunk.
bool next_chunk(ByteReader& in, Chunk* chunk) {
  const uint32_t length = in.u32be();
  chunk->type_bytes = in.take(4);
  chunk->type = be32(chunk->type_bytes);
  if (length > kMaxChunkLength) return false;
  for (int i = 0; i < 4; ++i) {
    if (!is_letter(chunk->type_bytes[i])) return false;
  }
  chunk->data = ByteView{in.take(length), length};
  chunk->crc = in.u32be();
  return true;
}

int channels_of(uint8_t colour_type) {
  switch (colour_type) {
    case 0:
    case 3:
      return 1;
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 0;
  }
}

// The bytes of the filtered rows: a filter byte and the samples of each.
size_t filtered_size(const PlainPng& png) {
  return size_t{png.height} * (size_t{png.width} * channels_of(png.colour_type) + 1);
}

// What RGBA images need past their pixels: their filtered rows are one
// byte a row longer, and are inflated in place.
size_t spare_bytes(const PlainPng& png) { return png.colour_type == 6 ? png.height : 0; }

// The IHDR's fields, when they are ones this path reads.
bool read_header(const Chunk& chunk, PlainPng* png) {
  if (chunk.type != kIHDR || chunk.data.size != 13 || !chunk.crc_ok()) return false;
  const uint8_t* d = chunk.data.data;
  png->width = be32(d);
  png->height = be32(d + 4);
  png->colour_type = d[9];
  const bool plain = d[8] == 8 && channels_of(d[9]) != 0 && d[10] == 0 && d[11] == 0 && d[12] == 0;
  // Sizes past the limits get libpng's refusal, or the size check's.
  const bool in_limits = png->width >= 1 && png->height >= 1 && png->width <= kMaxImageSide &&
                         png->height <= kMaxImageSide &&
                         uint64_t{png->width} * png->height * 4 <= kMaxImageBytes;
  return plain && in_limits;
}

// The PLTE and tRNS chunks, with the rules libpng holds them to; false for
// one it would warn about, ignore or refuse.
bool read_palette(const Chunk& chunk, PlainPng* png, int* entries) {
  const size_t n = chunk.data.size;
  if (png->colour_type == 0 || png->colour_type == 4 || n == 0 || n % 3 != 0 || n > 3 * 256 ||
      !chunk.crc_ok()) {
    return false;
  }
  *entries = static_cast<int>(n / 3);
  if (png->colour_type != 3) return true;  // a suggestion for other displays
  png->palette.assign(256, {0, 0, 0, 255});
  for (int i = 0; i < *entries; ++i) {
    const uint8_t* p = chunk.data.data + 3 * i;
    png->palette[i] = {p[0], p[1], p[2], 255};
  }
  return true;
}

bool read_transparency(const Chunk& chunk, PlainPng* png, int palette_entries) {
  const size_t n = chunk.data.size;
  const uint8_t* d = chunk.data.data;
  if (!chunk.crc_ok()) return false;
  switch (png->colour_type) {
    case 0:
      // A grey value above 255 matches no 8-bit sample; libpng warns of
      // it, so it is left to libpng.
      if (n != 2 || d[0] != 0) return false;
      png->transparent[0] = d[1];
      break;
    case 2:
      if (n != 6 || d[0] != 0 || d[2] != 0 || d[4] != 0) return false;
      png->transparent[0] = d[1];
      png->transparent[1] = d[3];
      png->transparent[2] = d[5];
      break;
    case 3:
      if (palette_entries == 0 || n == 0 || n > size_t(palette_entries)) return false;
      for (size_t i = 0; i < n; ++i) {
        png->palette[i][3] = d[i];
      }
      return true;
    default:
      return false;
  }
  png->has_transparent = true;
  return true;
}

// libpng refuses an IDAT chunk longer than the larger of its chunk limit
// and what the image's rows could need; this is a little stricter.
bool idat_length_ok(const PlainPng& png, size_t length) {
  return length <= kPngChunkMemoryMax ||
         length <= std::min<size_t>(filtered_size(png), kMaxChunkLength);
}

std::optional<PlainPng> parse_chunks(ByteReader& in, size_t file_size) {
  if (!in.has(8) || std::memcmp(in.take(8), kSignature, 8) != 0) return std::nullopt;
  PlainPng png;
  Chunk chunk;
  if (!next_chunk(in, &chunk) || !read_header(chunk, &png)) return std::nullopt;
  const uint64_t pixel_bytes = uint64_t{png.width} * png.height * channels_of(png.colour_type);
  if (pixel_bytes / kPngMaxDeflateRatio > file_size) return std::nullopt;

  enum class Stage { before_data, in_data, after_data } stage = Stage::before_data;
  bool seen_palette = false, seen_transparency = false;
  int palette_entries = 0;
  for (;;) {
    if (!next_chunk(in, &chunk)) return std::nullopt;
    if (chunk.type == kIDAT) {
      if (stage == Stage::after_data || (png.colour_type == 3 && !seen_palette) ||
          !idat_length_ok(png, chunk.data.size) || !chunk.crc_ok()) {
        return std::nullopt;
      }
      if (stage == Stage::before_data) png.idat_chunks.data = chunk.type_bytes - 4;
      stage = Stage::in_data;
      const uint8_t* end = chunk.data.data + chunk.data.size + 4;
      png.idat_chunks.size = static_cast<size_t>(end - png.idat_chunks.data);
      ++png.idat_count;
      png.stream_size += chunk.data.size;
      continue;
    }
    if (stage == Stage::in_data) stage = Stage::after_data;
    if (chunk.data.size > kPngChunkMemoryMax) return std::nullopt;
    if (chunk.type == kIEND) {
      if (stage == Stage::before_data || chunk.data.size != 0 || !chunk.crc_ok()) {
        return std::nullopt;
      }
      return png;  // libpng reads nothing past IEND
    }
    if (chunk.type == kPLTE) {
      if (stage != Stage::before_data || seen_palette || seen_transparency ||
          !read_palette(chunk, &png, &palette_entries)) {
        return std::nullopt;
      }
      seen_palette = true;
    } else if (chunk.type == kTRNS) {
      if (stage != Stage::before_data || seen_transparency ||
          !read_transparency(chunk, &png, palette_entries)) {
        return std::nullopt;
      }
      seen_transparency = true;
    } else if (chunk.critical()) {
      return std::nullopt;  // a second IHDR, or a critical chunk libpng does not know
    }
    // Every other chunk is one libpng skips.
  }
}

class Decompressor {
 public:
  Decompressor() : decompressor_(libdeflate_alloc_decompressor()) {
    if (!decompressor_) throw CL_Error("Out of memory reading a PNG file", FailureKind::kResource);
  }
  ~Decompressor() { libdeflate_free_decompressor(decompressor_); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  libdeflate_decompressor* get() const { return decompressor_; }

 private:
  libdeflate_decompressor* decompressor_;
};

// Whether the zlib header is one that zlib, as libpng drives it, reads as
// libdeflate does: a window smaller than 32 KiB must still hold all of the
// image data, or a distance past it could be refused there and not here.
bool plain_zlib_header(const uint8_t* s, size_t size, size_t image_data) {
  if (size < 2) return false;
  const unsigned method = s[0] & 15, window = s[0] >> 4;
  if (method != 8 || window > 7 || (s[0] * 256u + s[1]) % 31 != 0 || (s[1] & 0x20) != 0) {
    return false;
  }
  return window == 7 || (size_t{1} << (window + 8)) >= image_data;
}

// Widens one row of samples to R, G, B, A.
void expand_row(const PlainPng& png, const uint8_t* in, uint32_t width, uint8_t* out) {
  switch (png.colour_type) {
    case 0:
      for (uint32_t x = 0; x < width; ++x, out += 4) {
        const uint8_t v = in[x];
        out[0] = out[1] = out[2] = v;
        out[3] = png.has_transparent && v == png.transparent[0] ? 0 : 255;
      }
      break;
    case 2:
      for (uint32_t x = 0; x < width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        const bool clear = png.has_transparent && in[0] == png.transparent[0] &&
                           in[1] == png.transparent[1] && in[2] == png.transparent[2];
        out[3] = clear ? 0 : 255;
      }
      break;
    case 3:
      for (uint32_t x = 0; x < width; ++x, out += 4) std::memcpy(out, png.palette[in[x]].data(), 4);
      break;
    case 4:
      for (uint32_t x = 0; x < width; ++x, in += 2, out += 4) {
        out[0] = out[1] = out[2] = in[0];
        out[3] = in[1];
      }
      break;
    default:
      break;
  }
}

}  // namespace

std::optional<PlainPng> parse_plain_png(ByteView file) {
  ByteReader in(file, "PNG file is truncated");
  try {
    return parse_chunks(in, file.size);
  } catch (const CL_Error&) {
    return std::nullopt;  // the file ends inside a chunk: libpng says so
  }
}

DecodeCost plain_png_cost(const PlainPng& png) {
  // The copy of a stream split over several chunks counts; the few rows'
  // worth of spare and scratch bytes do not, as libpng's own row buffers
  // do not.
  return rgba_cost(png.width, png.height, png.idat_count > 1 ? png.stream_size : 0);
}

std::optional<CL_PixelBuffer> decode_plain_png(const PlainPng& png) {
  const size_t image_data = filtered_size(png);
  if (png.idat_count == 0) return std::nullopt;
  // libdeflate takes the stream whole: split over several chunks, it is
  // joined first.
  std::vector<uint8_t> joined;
  const uint8_t* stream = png.idat_chunks.data + 8;
  if (png.idat_count > 1) {
    joined.reserve(png.stream_size);
    ByteReader chunks(png.idat_chunks, "PNG file is truncated");
    while (chunks.remaining() > 0) {
      const uint32_t length = chunks.u32be();
      chunks.skip(4);
      const uint8_t* data = chunks.take(length);
      joined.insert(joined.end(), data, data + length);
      chunks.skip(4);
    }
    stream = joined.data();
  }
  if (!plain_zlib_header(stream, png.stream_size, image_data)) return std::nullopt;

  const int width = static_cast<int>(png.width), height = static_cast<int>(png.height);
  CL_PixelBuffer image(width, height, spare_bytes(png));
  uint8_t* pixels = image.get_data();
  const size_t pitch = 4 * size_t{png.width};
  // The rows are inflated into the end of the image's memory and widened
  // from there, front to back: no row is written before it has been read.
  uint8_t* filtered = pixels + pitch * png.height + spare_bytes(png) - image_data;
  size_t used = 0, produced = 0;
  const Decompressor decompressor;
  if (libdeflate_zlib_decompress_ex(decompressor.get(), stream, png.stream_size, filtered,
                                    image_data, &used, &produced) != LIBDEFLATE_SUCCESS ||
      produced != image_data || used != png.stream_size) {
    return std::nullopt;
  }

  const size_t bpp = static_cast<size_t>(channels_of(png.colour_type));
  const size_t row = size_t{png.width} * bpp;
  for (uint32_t y = 0; y < png.height; ++y) {
    if (filtered[y * (row + 1)] > kFilterPaeth) return std::nullopt;
  }
  const std::vector<uint8_t> zeros(row);
  if (png.colour_type == 6) {
    // Each row is unfiltered straight into its place, which starts y + 1
    // bytes before its filtered form.
    for (uint32_t y = 0; y < png.height; ++y) {
      const uint8_t* in = filtered + y * (row + 1);
      uint8_t* out = pixels + y * pitch;
      unfilter_row(in[0], in + 1, y == 0 ? zeros.data() : out - pitch, row, bpp, out);
    }
    return image;
  }
  std::vector<uint8_t> rows(2 * row);
  uint8_t* current = rows.data();
  uint8_t* above = rows.data() + row;
  for (uint32_t y = 0; y < png.height; ++y) {
    const uint8_t* in = filtered + y * (row + 1);
    unfilter_row(in[0], in + 1, y == 0 ? zeros.data() : above, row, bpp, current);
    expand_row(png, current, png.width, pixels + y * pitch);
    std::swap(current, above);
  }
  return image;
}

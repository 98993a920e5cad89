/*
 * Writes PNG files through libpng and takes them apart again with zlib and its own chunk parser.
 * For encoding, samples are packed into rows, and write_png drives libpng, whose callbacks put the
 * output bytes or an error text into one WriteState. For inspection, split_png checks and
 * separates the chunks, zlib_inflate expands their joined image data, and unfilter_rows turns that
 * into plain rows. Chunks that a test has changed go back through join_png, which computes their
 * CRCs afresh.
 */
#include "support/png_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <stdexcept>

namespace {

// Serves as both the error pointer and the write pointer of libpng, so it must outlive the png
// struct.
struct WriteState {
  std::vector<uint8_t> bytes;
  std::string error;
};

void collect(png_structp png, png_bytep data, size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  state->bytes.insert(state->bytes.end(), data, data + length);
}

// A null flush callback would make libpng use its default one, which takes the write pointer for a
// FILE.
void flush_nothing(png_structp) {}

// libpng must not get control back after an error. The message is saved first, then the jump lands
// in write_png's setjmp, which makes that function return false.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  static_cast<WriteState*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

int channels_of(int colour_type) {
  switch (colour_type) {
    case 0:
    case 3:
      return 1;
    case 4:
      return 2;
    case 2:
      return 3;
    case 6:
      return 4;
  }
  throw std::runtime_error("bad colour type");
}

std::vector<std::vector<uint8_t>> pack_rows(const PngImage& image) {
  const size_t per_row = size_t{image.width} * channels_of(image.colour_type);
  if (image.samples.size() != per_row * image.height) {
    throw std::runtime_error("sample count does not match the image size");
  }
  const size_t depth = static_cast<size_t>(image.bit_depth);
  std::vector<std::vector<uint8_t>> rows(image.height);
  for (size_t y = 0; y < image.height; ++y) {
    std::vector<uint8_t>& row = rows[y];
    // Rounds up to whole bytes, as each PNG row starts on a byte boundary: 10 samples of 1 bit
    // take 2 bytes. The zero fill matters below, where small samples are ORed in.
    row.assign((per_row * depth + 7) / 8, 0);
    for (size_t i = 0; i < per_row; ++i) {
      const uint16_t v = image.samples[y * per_row + i];
      if (depth == 16) {
        row[2 * i] = static_cast<uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<uint8_t>(v);
      } else if (depth == 8) {
        row[i] = static_cast<uint8_t>(v);
      } else {
        const size_t bit = i * depth;  // most significant bits first
        // With 2-bit samples, i = 1 gives bit 2 and a shift of 8 - 2 - 2 = 4, so the value 3 sets
        // 0x30. A value wider than the depth would spill into its neighbour's bits.
        row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | v << (8 - depth - bit % 8));
      }
    }
  }
  return rows;
}

// Frame without destructors: libpng may longjmp back into it.
bool write_png(png_structp png, png_infop info, const PngImage& image, png_bytepp rows,
               png_colorp palette, int palette_size, png_color_16p transparent) {
  // Control comes back here with a nonzero value when a libpng call below fails. The structs are
  // left for the caller to destroy.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, png_get_error_ptr(png), collect, flush_nothing);
  png_set_IHDR(png, info, image.width, image.height, image.bit_depth, image.colour_type,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (palette_size > 0) png_set_PLTE(png, info, palette, palette_size);
  if (!image.palette_alpha.empty()) {
    png_set_tRNS(png, info, image.palette_alpha.data(),
                 static_cast<int>(image.palette_alpha.size()), nullptr);
  } else if (transparent) {
    png_set_tRNS(png, info, nullptr, 0, transparent);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// The CRC covers the type and the data but not the length field. Exactly four type bytes are read,
// so the type must hold at least that many.
uint32_t crc_of(const PngChunk& chunk) {
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.type.data()), 4);
  // crc32 of a null pointer is its starting value, not the CRC so far.
  if (!chunk.data.empty())
    crc = crc32(crc, chunk.data.data(), static_cast<uInt>(chunk.data.size()));
  return static_cast<uint32_t>(crc);
}

void put_u32be(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t get_u32be(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

}  // namespace

std::vector<uint8_t> encode_png(const PngImage& image) {
  std::vector<std::vector<uint8_t>> packed = pack_rows(image);
  std::vector<png_bytep> rows;
  // These pointers lead into packed, which must stay unchanged until write_png returns.
  for (auto& row : packed) rows.push_back(row.data());

  std::vector<png_color> palette;
  for (const auto& entry : image.palette) palette.push_back({entry[0], entry[1], entry[2]});
  png_color_16 transparent{};
  if (image.transparent.size() == 1) {
    transparent.gray = image.transparent[0];
  } else if (image.transparent.size() == 3) {
    transparent.red = image.transparent[0];
    transparent.green = image.transparent[1];
    transparent.blue = image.transparent[2];
  }

  WriteState state;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("out of memory");
  }
  const bool ok =
      write_png(png, info, image, rows.data(), palette.data(), static_cast<int>(palette.size()),
                image.transparent.empty() ? nullptr : &transparent);
  png_destroy_write_struct(&png, &info);
  // Thrown only after the structs are destroyed, so a failed write does not leak them.
  if (!ok) throw std::runtime_error("libpng: " + state.error);
  return state.bytes;
}

std::vector<PngChunk> split_png(const std::vector<uint8_t>& file) {
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) {
    throw std::runtime_error("no PNG signature");
  }
  std::vector<PngChunk> chunks;
  size_t pos = 8;
  while (pos < file.size()) {
    // The smallest chunk is 12 bytes: length, type and CRC of 4 bytes each. Having that many left
    // also keeps the subtraction in the next check from wrapping below zero, so a huge claimed
    // length is refused before anything is read with it.
    if (file.size() - pos < 12) throw std::runtime_error("truncated chunk");
    const uint32_t length = get_u32be(&file[pos]);
    if (file.size() - pos - 12 < length) throw std::runtime_error("truncated chunk");
    PngChunk chunk;
    chunk.type.assign(file.begin() + static_cast<long>(pos) + 4,
                      file.begin() + static_cast<long>(pos) + 8);
    const auto data = file.begin() + static_cast<long>(pos) + 8;
    chunk.data.assign(data, data + length);
    if (get_u32be(&file[pos + 8 + length]) != crc_of(chunk)) {
      throw std::runtime_error("bad CRC in " + chunk.type);
    }
    chunks.push_back(std::move(chunk));
    pos += 12 + length;
  }
  return chunks;
}

std::vector<uint8_t> chunk_bytes(const PngChunk& chunk) {
  std::vector<uint8_t> out;
  put_u32be(out, static_cast<uint32_t>(chunk.data.size()));
  out.insert(out.end(), chunk.type.begin(), chunk.type.end());
  out.insert(out.end(), chunk.data.begin(), chunk.data.end());
  put_u32be(out, crc_of(chunk));
  return out;
}

std::vector<uint8_t> join_png(const std::vector<PngChunk>& chunks) {
  std::vector<uint8_t> out(kSignature, kSignature + 8);
  for (const PngChunk& chunk : chunks) {
    const std::vector<uint8_t> bytes = chunk_bytes(chunk);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::vector<uint8_t> ihdr_data(uint32_t width, uint32_t height, int bit_depth, int colour_type,
                               int interlace) {
  std::vector<uint8_t> out;
  put_u32be(out, width);
  put_u32be(out, height);
  // The two zeros are the compression and filter methods. Nothing is checked here, so a test can
  // also build a header with invalid values.
  for (int v : {bit_depth, colour_type, 0, 0, interlace}) out.push_back(static_cast<uint8_t>(v));
  return out;
}

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& bytes) {
  // The size goes in as the room available, enough for the worst case, and comes back as the
  // length really written, to which the buffer is then trimmed.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(size);
  if (compress(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size())) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> zlib_inflate(const std::vector<uint8_t>& bytes) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit failed");
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  std::vector<uint8_t> out;
  uint8_t buffer[4096];
  int result;
  // Each round empties the buffer into out. A stream that is cut short does not loop forever: once
  // inflate can make no progress it returns Z_BUF_ERROR, which ends the loop and counts as a bad
  // stream.
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (result == Z_OK);
  // Bytes left over behind the end of the stream are refused too.
  const bool clean = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!clean) throw std::runtime_error("bad zlib stream");
  return out;
}

std::vector<uint8_t> unfilter_rows(const std::vector<uint8_t>& data, size_t rowbytes, size_t bpp,
                                   size_t height) {
  // Each row carries one filter byte in front, so 2 rows of 12 bytes need 26. The exact match
  // keeps the indexing below within data.
  if (data.size() != height * (rowbytes + 1)) throw std::runtime_error("wrong amount of data");
  std::vector<uint8_t> out(height * rowbytes);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t filter = data[y * (rowbytes + 1)];
    const uint8_t* in = &data[y * (rowbytes + 1) + 1];
    uint8_t* row = &out[y * rowbytes];
    // Points at the row above in out, already unfiltered, which is why rows must be handled top to
    // bottom.
    const uint8_t* up = y ? row - rowbytes : nullptr;
    for (size_t i = 0; i < rowbytes; ++i) {
      // The neighbours are a to the left, b above and c above left, taken a whole pixel back;
      // those outside the image count as 0.
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = up ? up[i] : 0;
      const int c = up && i >= bpp ? up[i - bpp] : 0;
      int predictor;
      switch (filter) {
        case 0:
          predictor = 0;
          break;
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4: {
          // The Paeth predictor picks the neighbour closest to a + b - c, ties going to a, then b.
          // With a = 10, b = 20, c = 15, p is 15 and the distances are 5, 5 and 0, so c is taken.
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          throw std::runtime_error("bad filter type " + std::to_string(filter));
      }
      // The cast keeps the sum modulo 256, as the filters require: 250 + 10 gives 4.
      row[i] = static_cast<uint8_t>(in[i] + predictor);
    }
  }
  return out;
}

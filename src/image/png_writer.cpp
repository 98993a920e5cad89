/*
 * Filters an image's rows into one buffer, compresses that buffer into a single zlib stream, and
 * cuts the stream into the chunks of a PNG. compress_png_image runs the first two steps and
 * write_png_chunks the last, so the stream between them can come from elsewhere. Lack of memory
 * and failed compression raise CL_Error, while a failed write comes back as false through each
 * caller. PngChunkWriter needs begin, then add for the pieces in order, then end, because bytes
 * short of a full chunk wait in chunk_ until end writes them.
 */
#include "image/png_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cl/error.h"
#include "image/png_rows.h"

namespace {

// The largest IDAT chunk written. Every reader takes chunks far larger;
// fewer chunks cost fewer bytes (12 each).
constexpr size_t kIdatChunkBytes = size_t{1} << 20;

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Shifting puts the most significant byte first whatever the host's byte order: 1000, or 0x3E8, is
// stored as 00 00 03 E8.
void put_u32be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One chunk: its length, type, the data in pieces, and the CRC of type
// and data.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::FILE* stream) : stream_(stream) {}

  // The length stands before the data and counts neither type nor CRC, so the pieces are summed
  // before anything is written.
  bool write(const char* type, const std::vector<ByteView>& data) {
    size_t length = 0;
    for (const ByteView& piece : data) length += piece.size;
    uint8_t head[8];
    put_u32be(head, static_cast<uint32_t>(length));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    // Each piece continues from the CRC so far, which gives the value one joined buffer would have
    // without copying the pieces together.
    for (const ByteView& piece : data) crc = libdeflate_crc32(crc, piece.data, piece.size);
    uint8_t tail[4];
    put_u32be(tail, crc);
    if (!put(head, 8)) return false;
    for (const ByteView& piece : data) {
      if (!put(piece.data, piece.size)) return false;
    }
    return put(tail, 4);
  }

  // An empty piece succeeds without reaching fwrite; a short count is a failure.
  bool put(const uint8_t* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, stream_) == n; }

 private:
  std::FILE* stream_;
};

}  // namespace

PngCompressor::PngCompressor() : compressor_(libdeflate_alloc_compressor(kPngCompressionLevel)) {
  // The destructor does not run after this throw, but the pointer is null, so nothing leaks.
  if (!compressor_) throw CL_Error("Out of memory writing a PNG file", FailureKind::kResource);
}

PngCompressor::~PngCompressor() { libdeflate_free_compressor(compressor_); }

void MallocFree::operator()(uint8_t* p) const { std::free(p); }

MallocBytes allocate_bytes(size_t size) {
  // malloc(0) may return null, which the check below would take for lack of memory, so at least
  // one byte is requested.
  MallocBytes bytes(static_cast<uint8_t*>(std::malloc(size ? size : 1)));
  if (!bytes) throw CL_Error("Out of memory writing a PNG file", FailureKind::kResource);
  return bytes;
}

size_t filtered_rows_size(int width, int rows) {
  // Both factors are widened before multiplying, so the product is not formed in int. Two rows of
  // width 3 take 2 * (4 * 3 + 1) = 26 bytes.
  return static_cast<size_t>(rows) * (4 * static_cast<size_t>(width) + 1);
}

void filter_png_rows(const CL_PixelBuffer& image, int first, int count, uint8_t* out) {
  const size_t length = 4 * static_cast<size_t>(image.get_width());
  const size_t pitch = static_cast<size_t>(image.get_pitch());
  const std::vector<uint8_t> zeros(length);
  std::vector<uint8_t> scratch(4 * length);
  for (int y = first; y < first + count; ++y) {
    const uint8_t* row = image.get_data() + static_cast<size_t>(y) * pitch;
    // Only row 0 of the image uses the zeros. A stripe starting at row 8 still reads row 7, which
    // must therefore hold its final pixels by then.
    const uint8_t* above = y == 0 ? zeros.data() : row - pitch;
    filter_rgba_row(row, above, length, scratch.data(), out);
    out += length + 1;
  }
}

ZlibStream compress_png_rows(const uint8_t* filtered, size_t size) {
  const PngCompressor compressor;
  ZlibStream stream;
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), size);
  stream.bytes = allocate_bytes(bound);
  stream.size =
      libdeflate_zlib_compress(compressor.get(), filtered, size, stream.bytes.get(), bound);
  // The bound is the worst case, so this cannot fail; should it, nothing
  // would be written rather than a damaged file.
  if (stream.size == 0) throw CL_Error("Could not compress the PNG image data");
  return stream;
}

ZlibStream compress_png_image(const CL_PixelBuffer& image) {
  const size_t size = filtered_rows_size(image.get_width(), image.get_height());
  const MallocBytes filtered = allocate_bytes(size);
  filter_png_rows(image, 0, image.get_height(), filtered.get());
  return compress_png_rows(filtered.get(), size);
}

bool PngChunkWriter::begin(uint32_t width, uint32_t height) {
  ChunkWriter writer(stream_);
  if (!writer.put(kSignature, sizeof kSignature)) return false;
  // Bit depth 8, colour type 6 (RGBA), compression, filter method and
  // interlacing all 0.
  uint8_t ihdr[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};
  put_u32be(ihdr, width);
  put_u32be(ihdr + 4, height);
  return writer.write("IHDR", {ByteView{ihdr, sizeof ihdr}});
}

bool PngChunkWriter::add(ByteView piece) {
  ChunkWriter writer(stream_);
  // Cut into chunks of kIdatChunkBytes wherever the pieces' bounds fall;
  // a whole chunk of one piece goes out as it is.
  while (piece.size > 0) {
    if (chunk_.empty() && piece.size >= kIdatChunkBytes) {
      if (!writer.write("IDAT", {ByteView{piece.data, kIdatChunkBytes}})) return false;
      piece = ByteView{piece.data + kIdatChunkBytes, piece.size - kIdatChunkBytes};
      continue;
    }
    // Tops up the held chunk first, which keeps the stream in order. With pieces of 1.5 and 1 MiB,
    // 1 MiB goes out directly and 0.5 is held; the second piece gives 0.5 to fill that chunk, and
    // its last 0.5 waits for end.
    const size_t take = std::min(piece.size, kIdatChunkBytes - chunk_.size());
    chunk_.insert(chunk_.end(), piece.data, piece.data + take);
    piece = ByteView{piece.data + take, piece.size - take};
    if (chunk_.size() == kIdatChunkBytes) {
      if (!writer.write("IDAT", {ByteView{chunk_.data(), chunk_.size()}})) return false;
      chunk_.clear();
    }
  }
  return true;
}

bool PngChunkWriter::end() {
  ChunkWriter writer(stream_);
  // Nothing is held when the stream's length is a multiple of the chunk size, and then no empty
  // IDAT is written.
  if (!chunk_.empty() && !writer.write("IDAT", {ByteView{chunk_.data(), chunk_.size()}})) {
    return false;
  }
  chunk_.clear();
  return writer.write("IEND", {});
}

bool write_png_chunks(std::FILE* stream, uint32_t width, uint32_t height,
                      const std::vector<ByteView>& zlib_stream) {
  PngChunkWriter chunks(stream);
  if (!chunks.begin(width, height)) return false;
  for (const ByteView& piece : zlib_stream) {
    if (!chunks.add(piece)) return false;
  }
  return chunks.end();
}

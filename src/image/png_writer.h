// The PNG writer: a 32-bit image as an 8-bit RGBA PNG of the IHDR, IDAT
// and IEND chunks alone. Each row gets the filter png_rows.h chooses, and
// libdeflate compresses the filtered rows into one zlib stream. The bytes
// depend on the pixels alone: not on the platform, the run or the thread.
//
// The three steps are offered apart, so that a writer that compresses
// stripes of rows side by side can filter each stripe on its own (the
// result is the same bytes as one pass) and hand its own stream to
// write_png_chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

struct libdeflate_compressor;

#include "image/byte_reader.h"
#include "image/pixel_buffer.h"

// libdeflate's level for the image data, chosen by measurement over the
// benchmark's three workloads and the bundled frames and sheet: the
// lowest level at which every set came out smaller than libpng's defaults
// (zlib level 6) make it, 4 to 6 % smaller; level 4 made them larger, 6
// and up smaller by under 0.5 % more, for a quarter more time.
constexpr int kPngCompressionLevel = 5;

// A libdeflate compressor at kPngCompressionLevel, freed with the object.
// Raises CL_Error of kind kResource when memory runs out.
class PngCompressor {
 public:
  PngCompressor();
  ~PngCompressor();
  PngCompressor(const PngCompressor&) = delete;
  PngCompressor& operator=(const PngCompressor&) = delete;

  libdeflate_compressor* get() const { return compressor_; }

 private:
  libdeflate_compressor* compressor_;
};

// Bytes from malloc, not zeroed: the compressor's output is sized for the
// worst case, and the pages it never writes are never touched.
struct MallocFree {
  void operator()(uint8_t* p) const;
};
using MallocBytes = std::unique_ptr<uint8_t[], MallocFree>;
// Raises CL_Error of kind kResource when memory runs out.
MallocBytes allocate_bytes(size_t size);

// The bytes that rows filtered rows of an image width pixels wide take:
// a filter byte and 4 x width bytes each.
size_t filtered_rows_size(int width, int rows);

// Filters rows [first, first + count) of a 32-bit image (is_rgba8888)
// into out, which holds filtered_rows_size(width, count) bytes. The row
// above first is read from the image (zeros above row 0).
void filter_png_rows(const CL_PixelBuffer& image, int first, int count, uint8_t* out);

// The zlib stream of size bytes of filtered rows, as the writer compresses
// them. Raises CL_Error of kind kResource when memory runs out.
struct ZlibStream {
  MallocBytes bytes;
  size_t size = 0;
};
ZlibStream compress_png_rows(const uint8_t* filtered, size_t size);

// The chunks of a PNG written as its zlib stream comes, in pieces: begin
// writes the signature and the IHDR of a width x height 8-bit RGBA image,
// add the stream's next piece in IDAT chunks whose bounds do not depend on
// the pieces, each written once it is full (at most one chunk's bytes are
// held), and end the last IDAT and IEND. Each is false when a write fails,
// errno as the C library left it.
class PngChunkWriter {
 public:
  explicit PngChunkWriter(std::FILE* stream) : stream_(stream) {}
  bool begin(uint32_t width, uint32_t height);
  bool add(ByteView piece);
  bool end();

 private:
  std::FILE* stream_;
  std::vector<uint8_t> chunk_;  // the IDAT data not written yet
};

// All of a PNG at once: begin, every piece of the zlib stream in order,
// end.
bool write_png_chunks(std::FILE* stream, uint32_t width, uint32_t height,
                      const std::vector<ByteView>& zlib_stream);

// The first two steps for a whole 32-bit image: its zlib stream.
ZlibStream compress_png_image(const CL_PixelBuffer& image);

// The PNG provider: load takes the reader's own path (png_reader.h) where
// it can and libpng's path, here, for every other file; save writes with
// png_writer.h.
//
// libpng reports a fatal error by calling an error function that must not
// return. Ours records the message and longjmps back to the setjmp of the
// phase that called into libpng. Each phase is a small function whose frame
// owns nothing with a destructor, so the jump skips no C++ clean-up; the
// objects that do need destroying (the libpng structs, the pixel buffer,
// the row pointers) live in the callers, and the CL_Error
// is thrown there, after the phase has returned.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cl/error.h"
#include "image/png_reader.h"
#include "image/png_stripes.h"
#include "image/png_writer.h"
#include "image/providers.h"

namespace {

constexpr const char* kTruncated = "PNG file is truncated";

// Where the error and warning functions leave libpng's description of the
// fault, and the allocator whether memory ran out on the way.
struct PngFailure {
  char message[256] = {};
  char first_warning[256] = {};
  bool out_of_memory = false;

  FailureKind kind() const { return out_of_memory ? FailureKind::kResource : FailureKind::kOther; }
};

// libpng's and zlib's allocations come here, so that a failure that
// followed from one is known for what it is, whatever text libpng gives.
png_voidp allocate(png_structp png, png_alloc_size_t size) {
  void* memory = std::malloc(size);
  if (!memory) static_cast<PngFailure*>(png_get_mem_ptr(png))->out_of_memory = true;
  return memory;
}

void deallocate(png_structp, png_voidp memory) { std::free(memory); }

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  std::snprintf(failure->message, sizeof failure->message, "%s",
                message && *message ? message : "Damaged PNG file");
  png_longjmp(png, 1);
}

// libpng would print warnings to standard error, which the program keeps
// for other things. A warning never stops the decoding, but the first one
// may be the only text that says what is wrong with a header (below).
void on_png_warning(png_structp png, png_const_charp message) {
  auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
  if (!failure->first_warning[0] && message) {
    std::snprintf(failure->first_warning, sizeof failure->first_warning, "%s", message);
  }
}

// libpng names each fault of a header in a warning, then stops with a
// general error; the user is told both.
std::string failure_text(const PngFailure& failure) {
  std::string text = failure.message;
  if (text == "Invalid IHDR data" && failure.first_warning[0]) {
    text += std::string(": ") + failure.first_warning;
  }
  return text;
}

void read_from_memory(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<ByteReader*>(png_get_io_ptr(png));
  if (!source->has(length)) png_error(png, kTruncated);
  std::memcpy(out, source->take(length), length);
}

class PngReadStruct {
 public:
  explicit PngReadStruct(PngFailure* failure)
      : png_(png_create_read_struct_2(PNG_LIBPNG_VER_STRING, failure, on_png_error, on_png_warning,
                                      failure, allocate, deallocate)) {
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) {
      png_destroy_read_struct(&png_, &info_, nullptr);
      throw CL_Error("Out of memory reading a PNG file", FailureKind::kResource);
    }
  }
  ~PngReadStruct() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReadStruct(const PngReadStruct&) = delete;
  PngReadStruct& operator=(const PngReadStruct&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_ = nullptr;
};

// What the file's header says, and what the decoded rows will look like.
struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int file_bits_per_pixel = 0;
  int decoded_channels = 0;
  int decoded_depth = 0;
  size_t decoded_rowbytes = 0;
};

// Reads the chunks up to the image data and sets up the transformations
// that turn every kind of PNG into 8-bit R, G, B, A rows. False after a
// libpng error.
bool read_header(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;

  png_read_info(png, info);
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int colour_type = png_get_color_type(png, info);
  header->file_bits_per_pixel = depth * png_get_channels(png, info);

  // strip_16 keeps the high byte of each sample, as opposed to scale_16,
  // which rounds.
  if (depth == 16) png_set_strip_16(png);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  // The transparent colour is matched against the samples at the file's
  // own depth, before they are scaled or stripped to 8 bits.
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
  } else if (!(colour_type & PNG_COLOR_MASK_ALPHA)) {
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  if (!(colour_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  header->decoded_channels = png_get_channels(png, info);
  header->decoded_depth = png_get_bit_depth(png, info);
  header->decoded_rowbytes = png_get_rowbytes(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

std::vector<png_bytep> row_pointers(const CL_PixelBuffer& image) {
  std::vector<png_bytep> rows(static_cast<size_t>(image.get_height()));
  for (size_t y = 0; y < rows.size(); ++y) {
    rows[y] = image.get_data() + y * static_cast<size_t>(image.get_pitch());
  }
  return rows;
}

// The buffer itself when it is in the program's 32-bit format, else a copy
// converted to it.
CL_PixelBuffer in_rgba8888(const CL_PixelBuffer& buffer) {
  if (buffer.get_format().is_rgba8888()) return buffer;
  CL_PixelBuffer copy(buffer.get_width(), buffer.get_height());
  buffer.copy_whole(copy);
  return copy;
}

// Reading from memory, with the limits every read is held to.
void start_reading(png_structp png, ByteReader* source) {
  png_set_read_fn(png, source, read_from_memory);
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_chunk_malloc_max(png, kPngChunkMemoryMax);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
}

}  // namespace

DecodeCost CL_PNGProvider::cost(ByteView file) {
  if (const std::optional<PlainPng> png = parse_plain_png(file)) return plain_png_cost(*png);
  PngFailure failure;
  ByteReader source(file, kTruncated);
  const PngReadStruct read(&failure);
  start_reading(read.png(), &source);
  PngHeader header;
  if (!read_header(read.png(), read.info(), &header)) return DecodeCost();
  return rgba_cost(header.width, header.height);
}

CL_PixelBuffer CL_PNGProvider::load(ByteView file) {
  if (const std::optional<PlainPng> png = parse_plain_png(file)) {
    if (std::optional<CL_PixelBuffer> image = decode_plain_png(*png)) return std::move(*image);
  }
  return load_with_libpng(file);
}

CL_PixelBuffer CL_PNGProvider::load_with_libpng(ByteView file) {
  PngFailure failure;
  ByteReader source(file, kTruncated);
  const PngReadStruct read(&failure);
  png_structp png = read.png();
  start_reading(png, &source);

  PngHeader header;
  if (!read_header(png, read.info(), &header)) {
    throw CL_Error(failure_text(failure), failure.kind());
  }

  check_image_size(header.width, header.height);
  const uint64_t pixel_bytes = uint64_t{header.width} * header.height *
                               static_cast<uint64_t>(header.file_bits_per_pixel) / 8;
  if (pixel_bytes / kPngMaxDeflateRatio > file.size) {
    throw CL_Error("PNG file is too small to hold an image of " + std::to_string(header.width) +
                   " x " + std::to_string(header.height) + " pixels");
  }
  if (header.decoded_channels != 4 || header.decoded_depth != 8 ||
      header.decoded_rowbytes != size_t{header.width} * 4) {
    throw CL_Error("Unsupported PNG pixel layout");
  }

  CL_PixelBuffer image(static_cast<int>(header.width), static_cast<int>(header.height));
  std::vector<png_bytep> rows = row_pointers(image);
  if (!read_rows(png, rows.data())) throw CL_Error(failure_text(failure), failure.kind());
  return image;
}

std::string CL_PNGProvider::open_failure(const std::string& /*target*/) {
  return std::strerror(errno);
}

void CL_PNGProvider::save(const CL_PixelBuffer& buffer, OutputFile& out) {
  const CL_PixelBuffer image = in_rgba8888(buffer);
  if (!out.open()) {
    const FailureKind kind = failure_kind_of_errno(errno);
    throw CL_Error(open_failure(out.target()), kind);
  }
  const ZlibStream stream = compress_png_image(image);
  errno = 0;
  if (!write_png_chunks(out.stream(), static_cast<uint32_t>(image.get_width()),
                        static_cast<uint32_t>(image.get_height()),
                        {ByteView{stream.bytes.get(), stream.size}})) {
    // A failed write (a full disk, the file-size limit) is told by the
    // system's reason.
    const int error = errno != 0 ? errno : EIO;
    throw CL_Error(std::strerror(error), failure_kind_of_errno(error));
  }
  out.finish();
}

void CL_PNGProvider::save_in_stripes(uint32_t width, uint32_t height, const RowSource& rows,
                                     const StripeRunner& run, OutputFile& out) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    throw CL_Error("Cannot write a PNG file of " + std::to_string(width) + " x " +
                   std::to_string(height) + " pixels");
  }
  const PngStripes stripes(width, height, rows);
  if (!out.open()) {
    const FailureKind kind = failure_kind_of_errno(errno);
    throw CL_Error(open_failure(out.target()), kind);
  }
  // The stripes are written as they come, in order, as one zlib stream in
  // IDAT chunks: the stream's header before the first, its checksum after
  // the last. A failed write ends the run at once.
  PngChunkWriter chunks(out.stream());
  const auto written = [](bool done) {
    if (done) return;
    // A failed write (a full disk, the file-size limit) is told by the
    // system's reason.
    const int error = errno != 0 ? errno : EIO;
    throw CL_Error(std::strerror(error), failure_kind_of_errno(error));
  };
  const std::vector<uint8_t> header = ZlibJoin::header();
  errno = 0;
  written(chunks.begin(width, height) && chunks.add(ByteView{header.data(), header.size()}));
  ZlibJoin join;
  run(
      stripes.count(),
      [&stripes](size_t i, DeflatedStripe& stripe) { stripe = stripes.deflate(i); },
      [&](size_t, DeflatedStripe& stripe) {
        join.add(stripe);
        errno = 0;
        written(chunks.add(ByteView{stripe.bytes.data(), stripe.bytes.size()}));
        stripe.bytes = std::vector<uint8_t>();
      });
  const std::vector<uint8_t> trailer = join.trailer();
  errno = 0;
  written(chunks.add(ByteView{trailer.data(), trailer.size()}) && chunks.end());
  out.finish();
}

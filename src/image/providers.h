// The image providers: one reader (and for PNG and JPEG one writer) per file
// format. Readers decode a whole file held in memory; each file lives in a
// source file of its own. Beside each load, cost reads only the header, as
// load does first, and says what load will take (DecodeCost of
// image_file.h); it may raise for a header that load refuses.
#pragma once

#include <string>

#include "cl/output_file.h"
#include "image/byte_reader.h"
#include "image/image_file.h"
#include "image/pixel_buffer.h"
#include "image/png_stripes.h"

// The cost of decoding an image whose header gives its width and height,
// for the readers that hold nothing of the file beside the image.
template <typename Header>
DecodeCost header_cost(const Header& header) {
  return rgba_cost(header.width, header.height);
}

// A writer's open_failure is the error its save raises when out.open()
// refuses the target, errno as open() left it.
// PNG files are read by the reader's own path (png_reader.h) where it
// takes them, and by libpng otherwise; load_with_libpng is the second path
// alone, which tests and the differential fuzzer hold the first to.
class CL_PNGProvider {
 public:
  static CL_PixelBuffer load(ByteView file);
  static CL_PixelBuffer load_with_libpng(ByteView file);
  static DecodeCost cost(ByteView file);
  static void save(const CL_PixelBuffer& buffer, OutputFile& out);
  static std::string open_failure(const std::string& target);
  // An 8-bit RGBA PNG of width x height from rows handed over one by one,
  // its image data deflated in stripes (png_stripes.h) that run may
  // compress side by side, each written as an IDAT chunk as its turn comes.
  static void save_in_stripes(uint32_t width, uint32_t height, const RowSource& rows,
                              const StripeRunner& run, OutputFile& out);
};

class CL_JPEGProvider {
 public:
  static CL_PixelBuffer load(ByteView file);
  static DecodeCost cost(ByteView file);
  static void save(const CL_PixelBuffer& buffer, OutputFile& out);
  static std::string open_failure(const std::string& target);
};

class CL_TargaProvider {
 public:
  static CL_PixelBuffer load(ByteView file);
  static DecodeCost cost(ByteView file);
};

class CL_BMPProvider {
 public:
  static CL_PixelBuffer load(ByteView file);
  static DecodeCost cost(ByteView file);
};

class CL_PCXProvider {
 public:
  static CL_PixelBuffer load(ByteView file);
  static DecodeCost cost(ByteView file);
};

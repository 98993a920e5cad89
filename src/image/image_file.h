// Reading and writing image files: the provider registry, load_image,
// save_image, and the rule that turns a bitmap's name into a PNG name. This
// layer never prints: it hands back what happened, and the caller reports it.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cl/output_file.h"
#include "image/byte_reader.h"
#include "image/pixel_buffer.h"
#include "image/png_stripes.h"

// Reads the file into a new buffer; the reader is chosen by the last four
// characters of the name, a relative name is taken from the working
// directory. Raises CL_Error on every failure.
CL_PixelBuffer load_image(const std::string& file_name);

// What a file's header says its decoding will take, found before any of it
// is decoded: the image's size, and the bytes the decoding holds at its
// peak (the image at 4 bytes a pixel, and what the decoder keeps of the
// whole image besides, such as the coefficients of a JPEG of several
// scans). All zero when the header cannot be read: decoding then fails on
// it the same way, before it allocates anything for the image.
struct DecodeCost {
  int64_t width = 0;
  int64_t height = 0;
  uint64_t bytes = 0;
};

// The cost of an image of width x height at 4 bytes a pixel, plus extra
// bytes; sizes below 0 count as 0.
DecodeCost rgba_cost(int64_t width, int64_t height, uint64_t extra = 0);

// What writing a width x height image holds besides the image itself, at
// its peak: the PNG writer's filtered rows and the room for their
// compressed stream (a JPEG's 24-bit copy takes less). Sizes below 0 count
// as 0.
uint64_t save_cost(int64_t width, int64_t height);

// An image file read into memory and not yet decoded, so that its cost can
// be known, and waited for, before the decoding takes it.
class EncodedImage {
 public:
  // What the header says; see DecodeCost.
  DecodeCost cost() const { return cost_; }
  // Decodes the image, as load_image does. Raises CL_Error on every
  // failure: a header that could not be read, as the reader refused it.
  CL_PixelBuffer decode() const;

 private:
  friend EncodedImage read_image_file(const std::string& file_name);

  CL_PixelBuffer (*load_)(ByteView) = nullptr;
  std::vector<uint8_t> bytes_;
  DecodeCost cost_;
  std::exception_ptr header_failure_;  // what reading the header raised
};

// The first half of load_image: chooses the reader and reads the whole
// file, with the same refusals. Raises CL_Error on every failure.
EncodedImage read_image_file(const std::string& file_name);

// An image written in full to a temporary file beside its target, waiting
// to replace the target. Dropping it uncommitted removes the temporary file
// and leaves the target as it was.
class PreparedImage {
 public:
  explicit PreparedImage(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}

  const std::string& target() const { return file_->target(); }
  // Puts the file in place. Raises CL_Error when that fails; then the
  // target is left as it was.
  void commit() { file_->commit(); }

 private:
  std::unique_ptr<OutputFile> file_;
};

// Writes the buffer in full beside file_name, without replacing anything
// yet; the writer is chosen by the text behind the last '.'. An empty
// buffer (no width or no height) is refused before any file is touched.
// Raises CL_Error on every failure, leaving no temporary file.
PreparedImage prepare_image(const CL_PixelBuffer& buffer, const std::string& file_name);

// Writes an 8-bit RGBA PNG of width x height in full beside file_name,
// whatever its name's extension, without replacing anything yet: rows
// hands over its pixels row by row, and run has the stripes of its image
// data compressed (png_stripes.h), side by side if it will; the bytes are
// the same either way. Raises CL_Error on every failure, leaving no
// temporary file.
PreparedImage prepare_png_in_stripes(const std::string& file_name, uint32_t width, uint32_t height,
                                     const RowSource& rows, const StripeRunner& run);

// True when prepare_image would write the name with a writer that drops
// alpha (JPEG): every pixel comes out opaque. False for a name it writes
// with alpha, and for one it cannot write at all, which it refuses itself.
bool saves_without_alpha(const std::string& file_name);

// Raises what prepare_image would raise before it writes a byte, with the
// same messages: a type that cannot be written, an empty buffer, and a
// target that may_replace (cl/output_file.h) refuses. Creates nothing: a
// dry run checks its images with it.
void check_image(const CL_PixelBuffer& buffer, const std::string& file_name);

// prepare_image, then commit: the file is replaced only once the new one is
// complete, so on any failure an existing file of that name is left as it was.
void save_image(const CL_PixelBuffer& buffer, const std::string& file_name);

// The name an image is saved under: a name whose save type is "bmp" gets
// "png" in its place, since bitmaps cannot be written; any other name stays.
struct SaveName {
  std::string name;
  bool renamed = false;  // the caller owes the user a notice
};
SaveName png_save_name(std::string name);

// The rules behind the three operations, exposed for tests.
// The provider type load_image uses: the last four characters, without a
// leading '.', lower-cased; a shorter name is used whole.
std::string load_type_of(const std::string& file_name);
// The provider type save_image uses: the text behind the last '.', as it is.
std::string save_type_of(const std::string& file_name);
// The path load_image opens. Raises CL_Error when a relative name would
// need a working directory of 1024 characters or more.
std::string input_path_of(const std::string& file_name);

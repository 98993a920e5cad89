// JPEG files, read and written through libjpeg.
//
// libjpeg reports a fatal error by calling error_exit, which must not
// return. Ours longjmps back to a setjmp made in one of the small step
// functions below. Those frames, and the library's own, hold nothing but
// plain data, so the jump skips no C++ destructor; the C++ code around the
// steps then decides what the failure means. The library structs themselves
// live in RAII holders in the C++ frames, which the jump never crosses.
//
// A fatal library error leaves here as a LibraryFatalError carrying the
// library's own text; the run's top level writes it to standard error.
#include <cerrno>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// jpeglib.h expects size_t and FILE to be declared before it.
#include <jpeglib.h>
// After jpeglib.h, which it builds on: the message codes.
#include <jerror.h>

#include "cl/error.h"
#include "image/providers.h"

namespace {

// Each scan of a file of several scans makes the decoder walk the whole
// image again, so a few bytes a scan can keep it busy for minutes. The work
// is bounded by scans times pixels: 64 scans of the largest image allowed,
// and any number a small image really has.
constexpr uint64_t kMaxScanPixels = uint64_t{1} << 34;

enum StepResult { kStepDone, kStepLibraryError, kStepTooMuchWork, kStepSuspended };

// The library's standard error manager, plus the place to jump back to and
// why. `pub` comes first so that cinfo->err can be cast back to the whole.
struct ErrorJump {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  StepResult reason;
  // Set while scan data is decoded, where running out of data is fatal.
  bool data_must_be_whole;
};

ErrorJump* error_jump_of(j_common_ptr cinfo) { return reinterpret_cast<ErrorJump*>(cinfo->err); }

[[noreturn]] void jump_back(j_common_ptr cinfo, StepResult reason) {
  ErrorJump* errors = error_jump_of(cinfo);
  errors->reason = reason;
  std::longjmp(errors->jump, 1);
}

extern "C" void jump_on_error(j_common_ptr cinfo) { jump_back(cinfo, kStepLibraryError); }

// Warnings (stray bytes, an odd progression) leave a usable image and are
// ignored: the console's error stream is kept for fatal messages. Two are
// not: they say the data ran out, after which the library fills the rest
// of the picture in with grey. A picture the file does not hold is refused
// like data the library cannot read. While the header is read, running out
// ends in a fatal error of its own, with a more telling message.
extern "C" void emit_warnings_of_missing_data(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;  // trace messages
  const int code = cinfo->err->msg_code;
  if (error_jump_of(cinfo)->data_must_be_whole &&
      (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
    jump_back(cinfo, kStepLibraryError);
  }
}

// Called as the decoder goes through the input, so each new scan is seen
// before it is decoded.
extern "C" void limit_work(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
  const uint64_t pixels = uint64_t{d->image_width} * d->image_height;
  if (static_cast<uint64_t>(d->input_scan_number) * pixels > kMaxScanPixels) {
    jump_back(cinfo, kStepTooMuchWork);
  }
}

void init_error_jump(ErrorJump& errors) {
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = jump_on_error;
  errors.pub.emit_message = emit_warnings_of_missing_data;
  errors.data_must_be_whole = false;
}

// The text of the message the library last raised, as its standard error
// manager would print it.
std::string library_message(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, text);
  return text;
}

// ---------------------------------------------------------------------------
// Reading

// Owns a decompressor from creation on; jpeg_destroy is safe on one that a
// fatal error left half built, as long as creation itself got through.
struct Decompressor {
  jpeg_decompress_struct cinfo{};
  ErrorJump errors{};
  jpeg_progress_mgr progress{};
  bool created = false;

  Decompressor() = default;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

StepResult create_and_read_header(Decompressor* d, const uint8_t* data, size_t size) {
  init_error_jump(d->errors);
  d->cinfo.err = &d->errors.pub;
  if (setjmp(d->errors.jump)) return d->errors.reason;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  d->progress.progress_monitor = limit_work;
  d->cinfo.progress = &d->progress;
  jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d->cinfo, TRUE);
  return kStepDone;
}

// From here on the scan data is read. A file of several scans is read
// whole in this step, before the first row comes out.
StepResult start_decoding(Decompressor* d) {
  d->errors.data_must_be_whole = true;
  if (setjmp(d->errors.jump)) return d->errors.reason;
  jpeg_start_decompress(&d->cinfo);
  return kStepDone;
}

// Decodes the next row into row: output_width pixels of output_components
// bytes.
StepResult read_row(Decompressor* d, uint8_t* row) {
  if (setjmp(d->errors.jump)) return d->errors.reason;
  JSAMPROW rows[1] = {row};
  // The memory source never suspends; should the library stop giving
  // rows anyway, this must not spin.
  if (jpeg_read_scanlines(&d->cinfo, rows, 1) != 1) return kStepSuspended;
  return kStepDone;
}

StepResult finish_decoding(Decompressor* d) {
  if (setjmp(d->errors.jump)) return d->errors.reason;
  jpeg_finish_decompress(&d->cinfo);
  return kStepDone;
}

// A decoded row of 1 or 3 bytes a pixel into the program's 32-bit layout.
void convert_row(const uint8_t* in, int components, JDIMENSION width, uint8_t* out) {
  for (JDIMENSION x = 0; x < width; ++x, in += components, out += 4) {
    if (components == 3) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
    } else {
      out[0] = out[1] = out[2] = in[0];
    }
    out[3] = 255;
  }
}

// A file of several scans is decoded through a store of every DCT
// coefficient of the image, which the library allocates at start: its size,
// or 0 for a file of one scan. For full colour resolution that is 1.5 times
// the decoded pixels.
uint64_t coefficient_bytes(const jpeg_decompress_struct& cinfo) {
  // What jpeg_has_multiple_scans answers, read from the header fields: a
  // library call here could fail with no jump target set.
  if (!cinfo.progressive_mode && cinfo.comps_in_scan == cinfo.num_components) return 0;
  uint64_t bytes = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& c = cinfo.comp_info[i];
    const uint64_t h = static_cast<uint64_t>(c.h_samp_factor);
    const uint64_t v = static_cast<uint64_t>(c.v_samp_factor);
    const uint64_t columns = (c.width_in_blocks + h - 1) / h * h;
    const uint64_t rows = (c.height_in_blocks + v - 1) / v * v;
    bytes += columns * rows * sizeof(JBLOCK);
  }
  return bytes;
}

// The coefficient store gets a limit of its own, the same as a pixel
// buffer's.
void check_coefficient_memory(const jpeg_decompress_struct& cinfo) {
  if (coefficient_bytes(cinfo) > kMaxImageBytes) {
    throw CL_Error("CL_JPEGProvider: Image of " + std::to_string(cinfo.image_width) + " x " +
                   std::to_string(cinfo.image_height) +
                   " pixels in several scans needs more than 1 GiB to decode");
  }
}

// A fatal error for want of memory, or of room for the written bytes
// (errno says which, as the library's own writes left it), is a resource's.
FailureKind kind_of_library_error(j_common_ptr cinfo, int write_errno) {
  const int code = cinfo->err->msg_code;
  if (code == JERR_OUT_OF_MEMORY) return FailureKind::kResource;
  if (code == JERR_FILE_WRITE) return failure_kind_of_errno(write_errno);
  return FailureKind::kOther;
}

[[noreturn]] void raise_library_error(j_common_ptr cinfo, int write_errno = 0) {
  throw LibraryFatalError(library_message(cinfo), kind_of_library_error(cinfo, write_errno));
}

void check_step(StepResult code, Decompressor& d) {
  if (code == kStepLibraryError) raise_library_error(reinterpret_cast<j_common_ptr>(&d.cinfo));
  if (code == kStepTooMuchWork) {
    const uint64_t pixels = uint64_t{d.cinfo.image_width} * d.cinfo.image_height;
    throw CL_Error("CL_JPEGProvider: More than " + std::to_string(kMaxScanPixels / pixels) +
                   " scans in an image of " + std::to_string(d.cinfo.image_width) + " x " +
                   std::to_string(d.cinfo.image_height) + " pixels");
  }
  if (code == kStepSuspended)
    throw CL_Error("CL_JPEGProvider: Decoder stopped before the last row");
}

// ---------------------------------------------------------------------------
// Writing

struct Compressor {
  jpeg_compress_struct cinfo{};
  ErrorJump errors{};
  bool created = false;

  Compressor() = default;
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// Compresses rows of 3 bytes a pixel (R, G, B), pitch bytes apart, into
// the stream.
StepResult encode_rows(Compressor* c, std::FILE* stream, const uint8_t* pixels, size_t pitch,
                       JDIMENSION width, JDIMENSION height) {
  init_error_jump(c->errors);
  c->cinfo.err = &c->errors.pub;
  if (setjmp(c->errors.jump)) return c->errors.reason;
  jpeg_create_compress(&c->cinfo);
  c->created = true;
  jpeg_stdio_dest(&c->cinfo, stream);
  c->cinfo.image_width = width;
  c->cinfo.image_height = height;
  c->cinfo.input_components = 3;
  c->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c->cinfo);
  jpeg_set_quality(&c->cinfo, 85, TRUE);
  jpeg_start_compress(&c->cinfo, TRUE);
  while (c->cinfo.next_scanline < c->cinfo.image_height) {
    // The library takes non-const rows but only reads them.
    JSAMPROW rows[1] = {
        const_cast<uint8_t*>(pixels + static_cast<size_t>(c->cinfo.next_scanline) * pitch)};
    jpeg_write_scanlines(&c->cinfo, rows, 1);
  }
  jpeg_finish_compress(&c->cinfo);
  return kStepDone;
}

}  // namespace

DecodeCost CL_JPEGProvider::cost(ByteView file) {
  Decompressor d;
  if (create_and_read_header(&d, file.data, file.size) != kStepDone) return DecodeCost();
  return rgba_cost(d.cinfo.image_width, d.cinfo.image_height, coefficient_bytes(d.cinfo));
}

CL_PixelBuffer CL_JPEGProvider::load(ByteView file) {
  Decompressor d;
  check_step(create_and_read_header(&d, file.data, file.size), d);

  const int components = d.cinfo.num_components;
  if (components != 1 && components != 3) {
    throw CL_Error("CL_JPEGProvider: Unsupported color completion: " + std::to_string(components));
  }
  // Before jpeg_start_decompress, which sizes the library's own buffers
  // by the header.
  check_image_size(d.cinfo.image_width, d.cinfo.image_height);
  check_coefficient_memory(d.cinfo);
  d.cinfo.out_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;

  check_step(start_decoding(&d), d);
  const JDIMENSION width = d.cinfo.output_width;
  const JDIMENSION height = d.cinfo.output_height;
  std::vector<uint8_t> row(static_cast<size_t>(width) * components);
  // The image is made once the data has given its first row, so a header
  // with nothing behind it is refused before anything is allocated for
  // its size. The pixels come zeroed from the system and are touched only
  // as rows arrive, so a file that runs out of data later costs only the
  // memory of the rows it holds.
  check_step(read_row(&d, row.data()), d);
  CL_PixelBuffer image(static_cast<int>(width), static_cast<int>(height));
  const size_t pitch = static_cast<size_t>(image.get_pitch());
  for (JDIMENSION y = 0;;) {
    convert_row(row.data(), components, width, image.get_data() + y * pitch);
    if (++y == height) break;
    check_step(read_row(&d, row.data()), d);
  }
  check_step(finish_decoding(&d), d);
  return image;
}

std::string CL_JPEGProvider::open_failure(const std::string& target) {
  return "can't open " + target;
}

void CL_JPEGProvider::save(const CL_PixelBuffer& buffer, OutputFile& out) {
  const int width = buffer.get_width();
  const int height = buffer.get_height();
  CL_PixelBuffer rgb = buffer;
  if (buffer.get_format() != rgb888_format()) {
    rgb = CL_PixelBuffer(width, height, width * 3, rgb888_format());
    buffer.copy_whole(rgb);
  }

  if (!out.open()) {
    const FailureKind kind = failure_kind_of_errno(errno);
    throw CL_Error(open_failure(out.target()), kind);
  }

  Compressor c;
  errno = 0;
  const StepResult code =
      encode_rows(&c, out.stream(), rgb.get_data(), static_cast<size_t>(rgb.get_pitch()),
                  static_cast<JDIMENSION>(width), static_cast<JDIMENSION>(height));
  // The half-written temporary file goes with its owner, leaving any old
  // file of that name as it was.
  if (code != kStepDone) raise_library_error(reinterpret_cast<j_common_ptr>(&c.cinfo), errno);
  out.finish();
}

// JPEG files, read and written through libjpeg.
//
// libjpeg reports a fatal error by calling error_exit, which must not
// return. Ours longjmps back to a setjmp made in one of the small step
// functions below. Those frames, and the library's own, hold nothing but
// plain data, so the jump skips no C++ destructor; the C++ code around the
// steps then decides what the failure means. The library structs themselves
// live in RAII holders in the C++ frames, which the jump never crosses.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h expects size_t and FILE to be declared before it.
#include <jpeglib.h>

#include "cl/error.h"
#include "image/providers.h"

namespace {

// A decoder that is still reading scans this far in is being fed a file
// built to waste time: each scan walks the whole image again. Real
// progressive files have a few dozen scans at most.
constexpr int kMaxScans = 1000;

enum StepResult { kStepDone, kStepLibraryError, kStepTooManyScans, kStepSuspended };

// The library's standard error manager, plus the place to jump back to and
// why. `pub` comes first so that cinfo->err can be cast back to the whole.
struct ErrorJump {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  StepResult reason;
};

[[noreturn]] void jump_back(j_common_ptr cinfo, StepResult reason) {
  ErrorJump* errors = reinterpret_cast<ErrorJump*>(cinfo->err);
  errors->reason = reason;
  std::longjmp(errors->jump, 1);
}

extern "C" void jump_on_error(j_common_ptr cinfo) { jump_back(cinfo, kStepLibraryError); }

// Warnings (a truncated file, stray bytes) leave a usable image, and the
// console's error stream is kept for the fatal messages alone.
extern "C" void ignore_warnings(j_common_ptr, int) {}

extern "C" void limit_scans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    jump_back(cinfo, kStepTooManyScans);
  }
}

void init_error_jump(ErrorJump& errors) {
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = jump_on_error;
  errors.pub.emit_message = ignore_warnings;
}

// A file the decoder cannot read ends the process with the library's own
// message on the error stream and status 1. A fuzzing build raises the
// message instead, so that the fuzzer can go on with the next input.
[[noreturn]] void fail_decoding(j_common_ptr cinfo) {
#ifdef TRELLISAN_FUZZING
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  throw CL_Error(text);
#else
  (*cinfo->err->output_message)(cinfo);
  std::exit(1);
#endif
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
  d->progress.progress_monitor = limit_scans;
  d->cinfo.progress = &d->progress;
  jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d->cinfo, TRUE);
  return kStepDone;
}

// Decodes every row into pixels (pitch bytes a row, the program's 32-bit
// layout), one scanline at a time through row, which holds a decoded row of
// output_components bytes a pixel.
StepResult decode_rows(Decompressor* d, uint8_t* row, uint8_t* pixels, size_t pitch) {
  jpeg_decompress_struct* cinfo = &d->cinfo;
  if (setjmp(d->errors.jump)) return d->errors.reason;
  jpeg_start_decompress(cinfo);
  const JDIMENSION width = cinfo->output_width;
  const int components = cinfo->output_components;
  while (cinfo->output_scanline < cinfo->output_height) {
    uint8_t* out = pixels + static_cast<size_t>(cinfo->output_scanline) * pitch;
    JSAMPROW rows[1] = {row};
    // The memory source never suspends; should the library stop giving
    // rows anyway, this must not spin.
    if (jpeg_read_scanlines(cinfo, rows, 1) != 1) return kStepSuspended;
    const uint8_t* in = row;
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
  jpeg_finish_decompress(cinfo);
  return kStepDone;
}

// A file of several scans is decoded through a store of every DCT
// coefficient of the image, which the library allocates at start. For full
// colour resolution that is 1.5 times the decoded pixels, so it gets a limit
// of its own, the same as a pixel buffer's.
void check_coefficient_memory(const jpeg_decompress_struct& cinfo) {
  // What jpeg_has_multiple_scans answers, read from the header fields: a
  // library call here could fail with no jump target set.
  if (!cinfo.progressive_mode && cinfo.comps_in_scan == cinfo.num_components) return;
  uint64_t bytes = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& c = cinfo.comp_info[i];
    const uint64_t h = static_cast<uint64_t>(c.h_samp_factor);
    const uint64_t v = static_cast<uint64_t>(c.v_samp_factor);
    const uint64_t columns = (c.width_in_blocks + h - 1) / h * h;
    const uint64_t rows = (c.height_in_blocks + v - 1) / v * v;
    bytes += columns * rows * sizeof(JBLOCK);
  }
  if (bytes > kMaxImageBytes) {
    throw CL_Error("CL_JPEGProvider: Image of " + std::to_string(cinfo.image_width) + " x " +
                   std::to_string(cinfo.image_height) +
                   " pixels in several scans needs more than 1 GiB to decode");
  }
}

void check_step(StepResult code, Decompressor& d) {
  if (code == kStepLibraryError) fail_decoding(reinterpret_cast<j_common_ptr>(&d.cinfo));
  if (code == kStepTooManyScans) {
    throw CL_Error("CL_JPEGProvider: More than " + std::to_string(kMaxScans) +
                   " scans in one image");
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
#ifdef TRELLISAN_FUZZING
  // The largest image allowed above takes seconds to decode from a few
  // bytes under the sanitizers; the fuzzer is after faults, not slow but
  // sound inputs, so it keeps to small ones.
  if (uint64_t{d.cinfo.image_width} * d.cinfo.image_height > (uint64_t{1} << 20)) {
    throw CL_Error("CL_JPEGProvider: image too large for fuzzing");
  }
#endif
  d.cinfo.out_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;

  CL_PixelBuffer image(static_cast<int>(d.cinfo.image_width),
                       static_cast<int>(d.cinfo.image_height));
  std::vector<uint8_t> row(static_cast<size_t>(d.cinfo.image_width) * components);
  check_step(decode_rows(&d, row.data(), image.get_data(), static_cast<size_t>(image.get_pitch())),
             d);
  return image;
}

void CL_JPEGProvider::save(const CL_PixelBuffer& buffer, OutputFile& out) {
  const int width = buffer.get_width();
  const int height = buffer.get_height();
  CL_PixelBuffer rgb = buffer;
  if (buffer.get_format() != rgb888_format()) {
    rgb = CL_PixelBuffer(width, height, width * 3, rgb888_format());
    buffer.copy_rect(rgb, Rect(0, 0, width, height), Rect(0, 0, 0, 0));
  }

  if (!out.open()) throw CL_Error("can't open " + out.target());

  Compressor c;
  const StepResult code =
      encode_rows(&c, out.stream(), rgb.get_data(), static_cast<size_t>(rgb.get_pitch()),
                  static_cast<JDIMENSION>(width), static_cast<JDIMENSION>(height));
  if (code != kStepDone) {
    // The process ends here, so the temporary file would outlive it: take
    // it away first and leave any old file of that name as it was.
    out.discard();
    (*c.cinfo.err->output_message)(reinterpret_cast<j_common_ptr>(&c.cinfo));
    std::exit(1);
  }
  out.finish();
}

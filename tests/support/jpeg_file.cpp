/*
 * Makes JPEG byte streams for tests and splits such streams back into segments. Real samples are
 * compressed through libjpeg, while the other builders lay down marker segments by hand, so a few
 * bytes can declare large dimensions or many scans. The hand-written path appends to one vector,
 * so call order is file order: tables and frame come before the scans that use them, and the end
 * marker comes last. BitWriter adds the entropy-coded bits behind a scan header and must be
 * destroyed before another marker is appended.
 */
#include "support/jpeg_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// After the headers that declare size_t and FILE, which it needs.
#include <jpeglib.h>

std::vector<uint8_t> encode_jpeg(const JpegInput& input) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  // libjpeg's standard error handler prints the message and exits the process, so there is no
  // failure return to check below.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);

  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the output itself and enlarges it as needed; buffer and
  // size are final after jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(input.width);
  cinfo.image_height = static_cast<JDIMENSION>(input.height);
  cinfo.input_components = input.components;
  cinfo.in_color_space = input.components == 1   ? JCS_GRAYSCALE
                         : input.components == 3 ? JCS_RGB
                         : input.components == 4 ? JCS_CMYK
                                                 : JCS_UNKNOWN;
  // Defaults depend on the input colour space and component count, so those are set first; quality
  // and progression then override the defaults.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, input.quality, TRUE);
  if (input.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(input.width) * input.components;
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the row.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row[1] = {const_cast<uint8_t*>(input.samples.data() + cinfo.next_scanline * stride)};
    jpeg_write_scanlines(&cinfo, row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);

  std::vector<uint8_t> file(buffer, buffer + size);
  // jpeg_destroy_compress leaves the output buffer alone, so it is freed here, after the copy.
  std::free(buffer);
  return file;
}

// components may be at most 4, the size of the pixel array. One component uses r alone, and a
// fourth is 0.
JpegInput flat_jpeg_input(int width, int height, int components, uint8_t r, uint8_t g, uint8_t b) {
  JpegInput input;
  input.width = width;
  input.height = height;
  input.components = components;
  const uint8_t pixel[4] = {r, g, b, 0};
  for (int i = 0; i < width * height; ++i) {
    input.samples.insert(input.samples.end(), pixel, pixel + components);
  }
  return input;
}

JpegInput noisy_jpeg_input(int width, int height) {
  JpegInput input = flat_jpeg_input(width, height, 3, 30, 160, 90);
  // The XOR value runs from 0 to 10, so just the low four bits change and the result is the same
  // on each run. Sample 1 is 160 ^ (37 % 11) = 160 ^ 4 = 164.
  for (size_t i = 0; i < input.samples.size(); ++i) {
    input.samples[i] = static_cast<uint8_t>(input.samples[i] ^ (i * 37 % 11));
  }
  return input;
}

// Walks marker to marker, jumping over payloads by their length and stepping bytewise through scan
// data. A truncated or impossible length ends the walk, and the segments found so far are
// returned.
std::vector<JpegSegment> jpeg_segments(const std::vector<uint8_t>& file) {
  std::vector<JpegSegment> segments;
  size_t pos = 0;
  while (pos + 1 < file.size()) {
    if (file[pos] != 0xFF) {
      ++pos;  // entropy-coded data, or a stuffed 0xFF 0x00 pair's second byte
      continue;
    }
    const uint8_t marker = file[pos + 1];
    if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) {
      ++pos;  // stuffing, fill byte or restart marker inside scan data
      continue;
    }
    JpegSegment segment;
    segment.marker = marker;
    segment.offset = pos;
    // Start and end of image carry no length field, so they are recorded with an empty payload.
    if (marker == 0xD8 || marker == 0xD9) {
      segments.push_back(segment);
      if (marker == 0xD9) break;
      pos += 2;
      continue;
    }
    if (pos + 3 >= file.size()) break;
    // The length counts its own two bytes: 67 means 65 payload bytes from pos + 4, and the next
    // marker at pos + 69.
    const size_t length = size_t{file[pos + 2]} << 8 | file[pos + 3];
    if (length < 2 || pos + 2 + length > file.size()) break;
    segment.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                           file.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
    segments.push_back(std::move(segment));
    pos += 2 + length;
  }
  return segments;
}

namespace {

// The length field has 16 bits, so a payload can hold at most 65533 bytes.
void put_segment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& payload) {
  const size_t length = payload.size() + 2;
  out.insert(out.end(),
             {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), payload.begin(), payload.end());
}

void put_quantisation_table(std::vector<uint8_t>& out) {
  // One byte for precision and table number, then 64 divisors of 1.
  std::vector<uint8_t> payload(65, 1);
  payload[0] = 0;  // 8-bit entries, table 0
  put_segment(out, 0xDB, payload);
}

// One component per entry of sampling (0xHV), all on quantisation table 0.
void put_frame(std::vector<uint8_t>& out, uint8_t marker, int width, int height,
               const std::vector<uint8_t>& sampling) {
  // Sample precision of 8 bits, then height before width, both big-endian and cut to 16 bits.
  std::vector<uint8_t> payload = {8,
                                  static_cast<uint8_t>(height >> 8),
                                  static_cast<uint8_t>(height),
                                  static_cast<uint8_t>(width >> 8),
                                  static_cast<uint8_t>(width),
                                  static_cast<uint8_t>(sampling.size())};
  // Component ids count from 1; the scan headers refer to them by these numbers.
  for (size_t i = 0; i < sampling.size(); ++i) {
    payload.insert(payload.end(), {static_cast<uint8_t>(i + 1), sampling[i], 0});
  }
  put_segment(out, marker, payload);
}

// Table 0 of the class (0 DC, 1 AC): one code of `length` bits for each
// symbol, in order.
void put_huffman_table(std::vector<uint8_t>& out, int table_class, int length,
                       const std::vector<uint8_t>& symbols) {
  // Byte 0 names the table and bytes 1 to 16 count the codes of that length, so length serves
  // directly as the index. Codes are assigned upwards from 0: the first of several 4-bit symbols
  // gets 0000, the next 0001.
  std::vector<uint8_t> payload(17, 0);
  payload[0] = static_cast<uint8_t>(table_class << 4);
  payload[static_cast<size_t>(length)] = static_cast<uint8_t>(symbols.size());
  payload.insert(payload.end(), symbols.begin(), symbols.end());
  put_segment(out, 0xC4, payload);
}

// Covers a single component with tables 0, coefficients first to last, and no successive
// approximation.
void put_scan_header(std::vector<uint8_t>& out, int component_id, int first, int last) {
  put_segment(out, 0xDA,
              {1, static_cast<uint8_t>(component_id), 0x00, static_cast<uint8_t>(first),
               static_cast<uint8_t>(last), 0x00});
}

// Entropy-coded bits, most significant first, with a 0x00 stuffed behind
// every 0xFF byte and the last byte padded with 1s.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  // Pads the last partial byte; put returns count_ to 0 when the byte is full, which ends the
  // loop.
  ~BitWriter() {
    while (count_ != 0) put(1, 1);
  }
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;

  void put(uint32_t bits, int n) {
    for (int i = n - 1; i >= 0; --i) {
      byte_ = static_cast<uint8_t>(byte_ << 1 | (bits >> i & 1));
      if (++count_ == 8) {
        out_.push_back(byte_);
        if (byte_ == 0xFF) out_.push_back(0x00);
        byte_ = 0;
        count_ = 0;
      }
    }
  }

 private:
  std::vector<uint8_t>& out_;
  uint8_t byte_ = 0;
  int count_ = 0;
};

}  // namespace

// The end marker directly follows the scan header, so the declared size costs no pixel data.
std::vector<uint8_t> header_only_jpeg(int width, int height) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  put_quantisation_table(out);
  put_frame(out, 0xC0, width, height, {0x11});
  put_huffman_table(out, 0, 1, {0x00});  // DC difference 0
  put_huffman_table(out, 1, 1, {0x00});  // end of block
  put_scan_header(out, 1, 0, 63);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

std::vector<uint8_t> many_scan_jpeg(const ManyScanJpeg& shape) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  put_quantisation_table(out);
  put_frame(
      out, 0xC2, shape.width, shape.height,
      shape.sparse_colour ? std::vector<uint8_t>{0x44, 0x11, 0x11} : std::vector<uint8_t>{0x11});
  // DC: the one difference 0, a 1-bit code. AC: a run of r ends of block
  // is symbol r << 4 with r extra bits; symbol r << 4 gets the 4-bit code r.
  put_huffman_table(out, 0, 1, {0x00});
  // Fifteen symbols fill codes 0000 to 1110, leaving 1111 unused, as JPEG does not allow a code of
  // all ones.
  std::vector<uint8_t> runs;
  for (int r = 0; r <= 14; ++r) runs.push_back(static_cast<uint8_t>(r << 4));
  put_huffman_table(out, 1, 4, runs);

  // The scanned component's blocks: its samples are the image's scaled
  // down by the largest factor over its own, in blocks of 8.
  const int scale = shape.sparse_colour ? 4 : 1;
  // Both divisions round up: a width of 100 at scale 4 gives 25 samples and 4 blocks; at scale 1
  // it gives 13 blocks.
  const int64_t columns = ((shape.width + scale - 1) / scale + 7) / 8;
  const int64_t rows = ((shape.height + scale - 1) / scale + 7) / 8;
  const int64_t blocks = columns * rows;
  const int component = shape.sparse_colour ? 2 : 1;

  for (int scan = 0; scan < shape.scans; ++scan) {
    const bool dc = scan == 0;
    // A progressive scan may not mix DC with AC, so scan 0 sends coefficient 0 and the later ones
    // all repeat the band 1 to 63.
    put_scan_header(out, component, dc ? 0 : 1, dc ? 0 : 63);
    if (!shape.with_data) continue;
    // Scoped to one iteration, so its destructor pads the last byte before the next scan header or
    // end marker.
    BitWriter bits(out);
    if (dc) {
      for (int64_t i = 0; i < blocks; ++i) bits.put(0, 1);
      continue;
    }
    for (int64_t left = blocks; left > 0;) {
      int r = 0;
      while (r < 14 && (int64_t{2} << r) <= left) ++r;
      // Symbol r covers 2^r to 2^(r+1) - 1 blocks, at most 32767. For 40000 blocks, r = 14 takes
      // 32767 with extra bits 16383; the remaining 7233 take r = 12 with extra bits 3137.
      const int64_t run = std::min<int64_t>(left, (int64_t{2} << r) - 1);
      bits.put(static_cast<uint32_t>(r), 4);
      bits.put(static_cast<uint32_t>(run - (int64_t{1} << r)), r);
      left -= run;
    }
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

std::vector<uint8_t> arithmetic_jpeg(int width, int height) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  put_quantisation_table(out);
  // A progressive frame with arithmetic coding, so no Huffman tables are written; its one scan has
  // a header and no coded data.
  put_frame(out, 0xCA, width, height, {0x22, 0x11, 0x11});
  // The DC coefficients of all three components; the conditioning tables
  // are the defaults.
  put_segment(out, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0x00});
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

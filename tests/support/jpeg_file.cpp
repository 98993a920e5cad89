#include "support/jpeg_file.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// After the headers that declare size_t and FILE, which it needs.
#include <jpeglib.h>

std::vector<uint8_t> encode_jpeg(const JpegInput& input) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);

  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(input.width);
  cinfo.image_height = static_cast<JDIMENSION>(input.height);
  cinfo.input_components = input.components;
  cinfo.in_color_space = input.components == 1   ? JCS_GRAYSCALE
                         : input.components == 3 ? JCS_RGB
                         : input.components == 4 ? JCS_CMYK
                                                 : JCS_UNKNOWN;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, input.quality, TRUE);
  if (input.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(input.width) * input.components;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row[1] = {const_cast<uint8_t*>(input.samples.data() + cinfo.next_scanline * stride)};
    jpeg_write_scanlines(&cinfo, row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);

  std::vector<uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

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
    if (marker == 0xD8 || marker == 0xD9) {
      segments.push_back(segment);
      if (marker == 0xD9) break;
      pos += 2;
      continue;
    }
    if (pos + 3 >= file.size()) break;
    const size_t length = size_t{file[pos + 2]} << 8 | file[pos + 3];
    if (length < 2 || pos + 2 + length > file.size()) break;
    segment.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                           file.begin() + static_cast<std::ptrdiff_t>(pos + 2 + length));
    segments.push_back(std::move(segment));
    pos += 2 + length;
  }
  return segments;
}

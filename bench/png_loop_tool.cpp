// The yardstick for a sequence run: a plain loop that does the least work a
// cropping tool must do with libpng. It decodes every file once to find the
// shared rect, decodes every file again and encodes the crop once, with
// libpng's default compression and filters. No project code is used.
//
//   png_loop_tool OUTDIR FILE...
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Image {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  std::vector<png_byte> rgba;
};

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "png_loop_tool: %s\n", what.c_str());
  std::exit(1);
}

Image decode(const char* path) {
  File file(std::fopen(path, "rb"), std::fclose);
  if (!file) fail(std::string("cannot open ") + path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Image image;
  if (setjmp(png_jmpbuf(png))) fail(std::string("cannot decode ") + path);
  png_init_io(png, file.get());
  png_read_info(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
  std::vector<png_bytep> rows(image.height);
  for (png_uint_32 y = 0; y < image.height; ++y) rows[y] = &image.rgba[static_cast<size_t>(y) * image.width * 4];
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

void encode(const std::string& path, const Image& image, png_uint_32 left, png_uint_32 top,
            png_uint_32 width, png_uint_32 height) {
  File file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) fail("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) fail("cannot encode " + path);
  png_init_io(png, file.get());
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_write_row(png, &image.rgba[(static_cast<size_t>(top + y) * image.width + left) * 4]);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) fail("usage: png_loop_tool OUTDIR FILE...");
  const std::string out_dir = argv[1];
  png_uint_32 left = ~0u, top = ~0u, right = 0, bottom = 0;
  for (int i = 2; i < argc; ++i) {
    const Image image = decode(argv[i]);
    for (png_uint_32 y = 0; y < image.height; ++y) {
      for (png_uint_32 x = 0; x < image.width; ++x) {
        if (image.rgba[(static_cast<size_t>(y) * image.width + x) * 4 + 3] == 0) continue;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x + 1);
        bottom = std::max(bottom, y + 1);
      }
    }
  }
  if (right <= left || bottom <= top) fail("every input is blank");
  for (int i = 2; i < argc; ++i) {
    const Image image = decode(argv[i]);
    const std::string name = std::string(argv[i]).substr(std::string(argv[i]).find_last_of('/') + 1);
    encode(out_dir + "/" + name, image, left, top, right - left, bottom - top);
  }
  return 0;
}

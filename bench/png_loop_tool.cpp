// The yardstick for a run: a plain loop that does the least work a cropping
// tool must do with libpng, with libpng's default compression and filters.
// No project code is used.
//
//   png_loop_tool OUTDIR FILE...
//     a sequence: decode every file to find the shared rect, decode every
//     file again and encode its crop once.
//   png_loop_tool --bounds FILE...
//     the first pass alone: prints the shared rect "L T R B" of the files.
//   png_loop_tool --crop L T R B OUTDIR FILE...
//     the second pass alone, for a rect found by --bounds; with these two a
//     script can split each pass over several processes.
//   png_loop_tool --sheets FX FY OUTDIR FILE...
//     frame sheets of FX x FY cells: decode each sheet once, join the opaque
//     rects of its cells (a blank cell joins its centre point), and encode
//     the sheet rebuilt of its cells cut to that rect.
//   png_loop_tool --same-pixels DIR_A DIR_B NAME...
//     exits 0 when every NAME decodes to the same size and pixels in both
//     directories, else names the first that does not and exits 1: a
//     writer's files may differ from libpng's in their bytes alone.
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
  for (png_uint_32 y = 0; y < image.height; ++y)
    rows[y] = &image.rgba[static_cast<size_t>(y) * image.width * 4];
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

struct Bounds {
  png_uint_32 left = ~0u, top = ~0u, right = 0, bottom = 0;
  void add(png_uint_32 l, png_uint_32 t, png_uint_32 r, png_uint_32 b) {
    left = std::min(left, l);
    top = std::min(top, t);
    right = std::max(right, r);
    bottom = std::max(bottom, b);
  }
  bool empty() const { return right <= left || bottom <= top; }
};

// The opaque rect of the w x h block at (x0, y0), in block coordinates.
Bounds opaque_bounds(const Image& image, png_uint_32 x0, png_uint_32 y0, png_uint_32 w,
                     png_uint_32 h) {
  Bounds b;
  for (png_uint_32 y = 0; y < h; ++y) {
    const png_byte* row = &image.rgba[(static_cast<size_t>(y0 + y) * image.width + x0) * 4];
    for (png_uint_32 x = 0; x < w; ++x) {
      if (row[x * 4 + 3] != 0) b.add(x, y, x + 1, y + 1);
    }
  }
  return b;
}

std::string base_name(const char* path) {
  const std::string p = path;
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

void crop_files(const Bounds& b, const std::string& out_dir, int first, int argc, char** argv) {
  for (int i = first; i < argc; ++i) {
    const Image image = decode(argv[i]);
    encode(out_dir + "/" + base_name(argv[i]), image, b.left, b.top, b.right - b.left,
           b.bottom - b.top);
  }
}

Bounds bounds_of(int first, int argc, char** argv) {
  Bounds all;
  for (int i = first; i < argc; ++i) {
    const Image image = decode(argv[i]);
    const Bounds b = opaque_bounds(image, 0, 0, image.width, image.height);
    if (!b.empty()) all.add(b.left, b.top, b.right, b.bottom);
  }
  return all;
}

void rebuild_sheet(const char* path, png_uint_32 fx, png_uint_32 fy, const std::string& out_dir) {
  const Image sheet = decode(path);
  const png_uint_32 cw = sheet.width / fx, ch = sheet.height / fy;
  Bounds shared;
  for (png_uint_32 c = 0; c < fx; ++c) {
    for (png_uint_32 r = 0; r < fy; ++r) {
      const Bounds b = opaque_bounds(sheet, c * cw, r * ch, cw, ch);
      if (b.empty()) {
        shared.add(cw / 2, ch / 2, cw / 2, ch / 2);
      } else {
        shared.add(b.left, b.top, b.right, b.bottom);
      }
    }
  }
  const png_uint_32 w = shared.right - shared.left, h = shared.bottom - shared.top;
  Image rebuilt;
  rebuilt.width = w * fx;
  rebuilt.height = h * fy;
  rebuilt.rgba.assign(static_cast<size_t>(rebuilt.width) * rebuilt.height * 4, 0);
  for (png_uint_32 c = 0; c < fx; ++c) {
    for (png_uint_32 r = 0; r < fy; ++r) {
      for (png_uint_32 y = 0; y < h; ++y) {
        const png_byte* from =
            &sheet.rgba[(static_cast<size_t>(r * ch + shared.top + y) * sheet.width + c * cw +
                         shared.left) *
                        4];
        png_byte* to = &rebuilt.rgba[(static_cast<size_t>(r * h + y) * rebuilt.width + c * w) * 4];
        std::copy(from, from + static_cast<size_t>(w) * 4, to);
      }
    }
  }
  encode(out_dir + "/" + base_name(path), rebuilt, 0, 0, rebuilt.width, rebuilt.height);
}

png_uint_32 number(const char* text) {
  return static_cast<png_uint_32>(std::strtoul(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--bounds" && argc > 2) {
    const Bounds b = bounds_of(2, argc, argv);
    if (b.empty()) fail("every input is blank");
    std::printf("%u %u %u %u\n", b.left, b.top, b.right, b.bottom);
    return 0;
  }
  if (mode == "--crop" && argc > 7) {
    Bounds b;
    b.add(number(argv[2]), number(argv[3]), number(argv[4]), number(argv[5]));
    crop_files(b, argv[6], 7, argc, argv);
    return 0;
  }
  if (mode == "--sheets" && argc > 5) {
    for (int i = 5; i < argc; ++i)
      rebuild_sheet(argv[i], number(argv[2]), number(argv[3]), argv[4]);
    return 0;
  }
  if (mode == "--same-pixels" && argc > 3) {
    for (int i = 4; i < argc; ++i) {
      const Image a = decode((std::string(argv[2]) + "/" + argv[i]).c_str());
      const Image b = decode((std::string(argv[3]) + "/" + argv[i]).c_str());
      if (a.width != b.width || a.height != b.height || a.rgba != b.rgba) {
        std::printf("%s: the pixels differ\n", argv[i]);
        return 1;
      }
    }
    return 0;
  }
  if (argc < 3 || mode.compare(0, 2, "--") == 0) {
    fail(
        "usage: png_loop_tool OUTDIR FILE... | --bounds FILE... | --crop L T R B OUTDIR FILE... "
        "| --sheets FX FY OUTDIR FILE... | --same-pixels DIR_A DIR_B NAME...");
  }
  const Bounds b = bounds_of(2, argc, argv);
  if (b.empty()) fail("every input is blank");
  crop_files(b, argv[1], 2, argc, argv);
  return 0;
}

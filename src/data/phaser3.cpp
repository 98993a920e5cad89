// The Phaser 3 writer: the multiatlas layout of Phaser 3's loader, one
// texture per written image, one frame per cut frame or cell.
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/text.h"
#include "data/writers.h"

namespace {

std::string number(int32_t value) { return std::to_string(value); }

std::string size_object(int32_t w, int32_t h) {
  return "{\"w\": " + number(w) + ", \"h\": " + number(h) + "}";
}

std::string rect_object(const Rect& r) {
  return "{\"x\": " + number(r.left) + ", \"y\": " + number(r.top) +
         ", \"w\": " + number(r.get_width()) + ", \"h\": " + number(r.get_height()) + "}";
}

const char* format_name(TextureFormat format) {
  return format == TextureFormat::kRgb888 ? "RGB888" : "RGBA8888";
}

void append_frame(const DataFrame& f, std::string& out) {
  const std::string in = "          ";
  out += "        {\n";
  out += in + "\"filename\": " + json_string(f.filename) + ",\n";
  out += in + "\"frame\": " + rect_object(f.frame) + ",\n";
  out += in + "\"rotated\": false,\n";
  out += in + "\"trimmed\": " + (is_trimmed(f) ? "true" : "false") + ",\n";
  out += in + "\"spriteSourceSize\": " + rect_object(f.sprite_source) + ",\n";
  out += in + "\"sourceSize\": " + size_object(f.source_width, f.source_height) + "\n";
  out += "        }";
}

void append_texture(const DataImage& image, const std::string& image_path, std::string& out) {
  const std::string in = "      ";
  out += "    {\n";
  out += in + "\"image\": " + json_string(image_path) + ",\n";
  out += in + "\"format\": \"" + format_name(image.format) + "\",\n";
  out += in + "\"size\": " + size_object(image.width, image.height) + ",\n";
  out += in + "\"scale\": 1,\n";
  out += in + "\"frames\": [";
  for (size_t i = 0; i < image.frames.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    append_frame(image.frames[i], out);
  }
  out += image.frames.empty() ? "]\n" : "\n" + in + "]\n";
  out += "    }";
}

}  // namespace

std::string phaser3_text(const DataRun& run) {
  std::string out = "{\n  \"textures\": [";
  for (size_t i = 0; i < run.images.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    append_texture(run.images[i].image, run.images[i].path, out);
  }
  out += run.images.empty() ? "],\n" : "\n  ],\n";
  out += "  \"meta\": {\n";
  out += "    \"app\": " + json_string(run.app) + ",\n";
  out += "    \"version\": " + json_string(run.version) + "\n";
  out += "  }\n}\n";
  return out;
}

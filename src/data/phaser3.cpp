// The Phaser 3 writer: the multiatlas layout of Phaser 3's loader, one
// texture per written image, one frame per cut frame or cell.
#include <cstddef>
#include <string>

#include "data/text.h"
#include "data/writers.h"

namespace {

// The object ends without a comma or newline, because the caller writes the separator before each
// frame. The last line from json_frame_fields brings its own newline, so the closing brace starts
// a fresh line.
void append_frame(const DataFrame& f, std::string& out) {
  const std::string in = "          ";
  out += "        {\n";
  out += in + "\"filename\": " + json_string(f.filename) + ",\n";
  out += json_frame_fields(f, in);
  out += "        }";
}

void append_texture(const DataImage& image, const std::string& image_path, std::string& out) {
  const std::string in = "      ";
  out += "    {\n";
  // The path comes from the run's entry, not from image.path, which holds the path as the program
  // wrote it. Escaping for the URL comes first, then quoting for JSON.
  out += in + "\"image\": " + json_string(url_path(image_path)) + ",\n";
  out += in + "\"format\": \"" + texture_format_name(image.format) + "\",\n";
  out += in + "\"size\": " + json_size(image.width, image.height) + ",\n";
  out += in + "\"scale\": 1,\n";
  out += in + "\"frames\": [";
  for (size_t i = 0; i < image.frames.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    append_frame(image.frames[i], out);
  }
  // Without frames the bracket closes at once as "[]"; otherwise the last frame still needs its
  // newline.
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

// The json-hash layout: TexturePacker's JSON Hash, one file per written
// image, its frames keyed by name, its one animation beside them; the first
// file lists the others in meta.related_multi_packs, through which PixiJS
// loads them all from it.
#include <cstddef>
#include <string>
#include <vector>

#include "data/text.h"
#include "data/writers.h"

namespace {

// A JSON array of strings, one a line, at the indent.
std::string string_list(const std::vector<std::string>& items, const std::string& indent) {
  if (items.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "\n" : ",\n") + indent + "  " + json_string(items[i]);
  }
  return out + "\n" + indent + "]";
}

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string json_hash_text(const DataRun& run, const DataEntry& entry,
                           const std::vector<std::string>& related) {
  const DataImage& image = entry.image;
  std::string out = "{\n  \"frames\": {";
  std::vector<std::string> names;
  for (size_t i = 0; i < image.frames.size(); ++i) {
    const DataFrame& f = image.frames[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    " + json_string(f.filename) + ": {\n";
    out += json_frame_fields(f, "      ");
    out += "    }";
    names.push_back(f.filename);
  }
  out += image.frames.empty() ? "},\n" : "\n  },\n";
  out += "  \"animations\": {\n";
  out += "    " + json_string(image.animation) + ": " + string_list(names, "    ") + "\n";
  out += "  },\n";
  out += "  \"meta\": {\n";
  out += "    \"app\": " + json_string(run.app) + ",\n";
  out += "    \"version\": " + json_string(run.version) + ",\n";
  out += "    \"image\": " + json_string(url_path(entry.path)) + ",\n";
  out += "    \"format\": \"" + std::string(texture_format_name(image.format)) + "\",\n";
  out += "    \"size\": " + json_size(image.width, image.height) + ",\n";
  out += "    \"scale\": \"1\"";
  if (!related.empty()) out += ",\n    \"related_multi_packs\": " + string_list(related, "    ");
  out += "\n  }\n}\n";
  return out;
}

}  // namespace

std::vector<DataText> json_hash_files(const DataRun& run) {
  const std::vector<std::string>& paths = run.file_paths;
  std::vector<std::string> related;
  for (size_t k = 1; k < paths.size(); ++k) {
    // Beside the first file: its name alone is its path from there.
    related.push_back(url_path(file_name(paths[k])));
  }
  std::vector<DataText> files;
  for (size_t k = 0; k < run.images.size(); ++k) {
    files.push_back({paths[k], json_hash_text(run, run.images[k],
                                              k == 0 ? related : std::vector<std::string>{})});
  }
  return files;
}

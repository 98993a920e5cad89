/*
 * Turns a run's image records into the text of its data files, and throws CL_Error for paths and
 * names that cannot go into them. The early checks and the final build go through the same
 * helpers, so both apply one rule and give one message. data_files gathers the records, their
 * relative paths and the output paths into a DataRun, then hands it to the function in the chosen
 * row of kDataWriters.
 */
#include "data/data_file.h"

#include <optional>

#include "cl/error.h"
#include "data/text.h"
#include "data/writers.h"
#include "option_table.h"
#include "version.h"

namespace {

// A writer of one file, as a row of the table.
template <std::string (*text)(const DataRun&)>
std::vector<DataText> one_file(const DataRun& run) {
  // The text function is a template argument, so each instance is a plain function whose pointer
  // fits DataWriter::files.
  return {DataText{run.data_path, text(run)}};
}

// A new format is one file with its writer and one row here.
constexpr DataWriter kDataWriters[] = {
    {"phaser3", &one_file<&phaser3_text>, false},
    {"json-hash", &json_hash_files, true},
    {"godot", &one_file<&godot_text>, false},
};

[[noreturn]] void refuse_name(const std::string& data_path, const std::string& image_path) {
  throw CL_Error("Error, " + data_option(data_path) + " cannot name " + image_path +
                 ": the name is not valid UTF-8");
}

// The image's path in the data file; raises the refusals of --data.
std::string image_entry(const std::string& data_path, const std::string& image_path,
                        const std::string& cwd, PathStyle style, PathLocator located) {
  // From "out/a.json" to "out/img/a.png" this gives "img/a.png". A locator replaces both paths
  // before the comparison, while the messages below keep the paths as given.
  const std::optional<std::string> relative =
      located ? relative_path(located(data_path), located(image_path), cwd, style)
              : relative_path(data_path, image_path, cwd, style);
  if (!relative) {
    throw CL_Error("Error, " + data_option(data_path) + " cannot refer to " + image_path +
                   ": there is no relative path from its directory");
  }
  // The name as given is tested too, since a locator may return a path that ends in another name.
  if (!is_valid_utf8(*relative) || !is_valid_utf8(file_name_of(image_path, style))) {
    refuse_name(data_path, image_path);
  }
  return *relative;
}

}  // namespace

std::string data_option(const std::string& data_path) {
  return option_name(kDataKey) + "=" + data_path;
}

// Row order matters here: whichever format stands first in the table is the default.
const DataWriter& default_data_writer() { return kDataWriters[0]; }

const DataWriter* find_data_writer(const std::string& name) {
  for (const DataWriter& writer : kDataWriters) {
    if (name == writer.name) return &writer;
  }
  return nullptr;
}

std::vector<std::string> data_writer_names() {
  std::vector<std::string> names;
  for (const DataWriter& writer : kDataWriters) names.push_back(writer.name);
  return names;
}

std::vector<std::string> data_file_paths(const DataWriter& writer, const std::string& data_path,
                                         size_t image_count) {
  std::vector<std::string> paths = {data_path};
  if (!writer.file_per_image) return paths;
  // Without a '/', rfind returns npos, and adding 1 wraps it to 0.
  const size_t name = data_path.rfind('/') + 1;  // 0 when there is no '/'
  size_t dot = data_path.rfind('.');
  // A dot before the file name belongs to a directory: "out.d/sheet" has its dot at 5 - 2 = 3,
  // below name = 6, so image 1 gets "out.d/sheet-1".
  if (dot == std::string::npos || dot < name) dot = data_path.size();
  for (size_t k = 1; k < image_count; ++k) {
    paths.push_back(data_path.substr(0, dot) + "-" + std::to_string(k) + data_path.substr(dot));
  }
  return paths;
}

// "out/walk*" gives "walk", while "out/" and "*" both give "default". One '*' at most is dropped,
// so "a**" gives "a*".
std::string sequence_animation_name(const std::string& output_base) {
  std::string name = output_base.substr(output_base.rfind('/') + 1);
  if (!name.empty() && name.back() == '*') name.pop_back();
  return name.empty() ? "default" : name;
}

void check_data_paths(const std::string& data_path, const std::vector<std::string>& image_paths,
                      const std::string& cwd, PathStyle style, PathLocator located) {
  // The returned path is discarded; the call is made for the exceptions it raises.
  for (const std::string& path : image_paths) image_entry(data_path, path, cwd, style, located);
}

void check_frame_names(const std::string& data_path, const std::vector<std::string>& frame_paths,
                       PathStyle style) {
  for (const std::string& path : frame_paths) {
    if (!is_valid_utf8(file_name_of(path, style))) refuse_name(data_path, path);
  }
}

std::vector<DataText> data_files(const std::vector<DataImage>& images, const std::string& data_path,
                                 const std::string& cwd, PathStyle style, const DataWriter& writer,
                                 PathLocator located) {
  DataRun run;
  run.data_path = data_path;
  run.app = "trellisan";
  run.version = kVersion;
  run.images.reserve(images.size());
  for (const DataImage& image : images) {
    std::string entry = image_entry(data_path, image.path, cwd, style, located);
    // The modes name frames after the image; a name from elsewhere is held
    // to the same rule, so that the text is always UTF-8.
    for (const DataFrame& frame : image.frames) {
      if (!is_valid_utf8(frame.filename)) refuse_name(data_path, image.path);
    }
    // DataEntry keeps a reference to the caller's image, so images must outlive run.
    run.images.push_back(DataEntry{image, std::move(entry)});
  }
  run.file_paths = data_file_paths(writer, data_path, images.size());
  return writer.files(run);
}

std::string data_file_text(const std::vector<DataImage>& images, const std::string& data_path,
                           const std::string& cwd, PathStyle style, const DataWriter& writer) {
  // No locator is passed, so relative paths are worked out from the paths as given.
  return data_files(images, data_path, cwd, style, writer).front().text;
}

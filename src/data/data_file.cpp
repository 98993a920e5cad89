#include "data/data_file.h"

#include <optional>

#include "cl/error.h"
#include "data/text.h"
#include "data/writers.h"
#include "version.h"

namespace {

// A new format is one file with its writer and one row here.
constexpr DataWriter kDataWriters[] = {
    {"phaser3", &phaser3_text},
};

[[noreturn]] void refuse_name(const std::string& data_path, const std::string& image_path) {
  throw CL_Error("Error, --data=" + data_path + " cannot name " + image_path +
                 ": the name is not valid UTF-8");
}

// The image's path in the data file; raises the refusals of --data.
std::string image_entry(const std::string& data_path, const std::string& image_path,
                        const std::string& cwd, PathStyle style) {
  const std::optional<std::string> relative = relative_path(data_path, image_path, cwd, style);
  if (!relative) {
    throw CL_Error("Error, --data=" + data_path + " cannot refer to " + image_path +
                   ": there is no relative path from its directory");
  }
  if (!is_valid_utf8(*relative) || !is_valid_utf8(file_name_of(image_path, style))) {
    refuse_name(data_path, image_path);
  }
  return *relative;
}

}  // namespace

const DataWriter& default_data_writer() { return kDataWriters[0]; }

const DataWriter* find_data_writer(const std::string& name) {
  for (const DataWriter& writer : kDataWriters) {
    if (name == writer.name) return &writer;
  }
  return nullptr;
}

void check_data_paths(const std::string& data_path, const std::vector<std::string>& image_paths,
                      const std::string& cwd, PathStyle style) {
  for (const std::string& path : image_paths) image_entry(data_path, path, cwd, style);
}

void check_frame_names(const std::string& data_path, const std::vector<std::string>& frame_paths,
                       PathStyle style) {
  for (const std::string& path : frame_paths) {
    if (!is_valid_utf8(file_name_of(path, style))) refuse_name(data_path, path);
  }
}

std::string data_file_text(const std::vector<DataImage>& images, const std::string& data_path,
                           const std::string& cwd, PathStyle style, const DataWriter& writer) {
  DataRun run;
  run.data_path = data_path;
  run.app = "trellisan";
  run.version = kVersion;
  run.images.reserve(images.size());
  for (const DataImage& image : images) {
    std::string entry = image_entry(data_path, image.path, cwd, style);
    // The modes name frames after the image; a name from elsewhere is held
    // to the same rule, so that the text is always UTF-8.
    for (const DataFrame& frame : image.frames) {
      if (!is_valid_utf8(frame.filename)) refuse_name(data_path, image.path);
    }
    run.images.push_back(DataEntry{image, std::move(entry)});
  }
  return writer.text(run);
}

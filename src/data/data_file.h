// The data file of --data: the table of data writers, the refusals that are
// checked before the first write, and the text a run's records give. One
// writer per format (data/writers.h); what they share is done here once:
// each image's path as the data file names it, and the UTF-8 rule for
// every name that goes into the text.
//
// Nothing here touches a file: the modes fill the records while they work
// (data/records.h), the checks run before the first write, and the text is
// written like any other output once every image is written.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "data/paths.h"
#include "data/records.h"

// One written image as a writer sees it.
struct DataEntry {
  const DataImage& image;
  std::string path;  // the image's path from the data file's directory
};

// What a writer is given: the run's images in the order they were written,
// every name in them valid UTF-8, and the program that wrote them.
struct DataRun {
  std::string data_path;  // as given, '/' for every separator
  std::vector<DataEntry> images;
  // The files the writer is to make, data_path first (data_file_paths).
  std::vector<std::string> file_paths;
  const char* app = nullptr;      // "trellisan"
  const char* version = nullptr;  // the program's version (version.h)
};

// One file of the data: its path ('/' for every separator) and its text.
struct DataText {
  std::string path;
  std::string text;
};

// One row of the writers' table: the format's name (--format) and the
// function that turns a run into the data's files, the one at data_path
// first: UTF-8, LF line ends, the same bytes for the same records on every
// platform. A writer that makes a file per image names them as
// data_file_paths does.
struct DataWriter {
  const char* name;
  std::vector<DataText> (*files)(const DataRun& run);
  bool file_per_image;
};

// The table's first row, the format --data writes.
const DataWriter& default_data_writer();

// The writer of that name, or null when there is none. Names compare
// exactly.
const DataWriter* find_data_writer(const std::string& name);

// Every writer's name, in the table's order.
std::vector<std::string> data_writer_names();

// The files the writer makes at data_path for a run of image_count images,
// in order, known before the first write: data_path alone, or for a
// writer with a file per image data_path and then, for image k = 1, 2, ...,
// data_path with "-k" before the extension of its file name ("a.json"
// gives "a-1.json"), or after the whole name when that holds no '.'.
std::vector<std::string> data_file_paths(const DataWriter& writer, const std::string& data_path,
                                         size_t image_count);

// The name of a sequence's one animation, for the layouts that name it:
// the file-name part of the output base (which is the input prefix
// without -o), a trailing '*' dropped; "default" when that leaves nothing.
std::string sequence_animation_name(const std::string& output_base);

// "--data=FILE", as every refusal of --data names the data file.
std::string data_option(const std::string& data_path);

// The refusals of --data, raised as CL_Error before the first write: the
// data file at data_path cannot describe images written to image_paths
// when a name that goes into it (an image's relative path, or a frame's
// file name) is not valid UTF-8, or when an image has no relative path from
// the data file's directory (relative_path). Each message names --data and
// the image. The data file's own path is not held to UTF-8: it is not in
// the text.
//
// located, when given, turns each path into the one the relative path is
// worked out between (resolved_path of output_paths.h, so that it names
// the file the run writes, links followed as the system follows them);
// messages name the paths as given.
using PathLocator = std::string (*)(const std::string& path);
void check_data_paths(const std::string& data_path, const std::vector<std::string>& image_paths,
                      const std::string& cwd, PathStyle style = kNativePathStyle,
                      PathLocator located = nullptr);

// The refusal of --data for frames named after the files at frame_paths
// (a sheet's frames, --sheet): CL_Error naming --data and the path when a
// file name is not valid UTF-8.
void check_frame_names(const std::string& data_path, const std::vector<std::string>& frame_paths,
                       PathStyle style = kNativePathStyle);

// The data's files for the images of a run, in the order they were
// written, as the writer makes them. Raises what check_data_paths raises,
// and the same for a frame's name that is not valid UTF-8.
std::vector<DataText> data_files(const std::vector<DataImage>& images, const std::string& data_path,
                                 const std::string& cwd, PathStyle style = kNativePathStyle,
                                 const DataWriter& writer = default_data_writer(),
                                 PathLocator located = nullptr);

// The text of the first of them, the file at data_path.
std::string data_file_text(const std::vector<DataImage>& images, const std::string& data_path,
                           const std::string& cwd, PathStyle style = kNativePathStyle,
                           const DataWriter& writer = default_data_writer());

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
  const char* app = nullptr;      // "trellisan"
  const char* version = nullptr;  // the program's version (version.h)
};

// One row of the writers' table: the format's name and the function that
// turns a run into the data file's text: UTF-8, LF line ends, the same
// bytes for the same records on every platform. A format that writes
// several files would hand back each file's name beside its text.
struct DataWriter {
  const char* name;
  std::string (*text)(const DataRun& run);
};

// The table's first row, the format --data writes.
const DataWriter& default_data_writer();

// The writer of that name, or null when there is none. Names compare
// exactly.
const DataWriter* find_data_writer(const std::string& name);

// The refusals of --data, raised as CL_Error before the first write: the
// data file at data_path cannot describe images written to image_paths
// when a name that goes into it (an image's relative path, or a frame's
// file name) is not valid UTF-8, or when an image has no relative path from
// the data file's directory (relative_path). Each message names --data and
// the image. The data file's own path is not held to UTF-8: it is not in
// the text.
void check_data_paths(const std::string& data_path, const std::vector<std::string>& image_paths,
                      const std::string& cwd, PathStyle style = kNativePathStyle);

// The refusal of --data for frames named after the files at frame_paths
// (a sheet's frames, --sheet): CL_Error naming --data and the path when a
// file name is not valid UTF-8.
void check_frame_names(const std::string& data_path, const std::vector<std::string>& frame_paths,
                       PathStyle style = kNativePathStyle);

// The text of the data file at data_path for the images of a run, in the
// order they were written, as the writer makes it. Raises what
// check_data_paths raises, and the same for a frame's name that is not
// valid UTF-8.
std::string data_file_text(const std::vector<DataImage>& images, const std::string& data_path,
                           const std::string& cwd, PathStyle style = kNativePathStyle,
                           const DataWriter& writer = default_data_writer());

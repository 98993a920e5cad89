#include "run_outputs.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "cl/error.h"
#include "cl/output_file.h"
#include "cl/platform.h"
#include "cl/string_help.h"
#include "console.h"
#include "data/paths.h"
#include "data/text.h"
#include "output_paths.h"

namespace {

std::string cannot_write(const std::string& what) {
  return "Error, cannot write " + what + ": " + std::strerror(errno ? errno : EIO);
}

// No file is written per frame of a sheet, so names that would clash as
// files do not clash on disk; in the data file they still would: one
// frame would hide the other (a JSON object keeps one value per key).
void check_distinct_frame_names(const InputSet& inputs, const std::vector<std::string>& frame_paths,
                                const std::string& data_path) {
  std::unordered_map<std::string, size_t> named;  // frame name -> input
  for (size_t i = 0; i < frame_paths.size(); ++i) {
    const std::string name = file_name_of(frame_paths[i]);
    const auto placed = named.emplace(name, i);
    if (!placed.second) {
      throw CL_Error("Error, the frames of " + inputs.input_dir +
                     inputs.file_names[placed.first->second] + " and " + inputs.input_dir +
                     inputs.file_names[i] + " would both be named " + name + " in " +
                     data_option(data_path));
    }
  }
}

}  // namespace

void check_late_output_place(const std::string& path, const std::string& what) {
  errno = 0;
  if (!may_replace(path)) throw CL_Error(cannot_write(what));
}

RunOutputs::RunOutputs(const InputSet& inputs, std::vector<std::string> output_paths,
                       const OutputSettings& settings, std::string sequence_animation,
                       std::string sheet_path)
    : output_paths_(std::move(output_paths)),
      sheet_path_(std::move(sheet_path)),
      data_path_(settings.data_path),
      data_writer_(settings.data_writer),
      sequence_animation_(std::move(sequence_animation)),
      dry_run_(settings.dry_run) {
  // As the input prefix and the output base take it, so that the same
  // command gives the same data file on every platform.
  replace_all("\\", "/", data_path_);
  const bool sheet = !sheet_path_.empty();
  // The images the data file describes: the sheet alone, or every output.
  const std::vector<std::string> images =
      sheet ? std::vector<std::string>{sheet_path_} : output_paths_;
  if (!data_path_.empty()) {
    data_paths_ = data_file_paths(*data_writer_, data_path_, images.size());
  }
  const std::vector<std::string> replaced =
      sheet ? check_sheet_paths(inputs, sheet_path_, data_paths_.empty() ? "" : data_paths_[0])
            : check_output_paths(inputs, output_paths_, data_paths_);
  if (sheet) {
    // The PNG writer's own refusal, as a file output's check_image gives it.
    errno = 0;
    if (!may_replace(sheet_path_)) throw CL_Error(std::strerror(errno ? errno : EIO));
  }
  // A sheet's frames are no files: only the sheet's place is checked.
  if (!sheet) {
    for (const std::string& path : output_paths_) check_never_replaced(path);
  }
  if (!data_path_.empty()) {
    // Checked now rather than found out after the last image is in place,
    // and first, so that a directory is refused as one before its names
    // are looked at.
    for (const std::string& path : data_paths_) check_late_output_place(path, data_option(path));
    if (!cl_platform::current_directory(cwd_)) cwd_.clear();
    // Between the directories as the system reaches them, so that each
    // image is named where it is written.
    check_data_paths(data_path_, images, cwd_, kNativePathStyle, resolved_path);
    // A sheet's frames are named after the files they would have been.
    if (sheet) {
      check_frame_names(data_path_, output_paths_);
      check_distinct_frame_names(inputs, output_paths_, data_path_);
    }
    // The first file names the others, and the layouts but Phaser's name
    // the animation: held to UTF-8 as the images' names are.
    for (size_t k = 1; k < data_paths_.size(); ++k) {
      if (!is_valid_utf8(file_name_part(data_paths_[k]))) {
        throw CL_Error("Error, " + data_option(data_path_) + " cannot name " + data_paths_[k] +
                       ": the name is not valid UTF-8");
      }
    }
    if (!is_valid_utf8(sequence_animation_)) {
      throw CL_Error("Error, " + data_option(data_path_) + " cannot name the animation " +
                     sequence_animation_ + ": the name is not valid UTF-8");
    }
  }
  if (!dry_run_) remove_debris_beside(replaced);
}

std::string RunOutputs::writing_line(const std::string& path) const {
  return format_message(dry_run_ ? "Would write %1...\n" : "Writing %1...\n", path);
}

PendingOutput RunOutputs::prepare(size_t i, const CL_PixelBuffer& image, DataImage data) const {
  PendingOutput output;
  if (dry_run_) {
    check_image(image, output_paths_[i]);
  } else {
    output.file.emplace(prepare_image(image, output_paths_[i]));
  }
  output.data = std::move(data);
  return output;
}

PendingOutput RunOutputs::prepare_sheet(uint32_t width, uint32_t height, const RowSource& rows,
                                        const StripeRunner& run, DataImage data) const {
  PendingOutput output;
  if (dry_run_) {
    errno = 0;
    if (!may_replace(sheet_path_)) throw CL_Error(std::strerror(errno ? errno : EIO));
  } else {
    output.file.emplace(prepare_png_in_stripes(sheet_path_, width, height, rows, run));
  }
  output.data = std::move(data);
  return output;
}

void RunOutputs::commit(PendingOutput& output) {
  if (output.file) output.file->commit();
  if (data_path_.empty()) return;
  if (!sequence_animation_.empty()) output.data.animation = sequence_animation_;
  data_.push_back(std::move(output.data));
}

void RunOutputs::finish() {
  if (data_path_.empty()) return;
  for (const std::string& path : data_paths_) log_message("", writing_line(path));
  if (dry_run_) return;
  const std::vector<DataText> files =
      data_files(data_, data_path_, cwd_, kNativePathStyle, *data_writer_, resolved_path);
  // Every file complete beside its target before the first replaces it, so
  // that a failure leaves all of them as they were.
  std::vector<std::unique_ptr<OutputFile>> written;
  for (const DataText& f : files) {
    written.push_back(std::make_unique<OutputFile>(f.path));
    OutputFile& file = *written.back();
    errno = 0;
    if (!file.open()) throw CL_Error(cannot_write(data_option(f.path)));
    // Binary, as every output is opened: LF stays LF on Windows too. A
    // failed write shows in finish, with its reason, and replaces nothing.
    file.write(f.text.data(), f.text.size());
    file.finish();
  }
  for (const std::unique_ptr<OutputFile>& file : written) file->commit();
}

TextureFormat texture_format_of(const std::string& path) {
  return saves_without_alpha(path) ? TextureFormat::kRgb888 : TextureFormat::kRgba8888;
}

#include "run_outputs.h"

#include <cerrno>
#include <cstring>

#include "cl/error.h"
#include "cl/output_file.h"
#include "cl/platform.h"
#include "cl/string_help.h"
#include "console.h"
#include "output_paths.h"

namespace {

std::string cannot_write_data(const std::string& data_path) {
  return "Error, cannot write --data=" + data_path + ": " + std::strerror(errno ? errno : EIO);
}

}  // namespace

RunOutputs::RunOutputs(const InputSet& inputs, std::vector<std::string> output_paths,
                       const OutputSettings& settings)
    : output_paths_(std::move(output_paths)),
      data_path_(settings.data_path),
      dry_run_(settings.dry_run) {
  // As the input prefix and the output base take it, so that the same
  // command gives the same data file on every platform.
  replace_all("\\", "/", data_path_);
  const std::vector<std::string> replaced = check_output_paths(inputs, output_paths_, data_path_);
  check_data_file(output_paths_);
  if (!dry_run_) remove_debris_beside(replaced);
}

RunOutputs::RunOutputs(const InputSet& inputs, std::vector<std::string> frame_paths,
                       const OutputSettings& settings, const std::string& sheet_path)
    : output_paths_(std::move(frame_paths)),
      sheet_path_(sheet_path),
      data_path_(settings.data_path),
      dry_run_(settings.dry_run) {
  replace_all("\\", "/", data_path_);
  const std::vector<std::string> replaced = check_sheet_paths(inputs, sheet_path_, data_path_);
  // The PNG writer's own refusal, as a file output's check_image gives it.
  errno = 0;
  if (!may_replace(sheet_path_)) throw CL_Error(std::strerror(errno ? errno : EIO));
  check_data_file({sheet_path_});
  // The frames' names go into the data file's text.
  if (!data_path_.empty()) check_frame_names(data_path_, output_paths_);
  if (!dry_run_) remove_debris_beside(replaced);
}

void RunOutputs::check_data_file(const std::vector<std::string>& image_paths) {
  if (data_path_.empty()) return;
  if (!cl_platform::current_directory(cwd_)) cwd_.clear();
  check_data_paths(data_path_, image_paths, cwd_);
  // Checked now rather than found out after the last image is in place.
  if (!may_replace(data_path_)) throw CL_Error(cannot_write_data(data_path_));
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
  if (!data_path_.empty()) data_.push_back(std::move(output.data));
}

void RunOutputs::finish() {
  if (data_path_.empty()) return;
  log_message("", writing_line(data_path_));
  if (dry_run_) return;
  const std::string text = data_file_text(data_, data_path_, cwd_);
  OutputFile file(data_path_);
  errno = 0;
  if (!file.open()) throw CL_Error(cannot_write_data(data_path_));
  // Binary, as every output is opened: LF stays LF on Windows too. A
  // failed write shows in commit, which then replaces nothing.
  std::fwrite(text.data(), 1, text.size(), file.stream());
  file.commit();
}

TextureFormat texture_format_of(const std::string& path) {
  return saves_without_alpha(path) ? TextureFormat::kRgb888 : TextureFormat::kRgba8888;
}

// Frame data: what a run wrote, as plain records, and the JSON text that
// game engines load to put every cut frame back where it sat in its
// original frame (--data). The layout is the multiatlas one of Phaser 3's
// loader: one texture per written image, one frame per cut frame or cell.
//
// Nothing here touches a file: the modes fill the records while they work,
// the checks run before the first write, and the text is written like any
// other output once every image is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cl/rect.h"

// How the written image stores its pixels: "RGBA8888" for PNG, "RGB888"
// for a JPEG sheet.
enum class TextureFormat { kRgba8888, kRgb888 };

// One cut frame, or one cell of a sheet.
struct DataFrame {
  std::string filename;  // the frame's name in the engine
  Rect frame;            // where its pixels are in the written image
  Rect sprite_source;    // where they were in the source frame
  int32_t source_width = 0;
  int32_t source_height = 0;
};

// One written image and the frames it holds, in the order they are cut.
struct DataImage {
  std::string path;  // as the program wrote it
  TextureFormat format = TextureFormat::kRgba8888;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<DataFrame> frames;
};

// A frame is trimmed unless its kept part is the whole source frame.
bool is_trimmed(const DataFrame& frame);

// How paths are spelled: on Windows '\' separates names as '/' does, and a
// path may start with a drive ("C:\", or "C:" alone, relative to that
// drive's working directory), a share ("\\server\share\") or a lone
// separator (the working directory's drive). Elsewhere only '/' separates,
// and '\' is a character of a name.
enum class PathStyle { kPosix, kWindows };
#ifdef _WIN32
constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
#else
constexpr PathStyle kNativePathStyle = PathStyle::kPosix;
#endif

// The record of one sequence output: the input of source_width x
// source_height cut to shared_rect, with a border of `padding` pixels
// (none when it is 0 or less). Its one frame is named by the output's file
// name.
DataImage sequence_data_image(const std::string& output_path, const Rect& shared_rect,
                              int32_t padding, int32_t source_width, int32_t source_height,
                              PathStyle style = kNativePathStyle);

// The record of one rebuilt sheet of frames_x x frames_y cells of
// cell_width x cell_height, every cell cut to shared_rect (cell
// coordinates, without the padding) and followed by `padding` transparent
// columns (none when it is 0 or less). Frames come in the order cells are
// cut, column by column, each named by the sheet's file name, '#' and the
// cell's index from 0; `frame` leaves the padding columns out.
DataImage sheet_data_image(const std::string& output_path, TextureFormat format,
                           const Rect& shared_rect, int32_t padding, int32_t frames_x,
                           int32_t frames_y, int32_t cell_width, int32_t cell_height,
                           PathStyle style = kNativePathStyle);

// The path of the file `target` seen from the directory that holds the file
// `from_file`, names joined by '/': how a loader that resolves names
// against the data file's directory, as a browser resolves a URL, finds
// the image. Both paths are as the program has them: relative to the
// working directory `cwd` (absolute; empty when unknown), or absolute.
//
// "." and empty names are dropped and ".." takes back the name before it,
// as URL resolution does; cwd is needed only when one path is absolute and
// the other not, or when the walk up from from_file's directory passes
// where the working directory is. The answer is the same whatever the
// working directory is, unless it has to be named.
//
// Names compare exactly, letter case included, so on Windows a directory
// spelled two ways is left and entered again: longer than it need be, but
// right. Drive letters and share names compare in either case.
//
// No answer (nullopt) when there is none or it cannot be known from the
// text: either path ending in a separator, "." or ".."; another drive or
// share; cwd needed but empty or not absolute; a Windows path starting
// "\\?\" or "\\.\" (device and long-path forms), or "D:name" when the
// working directory is not on D:.
//
// Not handled: symbolic links (and Windows junctions) are not followed, so
// "link/.." is taken as the directory that holds "link", as a URL is;
// Windows' own rewriting of names (trailing dots and spaces, 8.3 short
// names, "name:stream") is not undone; and names are not escaped for URLs,
// so a loader that takes the path as one misreads '#', '?', '%' and, on
// Linux, '\' in a name.
std::optional<std::string> relative_path(const std::string& from_file, const std::string& target,
                                         const std::string& cwd,
                                         PathStyle style = kNativePathStyle);

// True when the bytes are UTF-8 as JSON text must be: no stray or missing
// continuation byte, no overlong form, no surrogate, nothing above
// U+10FFFF.
bool is_valid_utf8(const std::string& text);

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
// order they were written: UTF-8, LF line ends, two spaces of indent per
// level, keys in a fixed order, a rect on one line, plain decimal numbers;
// the same bytes for the same records on every platform. Raises what
// check_data_paths raises.
std::string frame_data_json(const std::vector<DataImage>& images, const std::string& data_path,
                            const std::string& cwd, PathStyle style = kNativePathStyle);

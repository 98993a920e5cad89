// The records of a run's data file: every written image and the frames it
// holds, filled by the modes while they work. Every data writer
// (data/data_file.h) reads these and nothing else of the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cl/rect.h"
#include "data/paths.h"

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
  // The animation its frames belong to, for the layouts that name one: in
  // sequence mode one for the whole run, in frame-sheet mode one a sheet.
  std::string animation;
};

// A frame is trimmed unless its kept part is the whole source frame.
bool is_trimmed(const DataFrame& frame);

// The record of one sequence output: the input of source_width x
// source_height cut to shared_rect, with a border of `padding` pixels
// (none when it is 0 or less). Its one frame is named by the output's file
// name.
DataImage sequence_data_image(const std::string& output_path, const Rect& shared_rect,
                              int32_t padding, int32_t source_width, int32_t source_height,
                              PathStyle style = kNativePathStyle);

// The record of a sequence run's one sheet (--sheet) at sheet_path, of
// width x height: frames[i] is input i's record as a file of its own
// (sequence_data_image), whose one frame is moved by the corner of
// cells[i], the cell that shows it.
DataImage sequence_sheet_data_image(const std::string& sheet_path, int32_t width, int32_t height,
                                    const std::vector<DataImage>& frames,
                                    const std::vector<Rect>& cells);

// The record of one rebuilt sheet of frames_x x frames_y cells of
// cell_width x cell_height, every cell cut to shared_rect (cell
// coordinates, without the padding) and followed by `padding` transparent
// columns (none when it is 0 or less). Frames come in the order cells are
// cut, column by column, each named by the sheet's file name, '#' and the
// cell's index from 0; `frame` leaves the padding columns out. Its
// animation is the sheet's file name without its extension.
DataImage sheet_data_image(const std::string& output_path, TextureFormat format,
                           const Rect& shared_rect, int32_t padding, int32_t frames_x,
                           int32_t frames_y, int32_t cell_width, int32_t cell_height,
                           PathStyle style = kNativePathStyle);

// What a sheet's frame records of `cells` cells, written as output_path,
// and their part of the data file's text hold from the sheet's rebuild
// until the data file is written: an estimate that errs high (the text
// grows by doubling), so that a run can refuse a grid it cannot hold
// before any sheet is read.
uint64_t sheet_data_bytes(uint64_t cells, const std::string& output_path,
                          PathStyle style = kNativePathStyle);

// The data layouts beside Phaser 3's multiatlas (--format): TexturePacker's
// JSON Hash, which PixiJS and many smaller engines load, one file per
// written image; and a Godot 4 SpriteFrames text resource (.tres). Each
// turns a run's records into text and touches no file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "frame_data.h"

// One written image as a layout sees it: its record and its path from the
// data file's directory ('/' between names, valid UTF-8).
struct LayoutImage {
  const DataImage& image;
  std::string path;
};

// What a layout is given: the run's images in the order they were
// written, every name in them valid UTF-8, and the program that wrote
// them.
struct LayoutRun {
  std::string data_path;  // as given, '/' for every separator
  std::vector<LayoutImage> images;
  const char* app = nullptr;
  const char* version = nullptr;
};

// A data file's path and text.
struct LayoutFile {
  std::string path;
  std::string text;
};

// The name of a sequence's one animation: the file-name part of the
// output base (which is the input prefix without -o), a trailing '*'
// dropped; "default" when that leaves nothing.
std::string sequence_animation_name(const std::string& output_base);

// True for the name of a layout --format takes: phaser3, json-hash or
// godot.
bool is_data_format(const std::string& name);

// The data file of image k of a json-hash run: data_path itself for k = 0,
// else data_path with "-k" before the extension of its file name ("a.json"
// gives "a-1.json"), or after the whole name when it holds no '.'.
std::string numbered_data_path(const std::string& data_path, size_t k);

// The json-hash files of a run, one per image, in the order written: the
// first at data_path, listing the others in meta.related_multi_packs when
// there are several.
std::vector<LayoutFile> json_hash_files(const LayoutRun& run);

// The Godot SpriteFrames resource of a run: a Texture2D per image, an
// AtlasTexture per frame, and the animations in the order written.
std::string godot_text(const LayoutRun& run);

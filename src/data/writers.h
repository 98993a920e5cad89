// The data writers: one function per data file format, each in a source
// file of its own, and each a row of the table in data/data_file.cpp. A
// writer turns a run's records into the data file's text (or, for a
// format of several files, each file's path and text); the checks, the
// images' paths and the UTF-8 rule are done before it is called.
#pragma once

#include <string>
#include <vector>

#include "data/data_file.h"

// Phaser 3's multiatlas JSON (phaser3.cpp).
std::string phaser3_text(const DataRun& run);

// TexturePacker's JSON Hash, which PixiJS loads (json_hash.cpp): a file per
// image, named as data_file_paths names them.
std::vector<DataText> json_hash_files(const DataRun& run);

// A Godot 4 SpriteFrames text resource (godot.cpp).
std::string godot_text(const DataRun& run);

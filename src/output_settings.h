// What both modes are told about the images they write beyond the cut
// itself: the pixel work on each written image, the frame data file, and
// whether anything is written at all. Filled at the front door
// (run_config.h) from the extension options.
#pragma once

#include <cstdint>
#include <string>

#include "data/data_file.h"

struct OutputSettings {
  // Opaque pixels of exactly the colour key are written as 0,0,0,0
  // (--clear-key); the key carries alpha 255.
  bool clear_key = false;
  uint32_t colour_key = 0;
  // Rounds of colour bled into transparent pixels, after the key is
  // cleared (--bleed).
  int bleed_rounds = 0;
  // Where the frame data is written (--data); empty for none.
  std::string data_path;
  // Its layout (--format).
  const DataWriter* data_writer = &default_data_writer();
  // Its layout (--format): "phaser3", "json-hash" or "godot".
  std::string data_format = "phaser3";
  // Read, measure and check everything, but create, replace or remove
  // nothing (--dry-run).
  bool dry_run = false;
};

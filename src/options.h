// Options: the record of what the command line says, filled once by
// parse_options through the option table (option_table.h). It is read only
// by the front door (run_config.h), which turns it into the settings each
// mode is given.
#pragma once

#include <cstdint>
#include <string>

#include "cl/command_line.h"

struct Options {
  std::string input_prefix;
  std::string output_base;
  int32_t padding = 0;
  int32_t frames_x = 1;
  int32_t frames_y = 1;
  CL_CommandLine command_line;
  bool use_colour_key = false;
  uint32_t colour_key = 0;

  // The extensions: long options only, after the table above.
  std::string data_path;          // --data: where to write the frame data, or empty
  std::string data_format;        // --format: its layout (data/data_file.h); empty when not given
  std::string sheet_path;         // --sheet: the one image of a sequence run, or empty
  int32_t sheet_columns = 0;      // --sheet-columns: the sheet's columns at most; 0: the default
  bool merge_duplicates = false;  // --merge-duplicates: repeated frames share a cell
  int alpha_threshold = 0;        // --alpha: alpha at or below it counts as transparent
  bool clear_key = false;         // --clear-key: write pixels of the colour key as 0,0,0,0
  int bleed_rounds = 0;           // --bleed: rounds of colour bled into transparent pixels
  bool dry_run = false;           // --dry-run: read, measure and check, but write nothing
  bool show_version = false;      // --version: the banner says it; the run ends there
};

// Prints the banner, parses the arguments into `options` (a fresh record:
// the option table is registered into its command line) and returns true
// to go on.
// Returns false when the run ends here: after --version, or when no input
// prefix was given, once the help is printed. Raises CL_Error on a parse
// error, before any option is applied; for a value that its entry's kind
// or range refuses, as that option is applied; and, once all are applied,
// for --clear-key without -t, --format without --data, a --format that
// writes a file per image in sequence mode without --sheet (an image per
// frame), --sheet in frame-sheet mode, and --sheet-columns or
// --merge-duplicates without --sheet.
bool parse_options(int argc, const char* const* argv, Options& options);

// An option's number by atoi rules: leading white space, an optional sign,
// then digits up to the first other character; 0 when there are none.
// Values beyond the 32-bit range are clamped to it.
int32_t parse_number(const std::string& text);

// The -t argument "r,g,b" as an opaque colour 0xFFRRGGBB, by atoi rules.
uint32_t parse_colour_key(const std::string& text);

// An extension option's number: decimal digits alone, from 0 to max.
// Raises CL_Error naming the option and the text for anything else.
int parse_extension_number(const std::string& option, const std::string& text, int max);
// The same from min to max.
int parse_extension_number(const std::string& option, const std::string& text, int min, int max);

// True when the frame counts ask for frame-sheet mode rather than sequence
// mode: either count greater than 1.
bool use_frame_sheets(const Options& settings);

// Options: the record of what the command line says, filled once by
// parse_options. It is read only by the front door (run_config.h), which
// turns it into the settings each mode is given.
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
};

// Prints the banner, parses the arguments into `options` (a fresh record:
// the option table is registered into it) and returns true to go on;
// prints the help and returns false when no input prefix was given. Raises
// CL_Error on a parse error, before any option is applied.
bool parse_options(int argc, const char* const* argv, Options& options);

// An option's number by atoi rules: leading white space, an optional sign,
// then digits up to the first other character; 0 when there are none.
// Values beyond the 32-bit range are clamped to it.
int32_t parse_number(const std::string& text);

// The -t argument "r,g,b" as an opaque colour 0xFFRRGGBB, by atoi rules.
uint32_t parse_colour_key(const std::string& text);

// True when the frame counts ask for frame-sheet mode rather than sequence
// mode: either count greater than 1.
bool use_frame_sheets(const Options& settings);

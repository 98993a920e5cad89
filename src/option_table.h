// The option table: every option of the command line as one entry, with
// its names, the kind and range of its value, its help text, and where its
// value goes. The parser and the help (options.cpp), the value checks, the
// messages that name an option, and the shell completions
// (completions/make_completions.cpp, run by the build) all read it.
//
// A new option is one entry of the table (option_table.cpp), a field
// of Options for its value, and, when a mode uses it, a field of
// ModeSettings filled in run_config.cpp; then the README's option section
// and the manual page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Options;

// The keys of the options that have no letter: above the byte range, so
// that no letter can reach them and the help shows their long names alone.
enum ExtensionKey : int {
  kDataKey = 256,
  kFormatKey,
  kSheetKey,
  kSheetColumnsKey,
  kMergeDuplicatesKey,
  kAlphaKey,
  kClearKeyKey,
  kBleedKey,
  kDryRunKey,
  kVersionKey,
};

// What an option's value is, which decides how it is checked and how the
// shells complete it.
enum class ValueKind {
  kNone,      // a switch: no value ("--name=text" is taken, and the text ignored)
  kNumber,    // a number read the C way (parse_number): never refused
  kRange,     // decimal digits alone, from the entry's min to its max
  kColour,    // R,G,B, each read the C way (parse_colour_key)
  kPath,      // any text, a path; completes as a file name
  kFileName,  // a file name, not empty; completes as a file name
  kChoice,    // one of the entry's choices, exactly; completes as one
  kPngName,   // a file name ending in ".png", in any letter case; completes as one
};

// The help's two groups: the original options, and the extensions after
// them, which have long names only.
enum class OptionGroup { kOptions, kExtensions };

// The value as the parser hands it on: the text, and for kNumber and kRange
// the number it reads as.
struct OptionValue {
  const std::string& text;
  int32_t number;
};

struct OptionEntry {
  OptionGroup group;
  int key;                 // the letter, or an ExtensionKey
  const char* long_name;   // without "--"
  const char* value_name;  // as the help shows it; empty exactly for kNone
  ValueKind kind;
  int max;  // kRange: the largest value taken
  const char* help;
  // Puts the value into the record; null for -h, whose only effect is the
  // "Got" line every option without an effect prints.
  void (*apply)(Options& options, const OptionValue& value);
  // kChoice: the values taken, in the order the help and messages give.
  std::vector<std::string> (*choices)() = nullptr;
  int min = 0;  // kRange: the smallest value taken
};

// Every option in the help's order.
const std::vector<OptionEntry>& option_table();

// "--name" of the entry with that key, as messages name the option.
std::string option_name(int key);

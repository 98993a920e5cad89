/*
 * Registers every entry of the option table with the command line, parses the arguments, and walks
 * them in the order given. A value first passes checked_value, which reads it by its entry's kind,
 * and only then reaches the entry's apply, which stores it in Options. Rules that join several
 * options wait until the walk is over, so the order of options on the command line cannot upset
 * them. Two number readers serve the kinds: parse_number takes whatever it can read,
 * parse_extension_number refuses anything but digits in range.
 */
#include "options.h"

#include <climits>
#include <cstdlib>
#include <iostream>

#include "cl/error.h"
#include "console.h"
#include "data/data_file.h"
#include "option_table.h"
#include "version.h"

namespace {

void register_table(CL_CommandLine& command_line) {
  command_line.add_usage("[Input file left-based substring] [Optional addition parms]");
  command_line.add_doc("Crops a sequence of images to the combined smallest enclosing rect.");
  command_line.add_doc(
      "\nInput with alpha information should be used, such as .tga or .png.  Output will always "
      "be .png.");
  command_line.add_doc("\nExample 1:  trellisan.exe Birds* -o CroppedBirds -p 2");
  command_line.add_doc(
      "\nExample 2:  trellisan.exe image_with_pink_colorkey_five_frames.bmp -x 5 -t 255,0,255");
  // The group of the entry before, null ahead of the first. A heading is added wherever the group
  // changes, so the entries of one group must stand together in the table, or their heading would
  // be added twice.
  const OptionGroup* group = nullptr;
  for (const OptionEntry& entry : option_table()) {
    if (!group || *group != entry.group) {
      command_line.add_group(entry.group == OptionGroup::kOptions ? "Options:" : "Extensions:");
    }
    group = &entry.group;
    command_line.add_option(entry.key, entry.long_name, entry.value_name, entry.help);
  }
}

// Null for a key that no entry has; parse_options then prints the "Got" line instead of applying
// anything.
const OptionEntry* find_option(int key) {
  for (const OptionEntry& entry : option_table()) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// The sheet is always a PNG, so its name says so, in any letter case.
bool has_png_extension(const std::string& name) {
  // A shorter name would make size() - 4 wrap around and substr throw. The name ".png" alone
  // passes.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".png";
}

// The value as the entry's kind reads it; raises CL_Error, naming the
// option, for one that the kind refuses.
OptionValue checked_value(const OptionEntry& entry, const std::string& text) {
  // OptionValue holds a reference to the text, not a copy, so the result is good only while the
  // caller's string lives. The number stays 0 for every kind but kNumber and kRange.
  switch (entry.kind) {
    case ValueKind::kNumber:
      return OptionValue{text, parse_number(text)};
    case ValueKind::kRange:
      return OptionValue{
          text, parse_extension_number(option_name(entry.key), text, entry.min, entry.max)};
    case ValueKind::kPngName:
      if (!has_png_extension(text)) {
        throw CL_Error("Error, " + option_name(entry.key) + " must name a .png file, not \"" +
                       text + "\"");
      }
      return OptionValue{text, 0};
    case ValueKind::kFileName:
      if (text.empty()) {
        throw CL_Error("Error, " + option_name(entry.key) + " needs a file name, not \"\"");
      }
      return OptionValue{text, 0};
    case ValueKind::kChoice: {
      const std::vector<std::string> choices = entry.choices();
      std::string list;
      for (size_t i = 0; i < choices.size(); ++i) {
        if (choices[i] == text) return OptionValue{text, 0};
        // Builds the list for the message as it goes: three choices read "a, b or c", two read "a
        // or b". A match returns before the list is used.
        list += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
      }
      throw CL_Error("Error, " + option_name(entry.key) + " must be " + list + ", not \"" + text +
                     "\"");
    }
    case ValueKind::kNone:
    case ValueKind::kColour:
    case ValueKind::kPath:
      // These kinds refuse nothing here, an empty text included.
      break;
  }
  return OptionValue{text, 0};
}

// The text behind the first ',', or the text itself when it holds none, so
// that a missing component repeats the one before it.
std::string after_comma(const std::string& text) {
  const size_t comma = text.find(',');
  return comma == std::string::npos ? text : text.substr(comma + 1);
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& options) {
  // Printed before parsing, so that the banner also stands above the message of a parse error.
  print_direct((std::string("Trellisan V") + kVersion + " by Quillane\n").c_str());

  CL_CommandLine& command_line = options.command_line;
  register_table(command_line);
  command_line.parse(argc, argv);

  while (command_line.next()) {
    const std::string& argument = command_line.get_argument();
    const int key = command_line.get_key();
    if (key == CL_CommandLine::REST_ARG) {
      // A later argument without an option overwrites an earlier one: of several, the last counts.
      options.input_prefix = argument;
      continue;
    }
    const OptionEntry* entry = find_option(key);
    if (entry && entry->apply) {
      // checked_value runs first, so a refused value never reaches apply, though the options
      // before it are already in the record.
      entry->apply(options, checked_value(*entry, argument));
    } else {  // -h among them: it has no effect beyond this line
      // key is an int, so it prints as a number: the letter h shows as 104.
      std::cout << "Got " << key << " " << argument << "\n" << std::flush;
    }
  }

  // The banner has said the version; nothing else is to be done.
  if (options.show_version) return false;
  // Comes before the checks of combinations: without an input prefix the user gets the help, even
  // if the options given do not fit together.
  if (options.input_prefix.empty()) {
    command_line.print_help();
    return false;
  }
  // From here on the whole command line is known, so -t may stand before or after --clear-key.
  if (options.clear_key && !options.use_colour_key) {
    throw CL_Error("Error, " + option_name(kClearKeyKey) +
                   " needs a colour key to clear: give one with -t");
  }
  if (!options.data_format.empty()) {
    const std::string format = option_name(kFormatKey) + "=" + options.data_format;
    if (options.data_path.empty()) {
      throw CL_Error("Error, " + format + " needs a data file to write: give one with " +
                     option_name(kDataKey));
    }
    if (find_data_writer(options.data_format)->file_per_image && !use_frame_sheets(options) &&
        options.sheet_path.empty()) {
      throw CL_Error("Error, " + format + " writes a file per image: in sequence mode it needs " +
                     option_name(kSheetKey));
    }
  }
  if (!options.sheet_path.empty() && use_frame_sheets(options)) {
    throw CL_Error("Error, " + option_name(kSheetKey) + "=" + options.sheet_path +
                   " is for sequence mode: frame sheets (-x or -y above 1) are written each on "
                   "its own");
  }
  // The count is 0 when the option was not given, so only a count above 0 asks for a sheet.
  if (options.sheet_path.empty() && options.sheet_columns > 0) {
    throw CL_Error("Error, " + option_name(kSheetColumnsKey) + "=" +
                   std::to_string(options.sheet_columns) + " needs " + option_name(kSheetKey));
  }
  if (options.sheet_path.empty() && options.merge_duplicates) {
    throw CL_Error("Error, " + option_name(kMergeDuplicatesKey) + " needs " +
                   option_name(kSheetKey));
  }
  // The default can be set only now, since -o may come before or after the input prefix.
  if (options.output_base.empty()) options.output_base = options.input_prefix;
  return true;
}

int32_t parse_number(const std::string& text) {
  // atoi itself is undefined for numbers out of range; strtoll with a
  // clamp reads the same prefix and stays defined.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // strtoll stops at the ends of long long, so a text of any length gets here with the right sign:
  // "99999999999" becomes 2147483647.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t parse_colour_key(const std::string& text) {
  // Each number ends at its comma, so "255,0,255" gives 0xFFFF00FF. "10,20" leaves "20" as the
  // rest, which holds no comma and is read for blue too: 10,20,20. An empty component reads as 0.
  const int32_t red = parse_number(text);
  const std::string rest = after_comma(text);
  const int32_t green = parse_number(rest);
  // A green of 256 would set the lowest bit of red, and a blue of -1 sets every bit.
  const int32_t blue = parse_number(after_comma(rest));
  // Unsigned arithmetic: components are not masked, so out-of-range values
  // spill into the next field up, and negative ones stay defined.
  return 0xFF000000u | (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) |
         static_cast<uint32_t>(blue);
}

int parse_extension_number(const std::string& option, const std::string& text, int max) {
  return parse_extension_number(option, text, 0, max);
}

int parse_extension_number(const std::string& option, const std::string& text, int min, int max) {
  // -1 marks a text that is no number, the empty one included. The range test below refuses it
  // only because min is 0 or more, which callers must keep to.
  long long value = text.empty() ? -1 : 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      value = -1;
      break;
    }
    // Digits beyond the range only make the number larger: stop counting.
    if (value <= max) value = value * 10 + (c - '0');
  }
  // With a max of 255, "2560" grows to 2, 25, 256 and then stays at 256, which is enough to refuse
  // it. The value never passes max * 10 + 9, so it cannot overflow, however long the text.
  if (value < min || value > max) {
    throw CL_Error("Error, " + option + " must be a number from " + std::to_string(min) + " to " +
                   std::to_string(max) + ", not \"" + text + "\"");
  }
  return static_cast<int>(value);
}

// Counts of 0 or below mean sequence mode, as 1 does.
bool use_frame_sheets(const Options& settings) {
  return settings.frames_x > 1 || settings.frames_y > 1;
}

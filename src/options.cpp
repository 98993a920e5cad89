#include "options.h"

#include <climits>
#include <cstdlib>
#include <iostream>

#include "cl/error.h"
#include "console.h"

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
  command_line.add_group("Options:");
  command_line.add_option('p', "pad", "number",
                          "Clear pixels to be added around the border as padding");
  command_line.add_option(
      'o', "output", "file",
      "Sequence base name to write to, if not specified, originals will be overwritten!");
  command_line.add_option('h', "help", "", "This help text");
  command_line.add_option(
      'x', "framex", "number",
      "Horizontal frames per image.  If specified, multiple images are processed within an image.");
  command_line.add_option(
      'y', "framey", "number",
      "Vertical frames per image.  If specified, multiple images are processed within an image.");
  command_line.add_option(
      't', "transparentcolor", "file",
      "Use any RGB color for transparency, when alpha isn't available.  example: t 255,0,255");
  command_line.add_group("Extensions:");
  command_line.add_option(kDataKey, "data", "file",
                          "Also write where each frame sits, as JSON for game engines");
  command_line.add_option(kSheetKey, "sheet", "file",
                          "Sequence mode: write all frames into this one PNG, not a file each");
  command_line.add_option(kSheetColumnsKey, "sheet-columns", "number",
                          "Columns of the sheet, at most (1 to 65535; default: a square)");
  command_line.add_option(kMergeDuplicatesKey, "merge-duplicates", "",
                          "A frame equal to an earlier one takes its cell in the sheet");
  command_line.add_option(kAlphaKey, "alpha", "number",
                          "Pixels of this alpha or less count as transparent (0 to 254)");
  command_line.add_option(kClearKeyKey, "clear-key", "",
                          "Write pixels of the -t colour as fully transparent");
  command_line.add_option(kBleedKey, "bleed", "number",
                          "Rounds of edge colour spread into transparent pixels (0 to 4096)");
  command_line.add_option(kDryRunKey, "dry-run", "",
                          "Read and check everything, show what would be written, write nothing");
  command_line.add_option(kVersionKey, "version", "", "Show the version and stop");
}

// The text behind the first ',', or the text itself when it holds none, so
// that a missing component repeats the one before it.
std::string after_comma(const std::string& text) {
  const size_t comma = text.find(',');
  return comma == std::string::npos ? text : text.substr(comma + 1);
}

// The sheet is always a PNG, so its name says so, in any letter case.
bool has_png_extension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".png";
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& options) {
  print_direct("Trellisan V2.5 by Quillane\n");

  CL_CommandLine& command_line = options.command_line;
  register_table(command_line);
  command_line.parse(argc, argv);

  while (command_line.next()) {
    const std::string& argument = command_line.get_argument();
    switch (command_line.get_key()) {
      case CL_CommandLine::REST_ARG:
        options.input_prefix = argument;
        break;
      case 'o':
        options.output_base = argument;
        break;
      case 'p':
        options.padding = parse_number(argument);
        break;
      case 'x':
        options.frames_x = parse_number(argument);
        break;
      case 'y':
        options.frames_y = parse_number(argument);
        break;
      case 't':
        options.colour_key = parse_colour_key(argument);
        options.use_colour_key = true;
        break;
      case kDataKey:
        if (argument.empty()) throw CL_Error("Error, --data needs a file name, not \"\"");
        options.data_path = argument;
        break;
      case kSheetKey:
        if (!has_png_extension(argument)) {
          throw CL_Error("Error, --sheet must name a .png file, not \"" + argument + "\"");
        }
        options.sheet_path = argument;
        break;
      case kSheetColumnsKey:
        options.sheet_columns =
            parse_extension_number("--sheet-columns", argument, 1, kMaxSheetColumns);
        break;
      case kMergeDuplicatesKey:
        options.merge_duplicates = true;
        break;
      case kAlphaKey:
        options.alpha_threshold = parse_extension_number("--alpha", argument, kMaxAlphaThreshold);
        break;
      case kClearKeyKey:
        options.clear_key = true;
        break;
      case kBleedKey:
        options.bleed_rounds = parse_extension_number("--bleed", argument, kMaxBleedRounds);
        break;
      case kDryRunKey:
        options.dry_run = true;
        break;
      case kVersionKey:
        options.show_version = true;
        break;
      default:  // -h among them: it has no effect beyond this line
        std::cout << "Got " << command_line.get_key() << " " << argument << "\n" << std::flush;
        break;
    }
  }

  // The banner has said the version; nothing else is to be done.
  if (options.show_version) return false;
  if (options.input_prefix.empty()) {
    command_line.print_help();
    return false;
  }
  if (options.clear_key && !options.use_colour_key) {
    throw CL_Error("Error, --clear-key needs a colour key to clear: give one with -t");
  }
  if (!options.sheet_path.empty() && use_frame_sheets(options)) {
    throw CL_Error("Error, --sheet=" + options.sheet_path +
                   " is for sequence mode: frame sheets (-x or -y above 1) are written each on "
                   "its own");
  }
  if (options.sheet_path.empty() && options.sheet_columns > 0) {
    throw CL_Error("Error, --sheet-columns=" + std::to_string(options.sheet_columns) +
                   " needs --sheet");
  }
  if (options.sheet_path.empty() && options.merge_duplicates) {
    throw CL_Error("Error, --merge-duplicates needs --sheet");
  }
  if (options.output_base.empty()) options.output_base = options.input_prefix;
  return true;
}

int32_t parse_number(const std::string& text) {
  // atoi itself is undefined for numbers out of range; strtoll with a
  // clamp reads the same prefix and stays defined.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t parse_colour_key(const std::string& text) {
  const int32_t red = parse_number(text);
  const std::string rest = after_comma(text);
  const int32_t green = parse_number(rest);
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
  long long value = text.empty() ? -1 : 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      value = -1;
      break;
    }
    // Digits beyond the range only make the number larger: stop counting.
    if (value <= max) value = value * 10 + (c - '0');
  }
  if (value < min || value > max) {
    throw CL_Error("Error, " + option + " must be a number from " + std::to_string(min) + " to " +
                   std::to_string(max) + ", not \"" + text + "\"");
  }
  return static_cast<int>(value);
}

bool use_frame_sheets(const Options& settings) {
  return settings.frames_x > 1 || settings.frames_y > 1;
}

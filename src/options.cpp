#include "options.h"

#include <climits>
#include <cstdlib>
#include <iostream>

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
}

// The text behind the first ',', or the text itself when it holds none, so
// that a missing component repeats the one before it.
std::string after_comma(const std::string& text) {
  const size_t comma = text.find(',');
  return comma == std::string::npos ? text : text.substr(comma + 1);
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
      default:  // -h among them: it has no effect beyond this line
        std::cout << "Got " << command_line.get_key() << " " << argument << "\n" << std::flush;
        break;
    }
  }

  if (options.input_prefix.empty()) {
    command_line.print_help();
    return false;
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

bool use_frame_sheets(const Options& settings) {
  return settings.frames_x > 1 || settings.frames_y > 1;
}

/*
 * Describes the command line's options in one constant table, where each row ties a key and a long
 * name to the kind of value expected, its limits, the help text and a function that stores the
 * parsed value in Options. option_table exposes the rows for reading, and option_name searches
 * them to turn a key back into its long spelling.
 */
#include "option_table.h"

#include "cl/assert.h"
#include "data/data_file.h"
#include "options.h"

namespace {

using G = OptionGroup;
using V = ValueKind;

// Rows are filled by position, so the order of OptionEntry's fields matters. The number after the
// value kind is the upper limit of a kRange row and 0 elsewhere. The sheet-columns row also ends
// in its lower limit, 1, and the nullptr before it fills the place where the format row names its
// list of choices. The help row has nullptr for its function, so there is nothing to call for it.
const std::vector<OptionEntry> kTable = {
    {G::kOptions, 'p', "pad", "number", V::kNumber, 0,
     "Clear pixels to be added around the border as padding",
     [](Options& o, const OptionValue& v) { o.padding = v.number; }},
    {G::kOptions, 'o', "output", "file", V::kPath, 0,
     "Sequence base name to write to, if not specified, originals will be overwritten!",
     [](Options& o, const OptionValue& v) { o.output_base = v.text; }},
    {G::kOptions, 'h', "help", "", V::kNone, 0, "This help text", nullptr},
    {G::kOptions, 'x', "framex", "number", V::kNumber, 0,
     "Horizontal frames per image.  If specified, multiple images are processed within an image.",
     [](Options& o, const OptionValue& v) { o.frames_x = v.number; }},
    {G::kOptions, 'y', "framey", "number", V::kNumber, 0,
     "Vertical frames per image.  If specified, multiple images are processed within an image.",
     [](Options& o, const OptionValue& v) { o.frames_y = v.number; }},
    {G::kOptions, 't', "transparentcolor", "file", V::kColour, 0,
     "Use any RGB color for transparency, when alpha isn't available.  example: t 255,0,255",
     [](Options& o, const OptionValue& v) {
       // Parsed before the flag is set, so if parsing raises an error, use_colour_key is left as
       // it was.
       o.colour_key = parse_colour_key(v.text);
       o.use_colour_key = true;
     }},
    {G::kExtensions, kDataKey, "data", "file", V::kFileName, 0,
     "Also write where each frame sits, as JSON for game engines",
     [](Options& o, const OptionValue& v) { o.data_path = v.text; }},
    {G::kExtensions, kFormatKey, "format", "name", V::kChoice, 0,
     "The --data layout: phaser3 (the default), json-hash or godot",
     [](Options& o, const OptionValue& v) { o.data_format = v.text; }, &data_writer_names},
    {G::kExtensions, kSheetKey, "sheet", "file", V::kPngName, 0,
     "Sequence mode: write all frames into this one PNG, not a file each",
     [](Options& o, const OptionValue& v) { o.sheet_path = v.text; }},
    {G::kExtensions, kSheetColumnsKey, "sheet-columns", "number", V::kRange, 65535,
     "Columns of the sheet, at most (1 to 65535; default: a square)",
     [](Options& o, const OptionValue& v) { o.sheet_columns = v.number; }, nullptr, 1},
    {G::kExtensions, kMergeDuplicatesKey, "merge-duplicates", "", V::kNone, 0,
     "A frame equal to an earlier one takes its cell in the sheet",
     [](Options& o, const OptionValue&) { o.merge_duplicates = true; }},
    {G::kExtensions, kAlphaKey, "alpha", "number", V::kRange, 254,
     "Pixels of this alpha or less count as transparent (0 to 254)",
     [](Options& o, const OptionValue& v) { o.alpha_threshold = v.number; }},
    {G::kExtensions, kClearKeyKey, "clear-key", "", V::kNone, 0,
     "Write pixels of the -t colour as fully transparent",
     [](Options& o, const OptionValue&) { o.clear_key = true; }},
    {G::kExtensions, kBleedKey, "bleed", "number", V::kRange, 4096,
     "Rounds of edge colour spread into transparent pixels (0 to 4096)",
     [](Options& o, const OptionValue& v) { o.bleed_rounds = v.number; }},
    {G::kExtensions, kDryRunKey, "dry-run", "", V::kNone, 0,
     "Read and check everything, show what would be written, write nothing",
     [](Options& o, const OptionValue&) { o.dry_run = true; }},
    {G::kExtensions, kVersionKey, "version", "", V::kNone, 0, "Show the version and stop",
     [](Options& o, const OptionValue&) { o.show_version = true; }},
};

}  // namespace

// The vector is built during start-up, so static initialisers in other source files must not rely
// on it being filled.
const std::vector<OptionEntry>& option_table() { return kTable; }

// Returns the first row's match, so keys need to be unique. The key 'p' gives --pad, whichever
// spelling the user typed.
std::string option_name(int key) {
  for (const OptionEntry& entry : kTable) {
    if (entry.key == key) return std::string("--") + entry.long_name;
  }
  // Reached only for a key without a row, which is a caller's mistake rather than bad input. If
  // execution continues past the assertion, the caller gets an empty string.
  cl_assert(false && "no option has this key");
  return std::string();
}

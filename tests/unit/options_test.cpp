// parse_options against the program's own table: what each option sets,
// the lines it prints, and the number and colour rules behind it.
#include "options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cl/error.h"
#include "option_table.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Every expected output in these tests starts from this text. Being a std::string, it lets a case
// append what should follow with a plain +.
const std::string kBanner = "Trellisan V2.5 by Quillane\n";

// The record the last parse filled.
Options options;

// Runs parse_options on a fresh record; returns its result and the text it
// printed.
bool parse(std::vector<std::string> args, std::string* printed = nullptr) {
  // The record outlives the call, so without this reset a value set by an earlier parse could pass
  // for one set by this parse.
  options = Options();
  // The first element stands in for the program name, which is why the usage line is expected to
  // read "Usage: prog".
  std::vector<const char*> argv{"prog"};
  // The loop variable must be a reference: argv keeps pointers into the strings of args, and
  // pointers into a loop copy would dangle after each step.
  for (const std::string& a : args) argv.push_back(a.c_str());
  CaptureStdout();
  bool result = false;
  try {
    result = parse_options(static_cast<int>(argv.size()), argv.data(), options);
  } catch (...) {
    // The capture has to end on this path too, since googletest allows one stdout capturer at a
    // time and the next parse would start a second. Filling printed before the rethrow lets a
    // caller check what came out ahead of the error.
    const std::string out = GetCapturedStdout();
    if (printed) *printed = out;
    throw;
  }
  const std::string out = GetCapturedStdout();
  if (printed) *printed = out;
  return result;
}

TEST(ParseOptions, AppliesEachOptionToItsField) {
  // Without an output option the output base falls back to the input prefix, and of two input
  // arguments the later one counts: "first", "second" gives "second" for both fields. In "-hp 2"
  // the h takes no value, so p can share its dash and take the next argument.
  const struct {
    std::vector<std::string> args;
    std::string input_prefix, output_base;
    int32_t padding, frames_x, frames_y;
  } cases[] = {
      {{"Birds*"}, "Birds*", "Birds*", 0, 1, 1},
      {{"Birds*", "-o", "CroppedBirds", "-p", "2"}, "Birds*", "CroppedBirds", 2, 1, 1},
      {{"-o", "out", "in"}, "in", "out", 0, 1, 1},
      {{"first", "second"}, "second", "second", 0, 1, 1},
      {{"in", "--pad=7"}, "in", "in", 7, 1, 1},
      {{"in", "--pad="}, "in", "in", 0, 1, 1},
      {{"in", "--output=o", "--framex", "4", "--framey=3"}, "in", "o", 0, 4, 3},
      {{"in", "-y", "2"}, "in", "in", 0, 1, 2},
      {{"in", "-x", "5", "-x", "3"}, "in", "in", 0, 3, 1},  // the last one wins
      {{"in", "-hp", "2"}, "in", "in", 2, 1, 1},
      {{"--", "-x"}, "-x", "-x", 0, 1, 1},
      // Numbers by atoi rules, unchecked.
      {{"in", "-p", " 12abc"}, "in", "in", 12, 1, 1},
      {{"in", "-p", "abc"}, "in", "in", 0, 1, 1},
      {{"in", "-p", "+4"}, "in", "in", 4, 1, 1},
      {{"in", "-p", "-3", "-x", "0", "-y", "-1"}, "in", "in", -3, 0, -1},
      {{"in", "-p", "99999999999"}, "in", "in", INT32_MAX, 1, 1},
      {{"in", "-p", "-99999999999"}, "in", "in", INT32_MIN, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_TRUE(parse(c.args));
    EXPECT_EQ(options.input_prefix, c.input_prefix);
    EXPECT_EQ(options.output_base, c.output_base);
    EXPECT_EQ(options.padding, c.padding);
    EXPECT_EQ(options.frames_x, c.frames_x);
    EXPECT_EQ(options.frames_y, c.frames_y);
    // No case passes a colour, so the flag has to keep its default whatever else was set.
    EXPECT_FALSE(options.use_colour_key);
  }
}

TEST(ParseOptions, ColourKeyOptionSetsTheKeyAndItsFlag) {
  EXPECT_TRUE(parse({"sheet.bmp", "-t", "255,0,255"}));
  EXPECT_TRUE(options.use_colour_key);
  // The key is laid out as alpha, red, green, blue from the top byte down, with alpha set to FF:
  // 255,0,255 becomes FF FF 00 FF.
  EXPECT_EQ(options.colour_key, 0xFFFF00FFu);

  // An argument that looks like an option is still the colour text.
  EXPECT_TRUE(parse({"sheet.bmp", "--transparentcolor", "-1"}));
  EXPECT_TRUE(options.use_colour_key);
  // The single number -1 serves for all three components, and its set bits fill the whole word.
  EXPECT_EQ(options.colour_key, 0xFFFFFFFFu);
}

TEST(ParseOptions, PrintsTheBannerFirstAndAGotLinePerHelpOption) {
  std::string printed;
  EXPECT_TRUE(parse({"in", "-h", "--help=yes"}, &printed));
  // Both spellings report the same key, 104, the character code of h. With an input prefix given,
  // asking for help does not end the run, so parse still returns true.
  EXPECT_EQ(printed, kBanner + "Got 104 \nGot 104 \n");

  EXPECT_TRUE(parse({"in"}, &printed));
  EXPECT_EQ(printed, kBanner);
}

TEST(ParseOptions, WithoutAnInputPrefixAppliesTheOptionsThenPrintsTheHelp) {
  // Keep the "-p 3 -o out" case last: the checks after the loop read the record that the final
  // parse left behind.
  const struct {
    std::vector<std::string> args;
    std::string before_help;
  } cases[] = {
      {{}, kBanner},
      {{"-h"}, kBanner + "Got 104 \n"},
      {{"-p", "3", "-o", "out"}, kBanner},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string printed;
    EXPECT_FALSE(parse(c.args, &printed));
    const std::string usage = "Usage: prog [Input file left-based substring]";
    // Only the beginning is compared, up to the end of the usage text, so nothing may come between
    // the banner and the usage while the rest of the help stays free to change.
    EXPECT_EQ(printed.substr(0, c.before_help.size() + usage.size()), c.before_help + usage);
    EXPECT_NE(printed.find("  -t, --transparentcolor=file Use any RGB color"), std::string::npos);
  }
  // The options were applied all the same; the output base stays empty.
  EXPECT_EQ(options.padding, 3);
  EXPECT_EQ(options.output_base, "out");
  // With neither an output option nor an input prefix there is nothing to fall back on. The false
  // result is expected here and left unchecked.
  parse({"-p", "3"});
  EXPECT_EQ(options.output_base, "");
}

TEST(ParseOptions, AParseErrorAppliesNothingAndPrintsOnlyTheBanner) {
  // The faulty argument stands after valid ones, so an option applied while parsing was still
  // under way would show in the record. The "-p2" case also pins that a value attached to a short
  // option is not taken as its argument.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"in", "-h", "-q"}, "invalid option -- q"},
      {{"in", "-p", "2", "-p2"}, "option requires an argument -- p"},
      {{"in", "-p"}, "option requires an argument -- p"},
      {{"in", "--pad"}, "option '--pad' requires an argument"},
      {{"in", "--colour=red"}, "unrecognized option '--colour=red'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string printed;
    try {
      parse(c.args, &printed);
      ADD_FAILURE() << "no error";
    } catch (const CL_Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    EXPECT_EQ(printed, kBanner);  // no "Got" line for the -h before the fault
    EXPECT_EQ(options.input_prefix, "");
    // This matters for the case with "-p 2" ahead of the fault: the 2 must not have reached the
    // record.
    EXPECT_EQ(options.padding, 0);
  }
}

TEST(ParseOptions, AppliesTheExtensionsToTheirFields) {
  EXPECT_TRUE(parse({"in", "--data=out/d.json", "--alpha", "10", "-t", "255,0,255",
                     "--clear-key=yes", "--bleed=4096", "--dry-run"}));
  EXPECT_EQ(options.data_path, "out/d.json");
  EXPECT_EQ(options.alpha_threshold, 10);
  EXPECT_TRUE(options.clear_key);
  EXPECT_EQ(options.bleed_rounds, 4096);
  EXPECT_TRUE(options.dry_run);
  EXPECT_FALSE(options.show_version);

  // Without them, the defaults change nothing.
  EXPECT_TRUE(parse({"in"}));
  EXPECT_EQ(options.data_path, "");
  EXPECT_EQ(options.alpha_threshold, 0);
  EXPECT_FALSE(options.clear_key);
  EXPECT_EQ(options.bleed_rounds, 0);
  EXPECT_FALSE(options.dry_run);

  // --version ends the run once everything is applied, the help unprinted.
  std::string printed;
  EXPECT_FALSE(parse({"-h", "--version", "--pad=3"}, &printed));
  // No input prefix is given, which by itself would print the help; comparing the whole text shows
  // that --version suppresses it.
  EXPECT_EQ(printed, kBanner + "Got 104 \n");
  EXPECT_TRUE(options.show_version);
  EXPECT_EQ(options.padding, 3);
}

// What the parser, the help and the completions take for granted of every
// entry, so that a new row cannot break them quietly.
TEST(OptionTable, EveryEntryIsOneOptionOfItsKind) {
  std::set<int> keys;
  std::set<std::string> names;
  // Once set, this stays set, so an ordinary option listed after an extension fails the group
  // check below.
  bool extensions = false;
  for (const OptionEntry& entry : option_table()) {
    SCOPED_TRACE(entry.long_name);
    EXPECT_TRUE(keys.insert(entry.key).second) << "key used twice";
    EXPECT_TRUE(names.insert(entry.long_name).second) << "long name used twice";
    // Comparing two truth values checks both directions: an entry without a value must not name
    // one, and an entry with a value must.
    EXPECT_EQ(entry.kind == ValueKind::kNone, std::string(entry.value_name).empty());
    EXPECT_EQ(entry.kind == ValueKind::kRange, entry.max > 0);
    EXPECT_NE(std::string(entry.help), "");
    // The extensions come after the table above, with long names only.
    if (entry.group == OptionGroup::kExtensions) extensions = true;
    EXPECT_EQ(entry.group, extensions ? OptionGroup::kExtensions : OptionGroup::kOptions);
    if (extensions) {
      // Keys above 255 lie outside the range of single-byte characters, so they cannot clash with
      // a short option's letter.
      EXPECT_GT(entry.key, 255);
    }
    EXPECT_EQ(option_name(entry.key), std::string("--") + entry.long_name);
  }
}

TEST(ParseExtensionNumber, TakesDecimalDigitsInRangeAndNothingElse) {
  // Accepted numbers start at 0, so -1 is free to mark a refusal. Leading zeros are plain digits,
  // hence "007" gives 7, while the twenty nines exceed even 64 bits and must be refused, not
  // wrapped into range.
  const struct {
    const char* text;
    int max;
    int expected;  // -1: refused
  } cases[] = {
      {"0", 254, 0},        {"254", 254, 254}, {"007", 254, 7},
      {"4096", 4096, 4096}, {"255", 254, -1},  {"4097", 4096, -1},
      {"", 254, -1},        {"-1", 254, -1},   {"+1", 254, -1},
      {" 1", 254, -1},      {"1 ", 254, -1},   {"1.5", 254, -1},
      {"0x10", 254, -1},    {"abc", 254, -1},  {"99999999999999999999", 4096, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.expected >= 0) {
      EXPECT_EQ(parse_extension_number("--opt", c.text, c.max), c.expected);
      continue;
    }
    try {
      parse_extension_number("--opt", c.text, c.max);
      ADD_FAILURE() << "no error";
    } catch (const CL_Error& e) {
      // The message quotes the text as it was given, so an empty value shows up as "" and a stray
      // space stays visible.
      EXPECT_EQ(e.message(), "Error, --opt must be a number from 0 to " + std::to_string(c.max) +
                                 ", not \"" + c.text + "\"");
    }
  }
}

TEST(ParseColourKey, CombinesCommaSeparatedComponentsByAtoiRules) {
  // Red is shifted by 16 bits, green by 8, and nothing is masked to a byte. So in "0,256,0" the
  // 256 shifted by 8 is 0x10000, which lands in red as 01, and in "-1,0,0" the sign bits fill
  // everything from red upwards. Text without a number counts as 0.
  const struct {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"255,0,255", 0xFFFF00FF},
      {"1,2,3", 0xFF010203},
      {" 16, 32,48", 0xFF102030},  // atoi skips leading white space
      {"255", 0xFFFFFFFF},         // a missing component repeats the last one
      {"255,0", 0xFFFF0000},
      {"1,2,3,4", 0xFF010203},  // text behind the third number is ignored
      {"", 0xFF000000},
      {"red,green,blue", 0xFF000000},
      {"0,256,0", 0xFF010000},  // an oversized component spills upwards
      {"0,0,256", 0xFF000100},
      {"256,0,0", 0xFF000000},  // into the alpha byte, which is set anyway
      {"0,0,-1", 0xFFFFFFFF},
      {"-1,0,0", 0xFFFF0000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_colour_key(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(UseFrameSheets, ChoosesFrameSheetModeWhenEitherCountExceedsOne) {
  // Each count is tested by itself, not their product: 5 x -3 and 0 x 2 choose sheets although
  // their products are not above one, and INT32_MAX shows that a large count does no harm.
  const struct {
    int32_t frames_x, frames_y;
    bool sheets;
  } cases[] = {
      {1, 1, false}, {0, 1, false}, {-3, 1, false}, {1, 0, false}, {-1, -1, false},
      {2, 1, true},  {1, 2, true},  {5, -3, true},  {0, 2, true},  {INT32_MAX, 1, true},
  };
  for (const auto& c : cases) {
    Options settings;
    settings.frames_x = c.frames_x;
    settings.frames_y = c.frames_y;
    EXPECT_EQ(use_frame_sheets(settings), c.sheets) << c.frames_x << " x " << c.frames_y;
  }
}

}  // namespace

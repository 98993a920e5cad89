// The command-line parser: its parse rules, its four error messages, and
// the layout of the help it prints.
#include "cl/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cl/error.h"
#include "support/regex.h"

namespace {

constexpr int kRest = CL_CommandLine::REST_ARG;

// A table with each kind of option: with and without an argument, with and
// without a long name, and one whose key is no letter.
CL_CommandLine make_parser() {
  CL_CommandLine parser;
  parser.add_usage("[input]");
  parser.add_doc("Does things.");
  parser.add_group("Options:");
  parser.add_option('a', "all", "", "Everything");
  parser.add_option('p', "pad", "number", "Padding");
  parser.add_option('n', "", "count", "Count");
  parser.add_option(300, "wide", "", "No letter");
  parser.add_option(301, "size", "number", "No letter, a value");
  return parser;
}

using Pairs = std::vector<std::pair<int, std::string>>;

Pairs parse(CL_CommandLine& parser, std::vector<std::string> args) {
  std::vector<const char*> argv{"prog"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  parser.parse(static_cast<int>(argv.size()), argv.data());
  Pairs pairs;
  while (parser.next()) pairs.emplace_back(parser.get_key(), parser.get_argument());
  return pairs;
}

TEST(CommandLineParse, SplitsArgumentsByTheRules) {
  const struct {
    std::vector<std::string> args;
    Pairs expected;
  } cases[] = {
      {{}, {}},
      {{"in", "-a", "out"}, {{kRest, "in"}, {'a', ""}, {kRest, "out"}}},
      {{"-"}, {{kRest, "-"}}},
      {{""}, {{kRest, ""}}},
      // "--" ends option parsing: everything behind it is positional.
      {{"-a", "--", "-a", "--pad", "--"},
       {{'a', ""}, {kRest, "-a"}, {kRest, "--pad"}, {kRest, "--"}}},
      // Long options: "=value", the next argument, or nothing.
      {{"--pad=7"}, {{'p', "7"}}},
      {{"--pad="}, {{'p', ""}}},
      {{"--pad=a=b"}, {{'p', "a=b"}}},
      {{"--pad", "-a"}, {{'p', "-a"}}},
      {{"--all=yes"}, {{'a', ""}}},
      {{"--wide"}, {{300, ""}}},
      {{"--size=3", "--size", "-a"}, {{301, "3"}, {301, "-a"}}},
      // Short clusters: an option with an argument ends the cluster and
      // takes the next argument whole, whatever it begins with.
      {{"-aa"}, {{'a', ""}, {'a', ""}}},
      {{"-ap", "2"}, {{'a', ""}, {'p', "2"}}},
      {{"-p", "-a"}, {{'p', "-a"}}},
      {{"-n", "--"}, {{'n', "--"}}},
      {{"-p", "1", "-p", "2"}, {{'p', "1"}, {'p', "2"}}},
  };
  for (const auto& c : cases) {
    CL_CommandLine parser = make_parser();
    EXPECT_EQ(parse(parser, c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLineParse, RaisesTheFirstFaultWithItsMessage) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-q"}, "invalid option -- q"},
      {{"-aq", "-z"}, "invalid option -- q"},
      {{"-\xE9"}, "invalid option -- \xE9"},  // a high byte is no entry key
      {{"-p2"}, "option requires an argument -- p"},
      {{"-p"}, "option requires an argument -- p"},
      {{"-pa", "x"}, "option requires an argument -- p"},
      {{"in", "-ap"}, "option requires an argument -- p"},
      {{"--pad"}, "option '--pad' requires an argument"},
      {{"--colour"}, "unrecognized option '--colour'"},
      {{"--colour=red"}, "unrecognized option '--colour=red'"},
      {{"--Pad=1"}, "unrecognized option '--Pad=1'"},  // letter case counts
      {{"--pa"}, "unrecognized option '--pa'"},        // no abbreviations
      {{"--=1"}, "unrecognized option '--=1'"},        // an empty name names nothing
      {{"--p"}, "unrecognized option '--p'"},
  };
  for (const auto& c : cases) {
    CL_CommandLine parser = make_parser();
    try {
      parse(parser, c.args);
      ADD_FAILURE() << "no error for " << ::testing::PrintToString(c.args);
    } catch (const CL_Error& e) {
      EXPECT_EQ(e.message(), c.message) << ::testing::PrintToString(c.args);
    }
  }
}

TEST(CommandLineParse, AFaultKeepsNothingOfTheArgumentsBeforeIt) {
  CL_CommandLine parser = make_parser();
  const char* argv[] = {"prog", "in", "-a", "-q"};
  EXPECT_THROW(parser.parse(4, argv), CL_Error);
  EXPECT_FALSE(parser.next());
}

TEST(CommandLineParse, ReadingAPairBeforeTheFirstStepIsAnAssertion) {
  CL_CommandLine parser = make_parser();
  const char* argv[] = {"prog", "in"};
  parser.parse(2, argv);
  // The assertion line goes to standard output; point that at standard
  // error, where the death test looks.
  EXPECT_DEATH(
      {
        dup2(2, 1);
        parser.get_key();
      },
      "\nClanLib Assert: .*command_line\\.cpp, line " RE_DIGITS
      ": 'current_ > 0 && current_ <= "
      "parsed_\\.size\\(\\)' failed\\.\n");
}

TEST(CommandLineHelp, LaysOutEveryShownEntryInTableOrder) {
  CL_CommandLine parser = make_parser();
  parser.add_usage("--other");
  parser.add_doc("\nTrailing doc.");
  parser.add_option('l', "a-very-long-option-name", "value", "Not cut");
  parse(parser, {});

  std::ostringstream out;
  parser.print_help(out);
  EXPECT_EQ(out.str(),
            "Usage: prog [input]\n"
            "\n"
            "Does things.\n"
            "\n"
            "Options:\n"
            "  -a, --all          Everything\n"
            "  -p, --pad=number   Padding\n"
            "  -n count           Count\n"
            "  --wide             No letter\n"
            "  --size=number      No letter, a value\n"
            "or:    prog --other\n"
            "\n"
            "\n"
            "Trailing doc.\n"
            "  -l, --a-very-long-option-name=value Not cut\n"
            "\n");
}

TEST(CommandLineHelp, ADocThatOpensTheTableHasNoLineBeforeIt) {
  CL_CommandLine parser;
  parser.add_doc("First.");
  parser.add_group("Second:");
  std::ostringstream out;
  parser.print_help(out);
  EXPECT_EQ(out.str(), "First.\n\nSecond:\n\n");
}

}  // namespace

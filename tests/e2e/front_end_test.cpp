// The program as the user meets it: the help, the parse errors and the
// failure report, with whole standard output and exit status compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run.h"

namespace {

// The expected help text, to be changed together with the program's, since the test compares it
// byte for byte. Only the usage line takes the program's name; the examples say "trellisan.exe"
// whatever the binary is called.
std::string help(const std::string& program) {
  // The adjacent literals are joined into one by the compiler, so the ends of source lines mean
  // nothing: a line of the help ends only where a "\n" stands, and some help lines run over two
  // literals.
  return "Usage: " + program +
         " [Input file left-based substring] [Optional addition parms]\n"
         "\n"
         "Crops a sequence of images to the combined smallest enclosing rect.\n"
         "\n"
         "\n"
         "Input with alpha information should be used, such as .tga or .png.  Output will always "
         "be .png.\n"
         "\n"
         "\n"
         "Example 1:  trellisan.exe Birds* -o CroppedBirds -p 2\n"
         "\n"
         "\n"
         "Example 2:  trellisan.exe image_with_pink_colorkey_five_frames.bmp -x 5 -t 255,0,255\n"
         "\n"
         "Options:\n"
         "  -p, --pad=number   Clear pixels to be added around the border as padding\n"
         "  -o, --output=file  Sequence base name to write to, if not specified, originals will be "
         "overwritten!\n"
         "  -h, --help         This help text\n"
         "  -x, --framex=number Horizontal frames per image.  If specified, multiple images are "
         "processed within an image.\n"
         "  -y, --framey=number Vertical frames per image.  If specified, multiple images are "
         "processed within an image.\n"
         "  -t, --transparentcolor=file Use any RGB color for transparency, when alpha isn't "
         "available.  example: t 255,0,255\n"
         "\n"
         "Extensions:\n"
         "  --data=file        Also write where each frame sits, as JSON for game engines\n"
         "  --format=name      The --data layout: phaser3 (the default), json-hash or godot\n"
         "  --sheet=file       Sequence mode: write all frames into this one PNG, not a file each\n"
         "  --sheet-columns=number Columns of the sheet, at most (1 to 65535; default: a square)\n"
         "  --merge-duplicates A frame equal to an earlier one takes its cell in the sheet\n"
         "  --alpha=number     Pixels of this alpha or less count as transparent (0 to 254)\n"
         "  --clear-key        Write pixels of the -t colour as fully transparent\n"
         "  --bleed=number     Rounds of edge colour spread into transparent pixels (0 to 4096)\n"
         "  --dry-run          Read and check everything, show what would be written, write "
         "nothing\n"
         "  --version          Show the version and stop\n"
         "\n";
}

// What counts is the missing prefix, not -h: no arguments at all give the same help and status 0,
// and the options in the last row do not stand in for an input.
TEST(FrontEnd, WithoutAnInputPrefixPrintsTheHelpAndSucceeds) {
  const struct {
    std::vector<std::string> args;
    // What is printed between the banner and the help: the "Got" line in the rows that hold -h or
    // --help, nothing otherwise.
    std::string before_help;
  } cases[] = {
      {{}, ""},
      {{"-h"}, "Got 104 \n"},
      {{"-p", "2", "--help=yes", "-o", "out"}, "Got 104 \n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const RunResult run = run_trellisan(dir.path(), c.args);
    EXPECT_EQ(run.out, kBanner + c.before_help + help(program_name()))
        << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(dir.list().empty());
  }
}

// The rows also fix the order of the steps. "-hq" prints no "Got" line, because the whole line is
// parsed before an option is applied; "-h --bleed -1" prints it, because values are checked one by
// one as they are applied. "Birds -h" goes on to look for inputs, so -h does not end a run that
// has a prefix, and "--version --alpha=x" fails, so --version does not excuse a bad value.
TEST(FrontEnd, AFailureIsReportedWithAPauseAndStatusOne) {
  const std::string not_found = "Can't find any input files using the dir and search substring of ";
  const struct {
    std::vector<std::string> args;
    // Output that comes after the banner and before the failure report.
    std::string before_report;
    // The text without "Exception caught : ", which the comparison adds. A backslash in the prefix
    // is shown as a slash.
    std::string message;
  } cases[] = {
      {{"Nothing*"}, "", not_found + "Nothing*"},
      {{"images\\Birds"}, "", not_found + "images/Birds"},
      {{"Birds", "-y", "2"}, "", not_found + "Birds"},  // frame-sheet mode finds nothing alike
      {{"Birds", "-h"}, "Got 104 \n", not_found + "Birds"},
      {{"-q"}, "", "invalid option -- q"},
      {{"Birds", "-hq"}, "", "invalid option -- q"},
      {{"Birds", "-p2"}, "", "option requires an argument -- p"},
      {{"Birds", "-p"}, "", "option requires an argument -- p"},
      {{"Birds", "--pad"}, "", "option '--pad' requires an argument"},
      {{"Birds", "--colour=red"}, "", "unrecognized option '--colour=red'"},
      // The extensions' values are checked as they are applied, before any
      // file is looked at; --clear-key wants a key once all are applied.
      {{"Birds", "--alpha=255"}, "", "Error, --alpha must be a number from 0 to 254, not \"255\""},
      {{"Birds", "-h", "--bleed", "-1"},
       "Got 104 \n",
       "Error, --bleed must be a number from 0 to 4096, not \"-1\""},
      {{"Birds", "--data="}, "", "Error, --data needs a file name, not \"\""},
      {{"Birds", "--clear-key"},
       "",
       "Error, --clear-key needs a colour key to clear: give one with -t"},
      {{"Birds", "--data"}, "", "option '--data' requires an argument"},
      {{"Birds", "--version", "--alpha=x"},
       "",
       "Error, --alpha must be a number from 0 to 254, not \"x\""},
  };
  for (const auto& c : cases) {
    // The pause returns at the end of input, and also after one typed line.
    for (const char* input : {"", "\n"}) {
      TempDir dir;
      const RunResult run = run_trellisan(dir.path(), c.args, input);
      // The whole output is compared, so a help text or a progress line that slipped in before the
      // report would fail the row.
      EXPECT_EQ(run.out, kBanner + c.before_report + "Exception caught : " + c.message + "\n" +
                             kReturnPrompt)
          << ::testing::PrintToString(c.args) << " with input " << ::testing::PrintToString(input);
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(dir.list().empty());
    }
  }
}

// The rows hold valid values only: a bad one still ends the run with a failure, as the last row of
// the test above shows.
TEST(FrontEnd, VersionEndsTheRunAfterTheBannerWhateverElseTheLineHolds) {
  const struct {
    std::vector<std::string> args;
    std::string after_banner;
  } cases[] = {
      {{"--version"}, ""},
      {{"--version=yes"}, ""},
      // The options are applied, "Got" lines and all; then nothing happens:
      // no help, no input is looked for, and --clear-key wants no key.
      {{"-h", "--version", "Birds", "-x", "4", "--clear-key", "--data=d.json"}, "Got 104 \n"},
      {{"Birds", "--dry-run", "--version", "-o", "out/"}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Matches the prefix "Birds" but is no image. A run that went on to its inputs would find it
    // and fail to load it, so status 0 and the bare banner show that it was never tried.
    dir.write("Birds1.png", {'n', 'o'});
    const RunResult run = run_trellisan(dir.path(), c.args);
    EXPECT_EQ(run.out, kBanner + c.after_banner) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"Birds1.png"});
  }
}

TEST(FrontEnd, DirectoriesMatchingThePrefixAreNotInputs) {
  // One directory serves all the rows, as a run that finds no input leaves it as it was.
  TempDir dir;
  dir.make_dir("Birds");
  dir.make_dir("images");
  dir.make_dir("images/Birds1");
  const struct {
    const char* prefix;
    // The prefix as the message gives it, with slashes for backslashes.
    const char* shown;
  } cases[] = {
      {"Birds", "Birds"},
      {"images/", "images/"},  // pattern "*": only ".", ".." and a directory match
      {"images\\Bird", "images/Bird"},
  };
  for (const auto& c : cases) {
    const RunResult run = run_trellisan(dir.path(), {c.prefix});
    EXPECT_EQ(run.out, std::string(kBanner) +
                           "Exception caught : Can't find any input files using the dir and "
                           "search substring of " +
                           c.shown + "\n" + kReturnPrompt)
        << c.prefix;
    // Without the check for directories, these runs would have gone on with "Birds" or
    // "images/Birds1" as an image, and the message above would be another one.
    EXPECT_EQ(run.status, 1);
  }
}

// Only the start and the end of the output are fixed; the text of the loading error between them
// is left open.
TEST(FrontEnd, LoggedProgressReachesTheConsoleBeforeALaterFailure) {
  // Files that are not images are still inputs; the failure to load the
  // first one follows the count line.
  TempDir dir;
  dir.write("Birds1.txt", {'n', 'o'});
  dir.write("Birds2.txt", {'n', 'o'});
  const RunResult run = run_trellisan(dir.path(), {"Birds"});
  const std::string head = std::string(kBanner) + "Found 2 images to process.\n";
  // On an output shorter than head, substr returns what there is, and the comparison fails without
  // an exception.
  EXPECT_EQ(run.out.substr(0, head.size()), head);
  EXPECT_NE(run.out.find("Exception caught : "), std::string::npos);
  const std::string tail = kReturnPrompt;
  // Must stop the test: the sizes are unsigned, so with a shorter output the subtraction below
  // would wrap to a huge position and substr would throw.
  ASSERT_GE(run.out.size(), tail.size());
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  EXPECT_EQ(run.status, 1);
  // The run had no -o and would have written in place, so the unchanged listing shows that the
  // failed load left no new file beside the inputs.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"Birds1.txt", "Birds2.txt"}));
}

}  // namespace

// The output naming rule of sequence mode: output directory, the file-name
// part of the output base, then the input name less the prefix's length and
// its last four characters, then ".png".
#include <string>

#include <gtest/gtest.h>

#include "cl/error.h"
#include "inputs.h"
#include "output_paths.h"
#include "sequence.h"
#include "single.h"

namespace {

struct NameCase {
  const char* input_prefix;
  const char* output_base;
  const char* file_name;
  const char* expected;
};

class OutputPathTest : public testing::TestWithParam<NameCase> {};

TEST_P(OutputPathTest, BuildsThePath) {
  const NameCase& c = GetParam();
  const InputSet inputs(c.input_prefix, c.output_base);
  EXPECT_EQ(sequence_output_path(inputs, c.file_name), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputPathTest,
    testing::Values(
        // The prefix counts as typed, wildcards included, and exactly four
        // characters go, whatever they are.
        NameCase{"Birds", "CroppedBirds", "Birds0001.tga", "CroppedBirds0001.png"},
        NameCase{"Birds*", "CroppedBirds", "Birds0001.png", "CroppedBirds001.png"},
        NameCase{"Birds", "CroppedBirds", "Birds0002.TGA", "CroppedBirds0002.png"},
        NameCase{"Birds", "CroppedBirds", "Birds0003.jpeg", "CroppedBirds0003..png"},
        NameCase{"Birds", "CroppedBirds", "Birds.png", "CroppedBirds.png"},
        // A tail shorter than four characters keeps all of them.
        NameCase{"Birds", "CroppedBirds", "Birds.x", "CroppedBirds.x.png"},
        NameCase{"Birds", "CroppedBirds", "Birds", "CroppedBirds.png"},
        // Directories: the input's never shows, the output's always leads.
        NameCase{"frames/Birds", "CroppedBirds", "Birds0001.png", "CroppedBirds0001.png"},
        NameCase{"Birds", "out/", "Birds0001.png", "out/0001.png"},
        NameCase{"Birds", "out\\Cropped", "Birds0001.png", "out/Cropped0001.png"},
        NameCase{"frames/", "out/", "Birds0001.png", "out/Birds0001.png"},
        // Without -o the output base is the input prefix: PNG inputs are
        // replaced by their own outputs.
        NameCase{"in/Birds", "in/Birds", "Birds0001.png", "in/Birds0001.png"}));

TEST(OutputPathTest, NameShorterThanPrefixIsAnErrorNamingTheFile) {
  // "B*?" can match "Bx", one character less than it counts.
  const InputSet inputs("frames/B*?", "Cropped");
  try {
    sequence_output_path(inputs, "Bx");
    FAIL() << "expected CL_Error";
  } catch (const CL_Error& e) {
    EXPECT_NE(e.message().find("frames/Bx"), std::string::npos) << e.message();
  }
  EXPECT_EQ(sequence_output_path(inputs, "Bxy"), "Cropped.png");
}

TEST(SheetOutputPath, KeepsTheNameAndTurnsBitmapsIntoPng) {
  const InputSet inputs("sheets/S", "out/ignored");
  EXPECT_EQ(sheet_output_path(inputs, "S1.bmp").name, "out/S1.png");
  EXPECT_TRUE(sheet_output_path(inputs, "S1.bmp").renamed);
  EXPECT_EQ(sheet_output_path(inputs, "S1.jpg").name, "out/S1.jpg");
  EXPECT_FALSE(sheet_output_path(inputs, "S1.jpg").renamed);
  // Output types are matched exactly: this one cannot be written later.
  EXPECT_EQ(sheet_output_path(inputs, "S1.BMP").name, "out/S1.BMP");
}

std::string clash(const InputSet& inputs, const std::vector<std::string>& outputs) {
  try {
    check_output_paths(inputs, outputs);
  } catch (const CL_Error& e) {
    return e.message();
  }
  return "";
}

TEST(CheckOutputPaths, AnOutputMayReplaceOnlyItsOwnInput) {
  InputSet inputs("in/B", "in/B");
  inputs.file_names = {"B1.png", "B2.png", "B2.tga", "B3.png"};
  EXPECT_EQ(clash(inputs, {"in/B1.png", "in/B2.png", "x/B2.png", "in/B3.png"}), "");
  EXPECT_EQ(clash(inputs, {"in/B1.png", "in/B2.png", "in/B2.png", "in/B3.png"}),
            "Error, in/B2.png and in/B2.tga would both be written to in/B2.png");
  // The first pair in list order is the one named.
  EXPECT_EQ(clash(inputs, {"o.png", "p.png", "o.png", "p.png"}),
            "Error, in/B1.png and in/B2.tga would both be written to o.png");
  EXPECT_EQ(clash(inputs, {"in/B2.png", "o2.png", "o3.png", "o4.png"}),
            "Error, the output of in/B1.png would replace another input, in/B2.png");
  // A later output over an input already used is refused just the same.
  EXPECT_EQ(clash(inputs, {"o1.png", "o2.png", "o3.png", "in/B1.png"}),
            "Error, the output of in/B3.png would replace another input, in/B1.png");
}

}  // namespace

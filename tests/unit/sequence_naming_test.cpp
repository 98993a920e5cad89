// The output naming rule of sequence mode: output directory, the file-name
// part of the output base, then the input name less the prefix's length and
// its last four characters, then ".png".
#include <string>

#include <gtest/gtest.h>

#include "cl/error.h"
#include "inputs.h"
#include "sequence.h"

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

}  // namespace

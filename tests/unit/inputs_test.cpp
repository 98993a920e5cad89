// Input discovery: the paths a mode object starts from, and the listing of
// its input files.
#include "inputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cl/directory_scanner.h"
#include "cl/error.h"
#include "cl/log.h"
#include "support/run.h"

namespace {

// Backslashes become slashes first, and the directory is then everything up to and including the
// last slash. "a\\b/c\\Birds" becomes "a/b/c/Birds" with the directory "a/b/c/". Without a slash
// the directory is empty, and a name ending in one is all directory.
TEST(InputSet, NormalisesSeparatorsAndSplitsOffTheDirectories) {
  const struct {
    const char* input_prefix;
    const char* output_base;
    const char* want_prefix;
    const char* want_base;
    const char* want_input_dir;
    const char* want_output_dir;
  } cases[] = {
      {"Birds*", "Birds*", "Birds*", "Birds*", "", ""},
      {"images\\Birds", "out\\Cropped", "images/Birds", "out/Cropped", "images/", "out/"},
      {"a\\b/c\\Birds", "Cropped", "a/b/c/Birds", "Cropped", "a/b/c/", ""},
      {"frames/", "frames/", "frames/", "frames/", "frames/", "frames/"},
      {"/abs/path/x", "rel/y", "/abs/path/x", "rel/y", "/abs/path/", "rel/"},
      {"\\\\server\\share\\x", "", "//server/share/x", "", "//server/share/", ""},
  };
  for (const auto& c : cases) {
    const InputSet inputs(c.input_prefix, c.output_base);
    EXPECT_EQ(inputs.input_prefix, c.want_prefix);
    EXPECT_EQ(inputs.output_base, c.want_base);
    EXPECT_EQ(inputs.input_dir, c.want_input_dir);
    EXPECT_EQ(inputs.output_dir, c.want_output_dir);
    // Constructing only splits the names. The list stays empty until scan_inputs() is called.
    EXPECT_TRUE(inputs.file_names.empty());
  }
}

// Records what is logged while it is alive.
struct LogRecorder {
  // The callback holds a pointer to this object, so a recorder must stay where it was made and not
  // be copied.
  LogRecorder()
      : slot(CL_Log::sig_log().connect(
            [this](const std::string& channel, int level, const std::string& text) {
              // Channel, level and text are joined into one string, so a test can compare a whole
              // message at once.
              lines.push_back(channel + "|" + std::to_string(level) + "|" + text);
            })) {}
  // Declared before the slot on purpose: members are destroyed in reverse order, so the connection
  // goes while the vector it writes to still exists.
  std::vector<std::string> lines;
  CL_Slot_v3 slot;
};

// A directory holding files that a prefix "Birds" must and must not find.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Near misses for the prefix: another case, a leading dot, "Birds" in the middle of a name.
    // "[ab]x" and "ax" form a pair: a pattern with active brackets would find the second, plain
    // text finds the first.
    for (const char* name : {"Birds2.png", "Birds10.png", "Birds1.png", "Birds_a", ".Birds",
                             "birds3.png", "MyBirds.png", "[ab]x", "ax", ".hidden"}) {
      dir.write(name, {1, 2, 3});
    }
    // Matches the prefix but is a directory, so it must never be listed.
    dir.make_dir("BirdsDir");
    dir.make_dir("sub");
    // Must appear only when "sub" is named in the prefix, as a scan does not descend.
    dir.write("sub/Birds9.png", {1});
  }

  // Each call starts from a fresh InputSet, so no names carry over. An error from scan_inputs()
  // passes through to the test.
  std::vector<std::string> scan(const std::string& input_prefix) {
    InputSet inputs(input_prefix, "out");
    inputs.scan_inputs();
    return inputs.file_names;
  }

  TempDir dir;
};

using Names = std::vector<std::string>;

// On Windows letter case counts neither in the match nor in the order.
#ifdef _WIN32
constexpr bool kCaseBlind = true;
#else
constexpr bool kCaseBlind = false;
#endif

TEST_F(ScanTest, ListsMatchingFilesSortedByteWiseWithoutDirectories) {
  const std::string root = dir.path() + "/";
  // Byte order is not number order: "Birds10.png" comes before "Birds2.png" because '1' is below
  // '2', and after "Birds1.png" because '.' is below '0'. The underscore sorts behind the digits.
  const Names birds =
      kCaseBlind ? Names{"Birds1.png", "Birds10.png", "Birds2.png", "birds3.png", "Birds_a"}
                 : Names{"Birds1.png", "Birds10.png", "Birds2.png", "Birds_a"};
  // A prefix acts as if a '*' followed it, so "Birds1" also finds "Birds10.png". The results are
  // bare names without the directory.
  const struct {
    std::string input_prefix;
    Names expected;
  } cases[] = {
      {root + "Birds", birds},
      {root + "Birds1", {"Birds1.png", "Birds10.png"}},
      {root + "Birds*.png",  // typed wildcards act
       kCaseBlind ? Names{"Birds1.png", "Birds10.png", "Birds2.png", "birds3.png"}
                  : Names{"Birds1.png", "Birds10.png", "Birds2.png"}},
      {root + "B?rds1", {"Birds1.png", "Birds10.png"}},
      {root + "birds", kCaseBlind ? birds : Names{"birds3.png"}},  // letter case counts
      {root + ".", {".Birds", ".hidden"}},
      {root + "[ab]", {"[ab]x"}},  // brackets are plain characters
      {root + "sub/", {"Birds9.png"}},
      {root + "sub\\Birds", {"Birds9.png"}},
      // A prefix ending in '/' lists every file, dot files too, but not
      // "." and "..".
      {root, kCaseBlind ? Names{".Birds", ".hidden", "ax", "Birds1.png", "Birds10.png",
                                "Birds2.png", "birds3.png", "Birds_a", "MyBirds.png", "[ab]x"}
                        : Names{".Birds", ".hidden", "Birds1.png", "Birds10.png", "Birds2.png",
                                "Birds_a", "MyBirds.png", "[ab]x", "ax", "birds3.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.input_prefix), c.expected) << c.input_prefix;
}

TEST_F(ScanTest, LogsTheCountOnTheSequenceChannel) {
  LogRecorder recorder;
  const int found = kCaseBlind ? 5 : 4;  // birds3.png
  EXPECT_EQ(scan(dir.path() + "/Birds").size(), static_cast<size_t>(found));
  // Comparing the whole list also shows that just one message was logged.
  EXPECT_EQ(recorder.lines,
            Names{"Sequence|0|Found " + std::to_string(found) + " images to process.\n"});
}

TEST_F(ScanTest, AnEmptyDirectoryPartListsTheWorkingDirectory) {
  // Called with a null buffer, getcwd allocates one of the size it needs, which must be freed
  // below.
  char* const saved = getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // Both scans finish and the old directory is restored before the results are checked. The
  // fixture's directory is destroyed after the test, and the process should not be standing in it
  // then.
  const Names found = scan("Birds1");
  const Names found_in_sub = scan("sub\\B");
  EXPECT_EQ(chdir(saved), 0);
  free(saved);
  EXPECT_EQ(found, (Names{"Birds1.png", "Birds10.png"}));
  EXPECT_EQ(found_in_sub, Names{"Birds9.png"});
}

TEST_F(ScanTest, FindingNothingRaisesWithTheNormalisedPrefix) {
  const std::string root = dir.path() + "/";
  // All four end in the same error: a missing directory is not told apart from one without
  // matches.
  const std::string cases[] = {
      root + "Nothing*",
      root + "BirdsDir",       // only a directory matches
      root + "missing/Birds",  // the directory part does not exist
      root + "Birds1.png/x",   // nor is it a directory
  };
  for (const std::string& prefix : cases) {
    LogRecorder recorder;
    try {
      scan(prefix);
      // Without this line a scan that raises nothing would pass unnoticed.
      ADD_FAILURE() << "no error for " << prefix;
    } catch (const CL_Error& e) {
      EXPECT_EQ(e.message(),
                "Can't find any input files using the dir and search substring of " + prefix);
    }
    // The error comes in place of the count, so "Found 0 images" is never logged.
    EXPECT_TRUE(recorder.lines.empty());
  }

  try {
    // The backslash comes back as a slash, so the message quotes the normalised prefix and not the
    // one typed.
    scan(root + "images\\Birds");
    ADD_FAILURE() << "no error";
  } catch (const CL_Error& e) {
    EXPECT_EQ(e.message(), "Can't find any input files using the dir and search substring of " +
                               root + "images/Birds");
  }
}

// Windows links need a privilege; the listing's attributes tell directories.
#ifndef _WIN32
TEST_F(ScanTest, ALinkToADirectoryCountsAsADirectory) {
  // A relative link target is resolved from the directory that holds the link, so this points at
  // the fixture's own "sub".
  ASSERT_EQ(symlink("sub", dir.file("BirdsLink").c_str()), 0);
  // The prefix "BirdsD" matches "BirdsDir" as well, which is dropped as a directory, so only this
  // link remains.
  ASSERT_EQ(symlink("nowhere", dir.file("BirdsDangling").c_str()), 0);
  // A dangling link is listed like a file; loading it fails later.
  EXPECT_EQ(scan(dir.path() + "/BirdsD"), Names{"BirdsDangling"});
  // "BirdsL" matches nothing but the link to a directory. Once that is dropped the list is empty,
  // which is an error.
  EXPECT_THROW(scan(dir.path() + "/BirdsL"), CL_Error);
}
#endif  // _WIN32

TEST(DirectoryScanner, StepsThroughEntriesAndEndsOnAMissingDirectory) {
  TempDir dir;
  // Made in the opposite order to the one expected below, so the order of creation cannot pass for
  // sorting.
  dir.write("b", {});
  dir.make_dir("a");
  CL_DirectoryScanner_Generic scanner;
  scanner.scan(dir.path(), "*");
  std::vector<std::string> seen;
  while (scanner.next()) seen.push_back(scanner.get_name() + (scanner.is_directory() ? "/" : ""));
  // The scanner itself does report "." and "..". They are missing from an InputSet because
  // directories are left out there.
  EXPECT_EQ(seen, (Names{"./", "../", "a/", "b"}));
  // Asking again after the end must stay false and not start over.
  EXPECT_FALSE(scanner.next());

  // The same scanner is used again: a missing directory raises nothing, and no entry of the
  // earlier scan may show up.
  scanner.scan(dir.path() + "/missing", "*");
  EXPECT_FALSE(scanner.next());
}

}  // namespace

// The Windows build end to end, run under Wine from the Linux build (make
// windows-test sets TRELLISAN_TEST_BINARY and TRELLISAN_TEST_WINDOWS): what
// only Windows shows. Names match and clash without regard to letter case,
// '\' works as a separator, names outside the ANSI code page survive,
// standard output is text mode, every logged text also reaches the debugger
// output, and a replace that cannot happen leaves the old file whole.
// Elsewhere these tests skip.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/run.h"
#include "support/scoped_env.h"

namespace {

// Wine writes each OutputDebugStringA call as one line on standard error
// when WINEDEBUG has +debugstr:   0024:warn:debugstr:OutputDebugStringA "text"
// with C escapes in the text. The texts, in order.
std::vector<std::string> debug_strings(const std::string& err) {
  const std::string marker = "OutputDebugStringA \"";
  std::vector<std::string> texts;
  size_t line_start = 0;
  while (line_start < err.size()) {
    size_t line_end = err.find('\n', line_start);
    if (line_end == std::string::npos) line_end = err.size();
    const std::string line = err.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    const size_t at = line.find(marker);
    const size_t close = line.rfind('"');
    if (at == std::string::npos || close < at + marker.size()) continue;
    std::string text;
    for (size_t i = at + marker.size(); i < close; ++i) {
      if (line[i] != '\\' || i + 1 >= close) {
        text += line[i];
        continue;
      }
      const char c = line[++i];
      if (c == 'n') {
        text += '\n';
      } else if (c == 'r') {
        text += '\r';
      } else if (c == 't') {
        text += '\t';
      } else if (c == 'x' && i + 2 < close) {
        text += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        text += c;  // \\ and \"
      }
    }
    texts.push_back(text);
  }
  return texts;
}

class WindowsRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_windows_binary()) GTEST_SKIP() << "runs the Windows build (make windows-test)";
  }

  // Two frames whose union is [1, 1, 5, 4]; a crop with padding 0 is 4 x 3.
  void put_frames(const std::string& first, const std::string& second) {
    dir.write(first, png_rgba(marked_image(6, 5, 1, 1, 3, 4, 1)));
    dir.write(second, png_rgba(marked_image(6, 5, 2, 1, 5, 3, 2)));
  }

  static std::string frames_text(const std::string& first, const std::string& second,
                                 const std::string& out1, const std::string& out2) {
    return std::string(kBanner) + "Found 2 images to process.\n" + first +
           " - Rect [1, 1, 3, 4] (Size: 2 X 3)\n" + second +
           " - Rect [2, 1, 5, 3] (Size: 3 X 2)\n"
           "Final bounding Rect [1, 1, 5, 4] (Size: 4 X 3)\n"
           "Writing " +
           out1 + "...\nWriting " + out2 + "...\n";
  }

  TempDir dir;
};

TEST_F(WindowsRun, LetterCaseDoesNotCountInTheMatchOrInTheOrder) {
  put_frames("Bird0001.png", "bird0002.png");
  const RunResult run = run_trellisan(dir.path(), {"bird*", "-o", "C"});
  EXPECT_EQ(run.out, frames_text("Bird0001.png", "bird0002.png", "C001.png", "C002.png"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(decode_png(dir.read("C001.png")).width, 4);
}

// Two names that differ only in letter case are one file on Windows, so
// their outputs clash (under Wine, on a case-sensitive file system, both
// inputs can exist) and nothing is written.
TEST_F(WindowsRun, OutputNamesThatDifferOnlyInLetterCaseClash) {
  put_frames("fA1.png", "fa1.png");
  const RunResult run = run_trellisan(dir.path(), {"f", "-o", "c"}, "\n");
  EXPECT_EQ(run.out, std::string(kBanner) + "Found 2 images to process.\n" +
                         "fA1.png - Rect [1, 1, 3, 4] (Size: 2 X 3)\n"
                         "fa1.png - Rect [2, 1, 5, 3] (Size: 3 X 2)\n"
                         "Final bounding Rect [1, 1, 5, 4] (Size: 4 X 3)\n" +
                         failure("Error, fA1.png and fa1.png would both be written to ca1.png"));
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"fA1.png", "fa1.png"}));
}

TEST_F(WindowsRun, BackslashesSeparateDirectories) {
  dir.make_dir("images");
  dir.make_dir("images/Birds");
  dir.make_dir("out");
  put_frames("images/Birds/f0001.png", "images/Birds/f0002.png");
  const RunResult run = run_trellisan(dir.path(), {"images\\Birds\\f", "-o", "out\\c"});
  EXPECT_EQ(run.out, frames_text("images/Birds/f0001.png", "images/Birds/f0002.png",
                                 "out/c0001.png", "out/c0002.png"));
  EXPECT_TRUE(dir.exists("out/c0001.png"));
  EXPECT_TRUE(dir.exists("out/c0002.png"));

  const RunResult missing = run_trellisan(dir.path(), {"images\\Birds\\g"}, "\n");
  EXPECT_EQ(missing.out,
            kBanner + failure("Can't find any input files using the dir and search substring of "
                              "images/Birds/g"));
}

// Through the UTF-8 code page of the manifest: such a name is neither
// listed as "?0001.png" nor typed as a '?' that matches any character.
TEST_F(WindowsRun, NamesOutsideTheAnsiCodePageAreListedAndTypedAsTheyAre) {
  put_frames(
      "\xE9\xB3\xA5"
      "0001.png",
      "\xE9\xB3\xA5"
      "0002.png");  // 鳥
  dir.write(
      "\xE9\xB3\xA9"
      "0001.png",
      {1});  // 鳩
  const RunResult run = run_trellisan(dir.path(), {"\xE9\xB3\xA5", "-o", "c"});
  EXPECT_EQ(run.out, frames_text("\xE9\xB3\xA5"
                                 "0001.png",
                                 "\xE9\xB3\xA5"
                                 "0002.png",
                                 "c0001.png", "c0002.png"));
  EXPECT_TRUE(dir.exists("c0002.png"));
}

TEST_F(WindowsRun, StandardOutputEndsEveryLineInCrLf) {
  put_frames("f0001.png", "f0002.png");
  const RunResult run = run_trellisan(dir.path(), {"f", "-o", "c"});
  std::string expected;
  for (const char c : run.out) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(run.raw_out, expected);
  EXPECT_NE(run.raw_out.find("Quillane\r\n"), std::string::npos);
}

// The banner is printed directly; the progress lines and the error's
// message are logged, so each reaches the debugger output as one text.
TEST_F(WindowsRun, EveryLoggedTextReachesTheDebuggerOutputAndTheBannerDoesNot) {
  put_frames("f0001.png", "f0002.png");
  const ScopedEnv debug("WINEDEBUG", "-all,+debugstr");
  const RunResult run = run_trellisan(dir.path(), {"f", "-o", "c"});
  EXPECT_EQ(debug_strings(run.err),
            (std::vector<std::string>{"Found 2 images to process.\n", "f0001.png - ",
                                      "Rect [1, 1, 3, 4] (Size: 2 X 3)\n", "f0002.png - ",
                                      "Rect [2, 1, 5, 3] (Size: 3 X 2)\n",
                                      "Final bounding Rect [1, 1, 5, 4] (Size: 4 X 3)\n",
                                      "Writing c0001.png...\n", "Writing c0002.png...\n"}));

  const RunResult failed = run_trellisan(dir.path(), {"g"}, "\n");
  EXPECT_EQ(debug_strings(failed.err),
            std::vector<std::string>{
                "Can't find any input files using the dir and search substring of g"});
}

// A file the user made read-only is the user's "do not overwrite", and
// Windows holds it for administrators too (Wine run as root would not).
TEST_F(WindowsRun, ReadOnlyTargetIsRefusedAndStaysWhole) {
  put_frames("f0001.png", "f0002.png");
  const std::vector<uint8_t> old_file = {'o', 'l', 'd'};
  dir.write("c0001.png", old_file);
  ASSERT_EQ(chmod(dir.file("c0001.png").c_str(), 0444), 0);  // Wine: the read-only attribute
  const RunResult run = run_trellisan(dir.path(), {"f", "-o", "c"}, "\n");
  EXPECT_EQ(run.out, std::string(kBanner) + "Found 2 images to process.\n" +
                         "f0001.png - Rect [1, 1, 3, 4] (Size: 2 X 3)\n"
                         "f0002.png - Rect [2, 1, 5, 3] (Size: 3 X 2)\n"
                         "Final bounding Rect [1, 1, 5, 4] (Size: 4 X 3)\n"
                         "Writing c0001.png...\n" +
                         failure("Permission denied"));
  EXPECT_EQ(dir.read("c0001.png"), old_file);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"c0001.png", "f0001.png", "f0002.png"}));
  chmod(dir.file("c0001.png").c_str(), 0644);
}

// Beyond MAX_PATH the system's A entry points fail; the temporary file
// must still be renamed into place, or removed, never left.
TEST_F(WindowsRun, OutputPathsBeyond260CharactersAreWrittenWithoutDebris) {
  put_frames("f0001.png", "f0002.png");
  const std::string part(120, 'd');
  const std::string deep = part + "/" + part + "/" + part;
  dir.make_dir(part);
  dir.make_dir(part + "/" + part);
  dir.make_dir(deep);
  dir.write(deep + "/c0001.png", {'o', 'l', 'd'});
  const RunResult run = run_trellisan(dir.path(), {"f", "-o", deep + "/c"});
  EXPECT_EQ(run.out,
            frames_text("f0001.png", "f0002.png", deep + "/c0001.png", deep + "/c0002.png"));
  EXPECT_EQ(decode_png(dir.read(deep + "/c0001.png")).width, 4);
  EXPECT_EQ(decode_png(dir.read(deep + "/c0002.png")).width, 4);
  const std::vector<std::string> all = dir.list();
  EXPECT_EQ(all.size(), 7u);  // three directories, two inputs, two outputs
}

}  // namespace

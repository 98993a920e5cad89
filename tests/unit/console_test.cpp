// Console messages: %N formatting, the log signal and its sink, and the
// error report that ends a failed run.
#include "console.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "cl/error.h"
#include "cl/log.h"
#include "cl/string_help.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Six placeholders: four edges, then width and height. Callers of format_message and log_message
// pass all six values themselves, while log_rect gets them from one Rect.
const char* const kRectTemplate = "Rect [%1, %2, %3, %4] (Size: %5 X %6)\n";

TEST(FormatMessage, FillsEachPlaceholderAtItsFirstOccurrence) {
  EXPECT_EQ(format_message("Writing %1...\n", "out/a.png"), "Writing out/a.png...\n");
  EXPECT_EQ(format_message("Found %1 images to process.\n", 3), "Found 3 images to process.\n");
  EXPECT_EQ(format_message(kRectTemplate, 0, 0, 10, 20, 10, 20),
            "Rect [0, 0, 10, 20] (Size: 10 X 20)\n");
  // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int, so
  // its negation would have a wider type.
  EXPECT_EQ(format_message("[%1, %2, %3, %4, %5, %6]", -1, -20, 2147483647, -2147483647 - 1, 0, 7),
            "[-1, -20, 2147483647, -2147483648, 0, 7]");
  // Only the first "%1" is taken; a placeholder beyond the arguments stays.
  EXPECT_EQ(format_message("%1 and %1", "x"), "x and %1");
  EXPECT_EQ(format_message("%1 then %2", 5), "5 then %2");
  // The search is plain text: "%1" is also the start of "%10".
  EXPECT_EQ(format_message("%10 %1", "x"), "x0 %1");
}

// Arguments go in one after another, each into the text left by the one before. "%1 / %2" with
// "a%2" first becomes "a%2 / %2"; the search for "%2" then meets the one inside the argument,
// which gives "ab / %2".
TEST(FormatMessage, SearchesTheTextSubstitutedSoFar) {
  // The second argument lands inside the first one's text, not at the
  // template's own "%2".
  EXPECT_EQ(cl_format("%1 / %2", {"a%2", "b"}), "ab / %2");
  // The number picks the argument, not the position in the template, so "%2 %1" prints the second
  // value first.
  EXPECT_EQ(format_message("%2 %1 %3 %4 %5 %6", 1, 2, 3, 4, 5, 6), "2 1 3 4 5 6");
}

// The message shows how far substitution came. "[%1 %2 %3]" with six values fails on the fourth
// and reports "[1 2 3]"; "%2 only" fails on the first, before "%2" is looked at, and so is
// reported untouched.
TEST(FormatMessage, AMissingPlaceholderRaisesWithTheTextBuiltSoFar) {
  const struct {
    // Held as a callable so that the exception is raised inside the try block below, not while the
    // table is built.
    std::function<std::string()> format;
    std::string message;
  } cases[] = {
      {[] { return format_message("No placeholder", "x"); }, "No placeholder"},
      {[] { return format_message("", 1); }, ""},
      {[] { return format_message("[%1 %2 %3]", 1, 2, 3, 4, 5, 6); }, "[1 2 3]"},
      {[] { return format_message("%2 only", 1, 2, 3, 4, 5, 6); }, "%2 only"},
  };
  for (const auto& c : cases) {
    try {
      c.format();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const CL_Error& e) {
      EXPECT_EQ(e.message(), "Unable to find value in controlled string: " + c.message);
    }
  }
}

// Records what reaches the log signal while it is alive.
class LogRecorder {
 public:
  using Message = std::tuple<std::string, int, std::string>;

  // The callback captures this, so a recorder must stay where it was constructed: a copy or a
  // moved one would still have its messages delivered to the old object.
  LogRecorder()
      : slot_(CL_Log::sig_log().connect(
            [this](const std::string& channel, int level, const std::string& text) {
              messages_.emplace_back(channel, level, text);
            })) {}

  const std::vector<Message>& messages() const { return messages_; }

 private:
  // Declared before slot_, so it exists before the connection is made and is destroyed after
  // slot_; the callback never writes to a dead vector.
  std::vector<Message> messages_;
  CL_Slot_v3 slot_;
};

TEST(LogMessage, SendsTheFormattedTextOnItsChannelAtLevelZero) {
  LogRecorder recorder;
  log_message("Sequence", "Found %1 images to process.\n", 4);
  log_message("", "%1 - ", "frames/a.png");
  log_message("", kRectTemplate, 1, 2, 3, 4, 2, 2);
  // Without arguments no placeholder is searched for, so "%1" passes through instead of being
  // replaced or raising an error.
  log_message("", "Kept as it is: %1\n");  // the unformatted form
  // The size is worked out from the edges: 8 - (-2) = 10 wide and 13 - 3 = 10 high.
  log_rect("Final bounding Rect [%1, %2, %3, %4] (Size: %5 X %6)\n", Rect(-2, 3, 8, 13));

  using M = LogRecorder::Message;
  EXPECT_EQ(recorder.messages(),
            (std::vector<M>{
                M{"Sequence", 0, "Found 4 images to process.\n"}, M{"", 0, "frames/a.png - "},
                M{"", 0, "Rect [1, 2, 3, 4] (Size: 2 X 2)\n"}, M{"", 0, "Kept as it is: %1\n"},
                M{"", 0, "Final bounding Rect [-2, 3, 8, 13] (Size: 10 X 10)\n"}}));
}

TEST(ConsoleRecord, KeepsEveryTextUntilReplayOnAnyThread) {
  LogRecorder recorder;
  ConsoleRecord record;
  record.log("a.png - ");
  // Recorded already formatted or not, the replayed text must show 4 - 1 = 3 by 6 - 2 = 4.
  record.log_rect(kRectTemplate, Rect(1, 2, 4, 6));
  EXPECT_TRUE(recorder.messages().empty());  // on the calling thread too
  record.replay();
  using M = LogRecorder::Message;
  EXPECT_EQ(recorder.messages(),
            (std::vector<M>{M{"", 0, "a.png - "}, M{"", 0, "Rect [1, 2, 4, 6] (Size: 3 X 4)\n"}}));
}

// The text is formatted before the signal is raised, so a receiver never sees a partly filled
// message.
TEST(LogMessage, AFormattingFaultSendsNothing) {
  LogRecorder recorder;
  EXPECT_THROW(log_message("", "no placeholder", 1), CL_Error);
  EXPECT_TRUE(recorder.messages().empty());
}

TEST(LogMessage, ReleasingTheConnectionDisconnectsTheReceiver) {
  int calls = 0;
  CL_Slot_v3 slot =
      CL_Log::sig_log().connect([&calls](const std::string&, int, const std::string&) { ++calls; });
  log_message("", "one");
  // Ownership of the connection passes to moved, so "two" is still counted; after the release
  // "three" is not, which leaves 2 calls.
  CL_Slot_v3 moved = std::move(slot);  // a moved connection still holds
  log_message("", "two");
  moved.release();
  log_message("", "three");
  EXPECT_EQ(calls, 2);
}

TEST(LogSink, WritesLoggedTextUnchangedInOrderWithDirectWrites) {
  const CL_Slot_v3 slot = CL_Log::sig_log().connect(log_sink);
  CaptureStdout();
  print_direct("Trellisan V2.5 by Quillane\n");
  log_message("", "%1 - ", "a.png");
  log_message("", kRectTemplate, 0, 0, 10, 20, 10, 20);
  // The sink prints neither channel nor level, and the equal text that follows is printed again,
  // not merged.
  log_message("Sequence", "same\n");
  log_message("", "same\n");
  print_direct("Cannot save bitmap yet.  Doing png instead.");
  log_message("", "Writing %1...\n", "a.png");
  EXPECT_EQ(GetCapturedStdout(),
            "Trellisan V2.5 by Quillane\n"
            "a.png - Rect [0, 0, 10, 20] (Size: 10 X 20)\n"
            "same\nsame\n"
            "Cannot save bitmap yet.  Doing png instead.Writing a.png...\n");
}

// Standard input for the RETURN pause, read from a file so that its end is
// a real end of input.
void set_stdin(const std::string& text) {
  // A writable array, because mkstemp replaces the six X characters in place with the name it
  // picked.
  char path[] = "/tmp/console-test-stdin-XXXXXX";
  const int fd = mkstemp(path);
  // A failed ASSERT returns from this helper only, which must therefore return void; the calling
  // test goes on.
  ASSERT_GE(fd, 0);
  // The count is an unsigned int on Windows.
  ASSERT_EQ(write(fd, text.data(), static_cast<unsigned>(text.size())),
            static_cast<ssize_t>(text.size()));
  close(fd);
  // Reopening stdin also drops buffered input and the end-of-file state left by an earlier case.
  ASSERT_NE(std::freopen(path, "r", stdin), nullptr);
  // On POSIX the open stream keeps the file readable after its name is gone, so nothing is left
  // behind.
  unlink(path);
}

TEST(RunReportingErrors, ReportsEveryKindOfFailureAndReturnsOne) {
  const struct {
    std::function<void()> work;
    std::string message;
  } cases[] = {
      {[] { throw CL_Error("Can't find any input files using the dir and search substring of x"); },
       "Can't find any input files using the dir and search substring of x"},
      {[] { throw std::bad_alloc(); }, "Out of memory"},
      {[] { throw std::length_error("vector too long"); }, "Internal error: vector too long"},
      {[] { throw 42; }, "Internal error of an unknown kind"},
  };
  for (const auto& c : cases) {
    // The pause must end on end of input, on a bare RETURN and with more than one line waiting;
    // the output is the same for all three.
    for (const char* input : {"", "\n", "typed ahead\nand more\n"}) {
      set_stdin(input);
      CaptureStdout();
      // The status is kept and checked after the capture ends, so that a failure report is not
      // swallowed by the captured output.
      const int status = run_reporting_errors(c.work);
      EXPECT_EQ(GetCapturedStdout(),
                "Exception caught : " + c.message + "\n\nPlease press [RETURN] to continue: \n");
      EXPECT_EQ(status, 1) << c.message;
    }
  }
}

// No input is prepared, since a run that succeeds shows no RETURN prompt.
TEST(RunReportingErrors, AFinishedRunPrintsNothingMoreAndReturnsZero) {
  CaptureStdout();
  EXPECT_EQ(run_reporting_errors([] { print_direct("work\n"); }), 0);
  EXPECT_EQ(GetCapturedStdout(), "work\n");
}

TEST(RunReportingErrors, TheReportContinuesALineLeftOpen) {
  const CL_Slot_v3 slot = CL_Log::sig_log().connect(log_sink);
  set_stdin("");
  CaptureStdout();
  const int status = run_reporting_errors([] {
    // Leaves the line without a newline; the report adds none in front, so "Exception caught"
    // follows directly after "sheet.png ".
    log_message("", "Optimizing %1 ", "sheet.png");
    throw CL_Error("Image size is not divisible");
  });
  EXPECT_EQ(GetCapturedStdout(),
            "Optimizing sheet.png Exception caught : Image size is not divisible\n"
            "\nPlease press [RETURN] to continue: \n");
  EXPECT_EQ(status, 1);
}

}  // namespace

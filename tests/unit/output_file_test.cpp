// OutputFile and the temporary files behind it: a target is replaced only
// by commit, whatever ends the process takes the temporary files with it,
// and the debris of a killed run is told from a live run's file by its
// lock.
#include "cl/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cl/error.h"
#include "cl/platform.h"
#include "cl/temp_files.h"
#include "support/error_of.h"
#include "support/file_size_limit.h"
#include "support/run.h"

namespace {

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

TEST(OutputFileTest, TargetIsReplacedOnlyByCommit) {
  TempDir dir;
  dir.write("t.bin", kOld);
  {
    OutputFile out(dir.file("t.bin"));
    ASSERT_TRUE(out.open());
    std::fputs("new", out.stream());
    EXPECT_EQ(dir.read("t.bin"), kOld);
    EXPECT_EQ(dir.list().size(), 2u);  // the target and the temporary file
  }
  EXPECT_EQ(dir.list(), std::vector<std::string>{"t.bin"});
  EXPECT_EQ(dir.read("t.bin"), kOld);

  OutputFile out(dir.file("t.bin"));
  ASSERT_TRUE(out.open());
  std::fputs("new", out.stream());
  out.commit();
  EXPECT_TRUE(out.committed());
  EXPECT_EQ(dir.read("t.bin"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"t.bin"});
  EXPECT_EQ(error_of([&] { out.commit(); }), "No file open to write " + dir.file("t.bin"));
}

TEST(OutputFileTest, TemporaryFileHasOneShortFormBesideTheTarget) {
  // The form does not grow with the target's name, so the longest name a
  // directory takes still leaves room for it.
  for (const size_t length : {5u, 255u}) {
    TempDir dir;
    dir.make_dir("sub");
    const std::string name = std::string(length - 4, 't') + ".png";
    OutputFile out(dir.file("sub/" + name));
    ASSERT_TRUE(out.open()) << length << ": " << std::strerror(errno);
    const std::vector<std::string> listed = dir.list();
    ASSERT_EQ(listed.size(), 2u);  // sub/ and the temporary file in it
    EXPECT_EQ(listed[1].substr(0, 4), "sub/");
    EXPECT_TRUE(is_temp_name(listed[1].substr(4))) << listed[1];
    out.commit();
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"sub/", "sub/" + name}));
  }
}

TEST(OutputFileTest, TemporaryNameFormIsRecognisedAndNothingElse) {
  const std::string a = new_temp_name();
  const std::string b = new_temp_name();
  EXPECT_NE(a, b);
  EXPECT_TRUE(is_temp_name(a)) << a;
  EXPECT_TRUE(is_temp_name(".trellisan-AbCd0123.tmp"));
  // A user's files that merely look alike are left alone.
  for (const char* name :
       {".trellisan-AbCd012.tmp", ".trellisan-AbCd01234.tmp", ".trellisan-AbCd-123.tmp",
        ".trellisan-AbCd0123.png", "trellisan-AbCd0123.tmp.", ".Trellisan-AbCd0123.tmp",
        "f1.png.tmp-AbC123", ""}) {
    EXPECT_FALSE(is_temp_name(name)) << name;
  }
}

// Files written ahead and not yet committed, some still open, some
// finished, some on other threads: whatever ends the process takes all of
// their temporary files with it, and no old file is touched. Windows has
// neither the signals nor a death test that forks at the statement.
#ifndef _WIN32
TEST(OutputFileDeathTest, AnEndingProcessRemovesEveryTemporaryFile) {
  // The default style forks at the statement, so the child writes into
  // this test's directory.
  const auto write_ahead_and = [](const TempDir& dir, void (*end)()) {
    cl_platform::install_signal_handlers();
    std::vector<std::unique_ptr<OutputFile>> files;
    for (int i = 0; i < 6; ++i) {
      files.push_back(std::make_unique<OutputFile>(dir.file("t" + std::to_string(i))));
    }
    std::thread other([&] {
      for (int i = 0; i < 3; ++i) {
        if (!files[i]->open()) std::abort();
        std::fputs("new", files[i]->stream());
        if (i > 0) files[i]->finish();
      }
    });
    other.join();
    for (int i = 3; i < 6; ++i) {
      if (!files[i]->open()) std::abort();
      std::fputs("new", files[i]->stream());
      if (i > 3) files[i]->finish();
    }
    end();
  };
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGPROF, SIGVTALRM, SIGXCPU}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    dir.write("t0", kOld);
    static int to_raise;
    to_raise = signal_number;
    EXPECT_EXIT(write_ahead_and(dir, [] { std::raise(to_raise); }),
                testing::KilledBySignal(signal_number), "");
    EXPECT_EQ(dir.list(), std::vector<std::string>{"t0"});
    EXPECT_EQ(dir.read("t0"), kOld);
  }
  TempDir dir;
  dir.write("t0", kOld);
  EXPECT_EXIT(write_ahead_and(dir, [] { std::exit(1); }), testing::ExitedWithCode(1), "");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"t0"});
  EXPECT_EQ(dir.read("t0"), kOld);
}
#endif  // _WIN32

// Threads creating, committing and dropping files at once get distinct
// temporary files and leave only what they committed.
TEST(OutputFileTest, ThreadsWriteAheadWithoutGettingInEachOthersWay) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kFilesEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&dir, &failures, t] {
      for (int i = 0; i < kFilesEach; ++i) {
        const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        OutputFile out(dir.file(name));
        if (!out.open()) {
          ++failures;
          continue;
        }
        std::fputs(name.c_str(), out.stream());
        out.finish();
        if (i % 2 == 0) out.commit();  // odd ones are dropped
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kFilesEach; i += 2) {
      expected.push_back("t" + std::to_string(t) + "-" + std::to_string(i));
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(dir.list(), expected);
  const std::string one = "t3-4";
  EXPECT_EQ(dir.read(one), std::vector<uint8_t>(one.begin(), one.end()));
}

TEST(OutputFileTest, FailedFlushIsReportedAndReplacesNothing) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  TempDir dir;
  dir.write("t.bin", kOld);
  OutputFile out(dir.file("t.bin"));
  std::string error;
  {
    const FileSizeLimit limit(10);
    ASSERT_TRUE(out.open());
    // Small enough to sit in the stdio buffer until commit flushes it.
    std::fputs("more than ten bytes", out.stream());
    error = error_of([&] { out.commit(); });
  }
  EXPECT_EQ(error, "File too large");
  EXPECT_FALSE(out.committed());
  EXPECT_EQ(dir.list(), std::vector<std::string>{"t.bin"});
  EXPECT_EQ(dir.read("t.bin"), kOld);
}

// --- debris --------------------------------------------------------------------

// What a killed run leaves: a file of the temporary form that nobody holds.
// A live file (an OutputFile not yet committed) is held, and stays; so do
// names that only look alike, and what is not a regular file.
TEST(DebrisTest, OnlyFilesOfTheFormThatNobodyHoldsAreRemoved) {
  TempDir dir;
  dir.write(".trellisan-AbCd1234.tmp", kOld);  // debris
  dir.write(".trellisan-Zz9900aa.tmp", {});    // debris, empty
  dir.write(".trellisan-AbCd123.tmp", kOld);   // one letter short
  dir.write("trellisan-AbCd1234.tmp", kOld);   // no dot
  dir.write("t.bin", kOld);
  dir.make_dir(".trellisan-Dir01234.tmp");
#ifndef _WIN32
  ASSERT_EQ(mkfifo(dir.file(".trellisan-Fifo1234.tmp").c_str(), 0600), 0);
#endif
  OutputFile live(dir.file("t.bin"));
  ASSERT_TRUE(live.open());
  std::fputs("new", live.stream());
  live.finish();  // closed, complete, waiting for its turn: still held
  std::vector<std::string> before = dir.list();

  cl_platform::remove_debris(dir.path());

  std::vector<std::string> expected;
  for (const std::string& name : before) {
    if (name != ".trellisan-AbCd1234.tmp" && name != ".trellisan-Zz9900aa.tmp") {
      expected.push_back(name);
    }
  }
  EXPECT_EQ(dir.list(), expected);
  EXPECT_EQ(before.size(), expected.size() + 2) << "the debris was not there to begin with";
  live.commit();
  EXPECT_EQ(dir.read("t.bin"), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

// Another run clearing debris while this one creates, writes and commits
// files never takes one of them, not even in the moment between a file's
// creation and its lock.
TEST(DebrisTest, ClearingWhileOthersCreateTakesNoLiveFile) {
  TempDir dir;
  std::atomic<bool> done{false};
  std::atomic<int> sweeps{0};
  std::thread sweeper([&] {
    while (!done.load()) {
      cl_platform::remove_debris(dir.path());
      ++sweeps;
    }
  });
  constexpr int kThreads = 4;
  constexpr int kFilesEach = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&dir, &failures, t] {
      for (int i = 0; i < kFilesEach; ++i) {
        OutputFile out(dir.file("t" + std::to_string(t)));
        try {
          if (!out.open()) {
            ++failures;
            continue;
          }
          std::fputs("new", out.stream());
          out.commit();
        } catch (const CL_Error&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  done = true;
  sweeper.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(sweeps.load(), 0);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"t0", "t1", "t2", "t3"}));
}

}  // namespace

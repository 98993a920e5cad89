// The debris of killed runs: a temporary file of the fixed form that no
// live run holds is removed by the next run that writes into its
// directory, once that run's checks have passed, on one worker or many;
// a run that stops before writing removes nothing, and a concurrent run's
// temporary file is never taken.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cl/temp_files.h"
#include "support/fixtures.h"
#include "support/run.h"
#include "support/scoped_env.h"

namespace {

const std::string kDebris = ".trellisan-AbCd1234.tmp";
const std::string kLookAlike = ".trellisan-AbCd123.tmp";  // one letter short: a user's file

std::vector<std::string> temp_files_in(const std::vector<std::string>& names) {
  std::vector<std::string> temps;
  for (const std::string& name : names) {
    const size_t slash = name.rfind('/');
    if (is_temp_name(slash == std::string::npos ? name : name.substr(slash + 1))) {
      temps.push_back(name);
    }
  }
  return temps;
}

struct DebrisCase {
  const char* what;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> removed;  // of the debris placed in in/, out/ and real/
  bool on_windows;
};

TEST(Debris, IsRemovedByTheNextRunThatWritesThere) {
  const DebrisCase cases[] = {
      {"writing to another directory", {"in/f", "-o", "out/c"}, 0, {"out/" + kDebris}, true},
      {"writing sheets in place", {"in/f", "-x", "2"}, 0, {"in/" + kDebris}, true},
      // The temporary file goes beside the file the link names.
      {"writing through a link", {"in/f", "-o", "link/c"}, 0, {"real/" + kDebris}, false},
      {"writing the frame data elsewhere",
       {"in/f", "-o", "out/c", "--data=real/d.json"},
       0,
       {"out/" + kDebris, "real/" + kDebris},
       true},
      {"a dry run", {"in/f", "-o", "out/c", "--dry-run"}, 0, {}, true},
      {"stopped by a clash", {"in/f", "-o", "in/f1"}, 1, {}, true},
      {"stopped by a missing input", {"in/g", "-o", "out/c"}, 1, {}, true},
  };
  for (const DebrisCase& c : cases) {
    if (!c.on_windows && testing_windows_binary()) continue;
    for (const int jobs : {1, 8}) {
      SCOPED_TRACE(std::string(c.what) + " with " + std::to_string(jobs) + " jobs");
      const ScopedEnv jobs_env("TRELLISAN_JOBS", std::to_string(jobs));
      const TempDir dir;
      for (const char* d : {"in", "out", "real"}) dir.make_dir(d);
      ASSERT_EQ(symlink("real", dir.file("link").c_str()), 0);
      // Two frames, so that in/f -o in/f1 has f1 written over f11.
      dir.write("in/f1.png", png_rgba(marked_image(8, 8, 0, 0, 8, 8, 1)));
      dir.write("in/f11.png", png_rgba(marked_image(8, 8, 0, 0, 8, 8, 2)));
      for (const char* d : {"in/", "out/", "real/"}) {
        dir.write(d + kDebris, {'o', 'l', 'd'});
        dir.write(d + kLookAlike, {'u', 's', 'e', 'r'});
      }
      const std::vector<std::string> before = dir.list();
      const RunResult r = run_trellisan(dir.path(), c.args, "\n");
      EXPECT_EQ(r.status, c.status) << r.out;
      std::vector<std::string> left = temp_files_in(dir.list());
      std::vector<std::string> expected;
      for (const std::string& name : temp_files_in(before)) {
        if (std::find(c.removed.begin(), c.removed.end(), name) == c.removed.end()) {
          expected.push_back(name);
        }
      }
      EXPECT_EQ(left, expected);
      for (const char* d : {"in/", "out/", "real/"}) EXPECT_TRUE(dir.exists(d + kLookAlike)) << d;
    }
  }
}

// Run A writes large frames; once its temporary file is there, A is
// stopped (SIGSTOP: its file stays open and locked, as in a run that is
// slow to compress), and run B writes into the same directory and clears
// it of debris. A's file is live, so it stays, and A, continued, ends as
// if B had never run. Stopping A, rather than racing it, keeps the test
// from depending on how fast A writes or how slowly B starts (under Wine,
// a start takes longer than A's whole write). A try in which A's file was
// gone before A stopped is tried again, and at least one of the tries
// must have had B clear while A's file was there.
TEST(Debris, AConcurrentRunsTemporaryFileIsNeverTaken) {
  const TempDir dir;
  dir.make_dir("in");
  dir.make_dir("out");
  constexpr int kSide = 1200;
  TestImage noise(kSide, kSide);
  uint32_t x = 1;
  for (uint32_t& p : noise.pixels) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = 0xFF000000u | (x & 0xFFFFFFu);
  }
  for (int i = 1; i <= 3; ++i) dir.write("in/a" + std::to_string(i) + ".png", png_rgba(noise));
  dir.write("in/b1.png", png_rgba(marked_image(8, 8, 0, 0, 8, 8, 1)));
  bool overlapped = false;
  for (int attempt = 0; attempt < 5 && !overlapped; ++attempt) {
    for (const std::string& name : dir.list()) {
      if (name.rfind("out/", 0) == 0 && name != "out/") std::remove(dir.file(name).c_str());
    }
    RunResult b;
    RunOptions options;
    options.while_running = [&](int pid) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      std::vector<std::string> seen;
      while (seen.empty() && std::chrono::steady_clock::now() < give_up) {
        seen = temp_files_in(dir.list());
        if (seen.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      kill(pid, SIGSTOP);
      const std::vector<std::string> stopped = temp_files_in(dir.list());
      const bool held =
          !seen.empty() && std::find(stopped.begin(), stopped.end(), seen[0]) != stopped.end();
      b = run_trellisan(dir.path(), {"in/b", "-o", "out/b"});
      const std::vector<std::string> after = temp_files_in(dir.list());
      kill(pid, SIGCONT);
      overlapped = held && std::find(after.begin(), after.end(), seen[0]) != after.end();
    };
    const RunResult a = run_trellisan(dir.path(), {"in/a", "-o", "out/a"}, "", options);
    EXPECT_EQ(a.status, 0) << a.out;
    EXPECT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in/", "in/a1.png", "in/a2.png", "in/a3.png",
                                                    "in/b1.png", "out/", "out/a1.png", "out/a2.png",
                                                    "out/a3.png", "out/b1.png"}));
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(decode_png(dir.read("out/a" + std::to_string(i) + ".png")).width, kSide);
    }
  }
  EXPECT_TRUE(overlapped) << "run B never cleared while run A's temporary file was there";
}

}  // namespace

// What is no regular file, found among the inputs: a pipe, or a link to a
// device. It is refused with an error naming it, at once: opening it never
// waits for a writer, and an endless device is not read. The same holds
// for the Windows build under Wine.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/run.h"

namespace {

// The working directory as the program prints it: on Windows under Wine,
// the Unix root is drive Z: and the separator '\'.
std::string directory_as_seen(const std::string& dir) {
  if (!testing_windows_binary()) return dir;
  std::string seen = "Z:" + dir;
  for (char& c : seen) c = c == '/' ? '\\' : c;
  return seen;
}

// Runs trellisan, killing it should it still run after a while: a run
// that waits on a pipe fails the test quickly instead of hanging it.
RunResult run_with_watchdog(const std::string& cwd, const std::vector<std::string>& args) {
  std::atomic<bool> finished{false};
  std::thread watchdog;
  RunOptions options;
  options.while_running = [&](int pid) {
    watchdog = std::thread([pid, &finished] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!finished && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!finished) kill(pid, SIGKILL);
    });
  };
  const RunResult r = run_trellisan(cwd, args, "\n", options);
  finished = true;
  if (watchdog.joinable()) watchdog.join();
  return r;
}

TEST(PipeAndDeviceInputs, InputThatIsNoRegularFileIsRefusedAtOnce) {
  const struct {
    const char* what;
    const char* link_to;  // null: a pipe of that name
  } cases[] = {
      {"a pipe", nullptr},
      {"a link to a pipe", "pipe"},
      {"a link to an endless device", "/dev/zero"},
      {"a link to an empty device", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    dir.write("f1.png", png_rgba(marked_image(8, 8, 2, 2, 6, 7, 1)));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    if (c.link_to) {
      const std::string target = c.link_to[0] == '/' ? c.link_to : dir.file(c.link_to);
      ASSERT_EQ(symlink(target.c_str(), dir.file("f2.png").c_str()), 0);
    } else {
      ASSERT_EQ(mkfifo(dir.file("f2.png").c_str(), 0600), 0);
    }
    const std::vector<std::string> before = dir.list();
    const RunResult r = run_with_watchdog(dir.path(), {"f", "-o", "c"});
    EXPECT_EQ(r.out, std::string(kBanner) + "Found 2 images to process.\n" +
                         "f1.png - Rect [2, 2, 6, 7] (Size: 4 X 5)\n" + "f2.png - " +
                         failure("Not a regular file, so not read as an image: " +
                                 directory_as_seen(dir.path()) + "/./f2.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.list(), before);
  }
}

}  // namespace

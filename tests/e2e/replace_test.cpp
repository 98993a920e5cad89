// Replacing files end to end: whatever stops a run (a full disk, the
// file-size limit, a signal, a missing permission), an existing output is
// left byte-identical or fully replaced, and no temporary file is left
// beside it. Also what replacing keeps: links, owner and group, mode, and
// names up to the longest the system allows.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cl/temp_files.h"
#include "support/fixtures.h"
#include "support/noise.h"
#include "support/run.h"
#include "support/scoped_env.h"

namespace {

struct Box {
  int left, top, right, bottom;
};

std::string rect_text(const std::string& label, const Box& b) {
  return label + " [" + std::to_string(b.left) + ", " + std::to_string(b.top) + ", " +
         std::to_string(b.right) + ", " + std::to_string(b.bottom) +
         "] (Size: " + std::to_string(b.right - b.left) + " X " + std::to_string(b.bottom - b.top) +
         ")\n";
}

std::string found(int n) {
  return std::string(kBanner) + "Found " + std::to_string(n) + " images to process.\n";
}

// The console text of a sequence run over one input whose opaque pixels
// fill the box, up to and including its "Writing" line.
std::string sequence_text(const std::string& input, const std::string& output, const Box& b) {
  return found(1) + input + " - " + rect_text("Rect", b) + rect_text("Final bounding Rect", b) +
         "Writing " + output + "...\n";
}

// The console text of a frame-sheet run over one sheet whose cells' opaque
// pixels fill the box.
std::string sheet_text(const std::string& sheet, const Box& b) {
  return found(1) + "Optimizing " + sheet + " " + rect_text("Final bounding Rect", b);
}

const char* const kJpegWriteError = "Output file write error --- out of disk space?\n";

// A small PNG standing for an earlier run's output: any bytes would do,
// as long as a test can tell them from the new ones.
const std::vector<uint8_t> kOldPng = png_rgba(TestImage(3, 3, 0xFF123456u));

bool has_temp_file(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const size_t slash = name.rfind('/');
    if (is_temp_name(slash == std::string::npos ? name : name.substr(slash + 1))) {
      return true;
    }
  }
  return false;
}

struct stat lstat_of(const std::string& path) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
  return st;
}

std::string link_of(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string("(not a link)") : std::string(buffer, static_cast<size_t>(n));
}

// --- writes that fail -------------------------------------------------------

// What every run below starts from: an input and an old output or sheet.
struct FailingWrite {
  const char* what;
  std::vector<std::string> args;
  const char* input;     // 64 x 64 of noise
  const char* old_file;  // the file the run tries to replace (may be input)
  bool jpeg;             // the input is a JPEG file
  std::string out;       // whole standard output
  std::string err;       // whole standard error
};

std::vector<FailingWrite> failing_writes(const std::string& png_message) {
  // Inputs of 64 x 64: one frame, or a sheet of two cells of 32 x 64.
  return {
      {"replacing a PNG output",
       {"f", "-o", "out/c"},
       "f1.png",
       "out/c1.png",
       false,
       sequence_text("f1.png", "out/c1.png", {0, 0, 64, 64}) + failure(png_message),
       ""},
      {"replacing the input in place",
       {"f"},
       "f1.png",
       "f1.png",
       false,
       sequence_text("f1.png", "f1.png", {0, 0, 64, 64}) + failure(png_message),
       ""},
      {"replacing a PNG sheet",
       {"sheet", "-x", "2"},
       "sheet.png",
       "sheet.png",
       false,
       sheet_text("sheet.png", {0, 0, 32, 64}) + failure(png_message),
       ""},
      // The JPEG library reports its own failures and ends the run.
      {"replacing a JPEG sheet",
       {"sheet", "-x", "2"},
       "sheet.jpg",
       "sheet.jpg",
       true,
       sheet_text("sheet.jpg", {0, 0, 32, 64}),
       kJpegWriteError},
  };
}

class ReplaceRun : public testing::Test {
 protected:
  // Sets up one case in the directory root of dir; returns the bytes of
  // the file the run must leave alone.
  std::vector<uint8_t> set_up(const std::string& root, const FailingWrite& c) const {
    const std::string base = root + "/";
    dir.make_dir(root);
    dir.make_dir(base + "out");
    dir.write(base + c.input, c.jpeg ? noise_jpeg(64, 64, 1) : noise_png(64, 64, 1));
    if (std::string(c.old_file) != c.input) dir.write(base + c.old_file, kOldPng);
    return dir.read(base + c.old_file);
  }

  TempDir dir;
};

// Past the file-size limit (ulimit -f), a write fails like any other
// instead of ending the process with SIGXFSZ.
TEST_F(ReplaceRun, FileSizeLimitFailsTheWriteAndKeepsTheOldFile) {
  if (testing_windows_binary()) {
    GTEST_SKIP() << "Windows has no file-size limit; under Wine its signal ends the process";
  }
  for (const FailingWrite& c : failing_writes("File too large")) {
    SCOPED_TRACE(c.what);
    const std::string root = c.what;
    const std::vector<uint8_t> old = set_up(root, c);
    const std::vector<std::string> before = dir.list();
    RunOptions options;
    options.file_size_limit = 2048;
    const RunResult r = run_trellisan(dir.file(root), c.args, "\n", options);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read(root + "/" + c.old_file), old);
    EXPECT_EQ(dir.list(), before);
  }
}

// A file system mounted for the test and filled up, so that the next write
// fails with ENOSPC; unmounted when the guard goes.
class FullFileSystem {
 public:
  explicit FullFileSystem(const std::string& path) : path_(path) {
    if (geteuid() != 0) {
      reason_ = "mounting a small file system needs root";
      return;
    }
    if (mount("trellisan-test", path.c_str(), "tmpfs", 0, "size=512k") != 0) {
      reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~FullFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  FullFileSystem(const FullFileSystem&) = delete;
  FullFileSystem& operator=(const FullFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

  // Fills what is left with one file, so that writing any more fails.
  void fill(const std::string& name) const {
    const int fd = open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // Byte by byte into the last partial page.
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
  }

 private:
  std::string path_;
  std::string reason_;
  bool mounted_ = false;
};

TEST_F(ReplaceRun, FullDiskFailsTheWriteAndKeepsTheOldFile) {
  for (const FailingWrite& c : failing_writes("No space left on device")) {
    SCOPED_TRACE(c.what);
    const std::string root = c.what;
    dir.make_dir(root);
    const FullFileSystem fs(dir.file(root));
    if (!fs.mounted()) GTEST_SKIP() << fs.reason();
    const std::vector<uint8_t> old = set_up(root, c);
    fs.fill("zz-filler");
    const std::vector<std::string> before = dir.list();
    const RunResult r = run_trellisan(dir.file(root), c.args, "\n");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read(root + "/" + c.old_file), old);
    EXPECT_EQ(dir.list(), before);
  }
}

// --- temporary files and names ------------------------------------------------

// A temporary file left by an interrupted run, or one that a concurrent
// run is still writing, is never taken as an input, whatever pattern the
// prefix makes. (A run that writes beside it removes it as debris.)
TEST_F(ReplaceRun, TemporaryFilesAreNeverInputs) {
  const std::string leftover = ".trellisan-AbCd1234.tmp";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
    std::vector<std::string> written;  // besides in/, out/ and in/f1.png
    bool leftover_stays;
  };
  const Case cases[] = {
      {{"in/", "-o", "out/c"},
       sequence_text("in/f1.png", "out/cf1.png", {0, 0, 8, 8}),
       0,
       {"out/cf1.png"},
       true},
      {{"in/*", "-o", "out/c"},
       sequence_text("in/f1.png", "out/c1.png", {0, 0, 8, 8}),
       0,
       {"out/c1.png"},
       true},
      {{"in/", "-x", "2"}, sheet_text("in/f1.png", {0, 0, 4, 8}), 0, {}, false},
      {{"in/.trellisan-"},
       std::string(kBanner) +
           failure("Can't find any input files using the dir and search substring of "
                   "in/.trellisan-"),
       1,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const TempDir d;
    d.make_dir("in");
    d.make_dir("out");
    d.write("in/f1.png", noise_png(8, 8, 2));
    d.write("in/" + leftover, {'p', 'a', 'r', 't'});
    const RunResult r = run_trellisan(d.path(), c.args, "\n");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    std::vector<std::string> expected = {"in/", "in/f1.png", "out/"};
    if (c.leftover_stays) expected.push_back("in/" + leftover);
    expected.insert(expected.end(), c.written.begin(), c.written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(d.list(), expected);
    if (c.leftover_stays) {
      EXPECT_EQ(d.read("in/" + leftover), (std::vector<uint8_t>{'p', 'a', 'r', 't'}));
    }
  }
}

// The temporary name does not grow with the target's, so in-place runs
// work up to the longest name the file system takes.
TEST_F(ReplaceRun, NamesUpToTheLongestAllowedAreReplacedInPlace) {
  // PNG inputs are opaque only in their middle, so the output is smaller
  // than the input and shows that it was replaced.
  TestImage sheet(16, 8);
  sheet.fill(3, 2, 5, 6, 0xFF00FF00u);
  sheet.fill(11, 2, 13, 6, 0xFF0000FFu);
  const std::vector<uint8_t> frame_bytes = png_rgba(marked_image(8, 8, 2, 2, 6, 6, 1));
  const std::vector<uint8_t> sheet_bytes = png_rgba(sheet);
  const std::vector<uint8_t> jpeg_bytes = noise_jpeg(16, 8, 3);
  for (const size_t length : {245u, 250u, 255u}) {
    struct Case {
      std::string name;
      std::vector<std::string> args;
      const std::vector<uint8_t>& input;
      std::string out;
      int width, height;  // of a PNG output; 0 for JPEG
    };
    const std::string frame = std::string(length - 5, 'a') + "1.png";
    const std::string png_sheet = std::string(length - 4, 's') + ".png";
    const std::string jpeg_sheet = std::string(length - 4, 'j') + ".jpg";
    const Case cases[] = {
        {frame,
         {frame.substr(0, length - 5)},
         frame_bytes,
         sequence_text(frame, frame, {2, 2, 6, 6}),
         4,
         4},
        {png_sheet, {png_sheet, "-x", "2"}, sheet_bytes, sheet_text(png_sheet, {3, 2, 5, 6}), 4, 4},
        {jpeg_sheet,
         {jpeg_sheet, "-x", "2"},
         jpeg_bytes,
         sheet_text(jpeg_sheet, {0, 0, 8, 8}),
         0,
         0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name.substr(0, 1) + " x " + std::to_string(length));
      const TempDir d;
      d.write(c.name, c.input);
      const RunResult r = run_trellisan(d.path(), c.args);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(d.list(), std::vector<std::string>{c.name});
      const std::vector<uint8_t> now = d.read(c.name);
      if (c.width == 0) {
        EXPECT_NE(now, c.input);  // written again at the writer's own quality
      } else {
        const PngHeader header = png_header(now);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
      }
    }
  }
}

// --- interruption ---------------------------------------------------------------

// Every signal whose default action ends a process, and the status a shell
// shows for it.
struct SignalCase {
  const char* name;
  int signal;
  int jobs;
};

std::ostream& operator<<(std::ostream& os, const SignalCase& c) {
  return os << c.name << " with " << c.jobs << " jobs";
}

std::vector<SignalCase> signal_cases() {
  const std::pair<const char*, int> signals[] = {
      {"HUP", SIGHUP},   {"INT", SIGINT},       {"QUIT", SIGQUIT}, {"TERM", SIGTERM},
      {"PIPE", SIGPIPE}, {"ALRM", SIGALRM},     {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
      {"PROF", SIGPROF}, {"VTALRM", SIGVTALRM}, {"XCPU", SIGXCPU},
  };
  std::vector<SignalCase> cases;
  for (const auto& s : signals) {
    for (const int jobs : {1, 8}) cases.push_back({s.first, s.second, jobs});
  }
  return cases;
}

// Large frames of noise take a good part of a second each to encode as
// PNG, which is when a run is caught. Three of them in in/, and the old
// outputs in out/.
// Runs `in/f -o out/c` in dir with the signal sent as soon as a temporary
// file is seen; false when no temporary file ever showed up.
bool run_signalled_while_writing(const TempDir& dir, int signal_number, const RunOptions& base,
                                 RunResult& r) {
  bool seen = false;
  RunOptions options = base;
  options.while_running = [&](int pid) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < give_up) {
      seen = has_temp_file(dir.list());
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (seen) kill(pid, signal_number);
  };
  r = run_trellisan(dir.path(), {"in/f", "-o", "out/c"}, "", options);
  return seen;
}

class SignalRun : public testing::TestWithParam<SignalCase> {
 protected:
  static constexpr int kSide = 1500;
  static constexpr int kFrames = 3;

  void SetUp() override {
    if (testing_windows_binary()) {
      GTEST_SKIP() << "Unix signals end a Wine process without a console event";
    }
    dir.make_dir("in");
    dir.make_dir("out");
    for (int i = 1; i <= kFrames; ++i) {
      dir.write("in/f" + std::to_string(i) + ".bmp",
                noise_bmp(kSide, kSide, static_cast<uint32_t>(i)));
    }
  }

  static std::string full_text() {
    const Box whole = {0, 0, kSide, kSide};
    std::string text = found(kFrames);
    for (int i = 1; i <= kFrames; ++i) {
      text += "in/f" + std::to_string(i) + ".bmp - " + rect_text("Rect", whole);
    }
    text += rect_text("Final bounding Rect", whole);
    for (int i = 1; i <= kFrames; ++i) text += "Writing out/c" + std::to_string(i) + ".png...\n";
    return text;
  }

  void put_old_outputs() const {
    for (int i = 1; i <= kFrames; ++i) dir.write("out/c" + std::to_string(i) + ".png", kOldPng);
  }

  bool run_caught_writing(int signal_number, const RunOptions& base, RunResult& r) const {
    return run_signalled_while_writing(dir, signal_number, base, r);
  }

  // Every old output as it was or fully replaced.
  void expect_old_or_replaced() const {
    for (int i = 1; i <= kFrames; ++i) {
      const std::string name = "out/c" + std::to_string(i) + ".png";
      const std::vector<uint8_t> bytes = dir.read(name);
      if (bytes != kOldPng) {
        EXPECT_EQ(decode_png(bytes).width, kSide) << name;
      }
    }
  }

  TempDir dir;
};

// A run caught writing ends as the signal ends a process, leaving every old
// file as it was or fully replaced and no temporary file behind, with one
// worker or many. A run that finishes before the signal lands is tried
// again, a few times.
TEST_P(SignalRun, RemovesTheTemporaryFilesAndEndsTheRunAsTheSignalDoes) {
  const SignalCase& c = GetParam();
  const ScopedEnv jobs("TRELLISAN_JOBS", std::to_string(c.jobs));
  const std::string text = full_text();
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    put_old_outputs();
    const std::vector<std::string> before = dir.list();
    RunResult r;
    ASSERT_TRUE(run_caught_writing(c.signal, RunOptions(), r))
        << "the run never wrote a temporary file";
    if (r.status == 0) continue;  // it had just finished; try again
    caught = true;
    EXPECT_EQ(r.status, 128 + c.signal) << r.out << r.err;
    // Whatever reached the console before the end is the start of a
    // whole run's text, with no report after it.
    EXPECT_EQ(text.compare(0, r.out.size(), r.out), 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.list(), before);
    expect_old_or_replaced();
  }
  EXPECT_TRUE(caught) << "no run was caught writing";
}

INSTANTIATE_TEST_SUITE_P(EveryEndingSignal, SignalRun, testing::ValuesIn(signal_cases()),
                         [](const testing::TestParamInfo<SignalCase>& p) {
                           return std::string(p.param.name) + "_" + std::to_string(p.param.jobs) +
                                  "_jobs";
                         });

// A signal ignored at start (nohup, a shell's background job) stays
// ignored: the run goes on to its end.
TEST_F(ReplaceRun, SignalIgnoredAtStartStaysIgnored) {
  if (testing_windows_binary()) GTEST_SKIP() << "Unix signals do not reach a Wine process as such";
  constexpr int kSide = 1000;
  dir.make_dir("in");
  dir.make_dir("out");
  for (int i = 1; i <= 2; ++i) {
    dir.write("in/f" + std::to_string(i) + ".bmp", noise_bmp(kSide, kSide, 10u + i));
  }
  for (const int signal_number : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    RunOptions options;
    options.ignored_signals = {signal_number};
    RunResult r;
    EXPECT_TRUE(run_signalled_while_writing(dir, signal_number, options, r));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in/", "in/f1.bmp", "in/f2.bmp", "out/",
                                                    "out/c1.png", "out/c2.png"}));
    EXPECT_EQ(decode_png(dir.read("out/c2.png")).width, kSide);
  }
}

// SIGPIPE as a pipeline gives it (`trellisan ... | grep -m1 Writing`):
// standard output is closed while the write pass runs, and the next
// write to it ends the run as SIGPIPE does, with no temporary file left,
// with one worker or many. The frames are many and small, so that the
// console text goes on well past the write that is read last.
TEST_F(ReplaceRun, ClosedStandardOutputEndsTheRunAsSigpipeDoes) {
  if (testing_windows_binary()) GTEST_SKIP() << "a closed pipe does not raise SIGPIPE in Wine";
  constexpr int kFrames = 600;
  dir.make_dir("in");
  dir.make_dir("out");
  const std::vector<uint8_t> frame = png_rgba(marked_image(8, 8, 1, 1, 7, 7, 1));
  for (int i = 0; i < kFrames; ++i) {
    dir.write("in/f" + std::to_string(1000 + i) + ".png", frame);
  }
  for (const int jobs : {1, 8}) {
    SCOPED_TRACE(std::to_string(jobs) + " jobs");
    const ScopedEnv jobs_env("TRELLISAN_JOBS", std::to_string(jobs));
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      for (const std::string& name : dir.list()) {
        if (name.rfind("out/c", 0) == 0) std::remove(dir.file(name).c_str());
      }
      RunOptions options;
      options.close_output_after = "Writing";
      const RunResult r = run_trellisan(dir.path(), {"in/f", "-o", "out/c"}, "", options);
      if (r.status == 0) continue;  // all was written before the pipe closed
      caught = true;
      EXPECT_EQ(r.status, 128 + SIGPIPE) << r.err;
      EXPECT_EQ(r.err, "");
      const std::vector<std::string> names = dir.list();
      EXPECT_FALSE(has_temp_file(names));
      int written = 0;
      for (const std::string& name : names) {
        if (name.rfind("out/c", 0) != 0) continue;
        ++written;
        EXPECT_EQ(decode_png(dir.read(name)).width, 6) << name;
      }
      EXPECT_LT(written, kFrames) << "the run was not cut short";
    }
    EXPECT_TRUE(caught) << "no run met the closed pipe";
  }
}

// --- permissions, owner, links -------------------------------------------------

// The run's user: root drops to nobody for these tests, since permissions
// do not apply to root. That user runs a copy of the program made in `dir`,
// since the build itself may be out of their reach.
RunOptions as_plain_user(const TempDir& dir) {
  RunOptions options;
  if (geteuid() == 0) {
    options.uid = 65534;
    options.gid = 65534;
    options.binary = copy_for_user(dir, options.uid, options.gid);
  }
  return options;
}

// Why the user of as_plain_user cannot run the program copied into dir;
// empty when it can.
std::string why_plain_user_cannot_run(const RunOptions& options, const TempDir& dir) {
  if (options.uid == -1 || !options.binary.empty()) return "";
  return "user " + std::to_string(options.uid) + " cannot reach " + dir.path() +
         ": a directory above it is closed to other users (set TMPDIR to one that is open, "
         "such as /tmp)";
}

// Only the permission to write is asked for: a file that may be written
// but not read is replaced, one that may not be written is not, and a pipe
// in the output's place does not block the check.
TEST_F(ReplaceRun, ExistingOutputsNeedWritePermissionOnly) {
  if (testing_windows_binary()) {
    GTEST_SKIP() << "another user cannot run in the Wine prefix; Windows has attributes for this";
  }
  struct Case {
    mode_t mode;
    int status;
    std::string tail;
  };
  const Case cases[] = {
      {0200, 0, ""},
      {0600, 0, ""},
      {0400, 1, failure("Permission denied")},
      {0000, 1, failure("Permission denied")},
  };
  const TempDir program;
  const RunOptions options = as_plain_user(program);
  const std::string unreachable = why_plain_user_cannot_run(options, program);
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const TempDir d;
    ASSERT_EQ(chmod(d.path().c_str(), 0777), 0);
    d.write("f1.png", noise_png(8, 8, 4));
    d.write("c1.png", kOldPng);
    ASSERT_EQ(chmod(d.file("c1.png").c_str(), c.mode), 0);
    if (options.uid != -1) {
      ASSERT_EQ(chown(d.file("c1.png").c_str(), static_cast<uid_t>(options.uid),
                      static_cast<gid_t>(options.gid)),
                0);
    }
    const RunResult r = run_trellisan(d.path(), {"f", "-o", "c"}, "\n", options);
    EXPECT_EQ(r.out, sequence_text("f1.png", "c1.png", {0, 0, 8, 8}) + c.tail);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(d.list(), (std::vector<std::string>{"c1.png", "f1.png"}));
    EXPECT_EQ(lstat_of(d.file("c1.png")).st_mode & 07777, c.mode);
    ASSERT_EQ(chmod(d.file("c1.png").c_str(), 0600), 0);  // to look inside
    if (c.status == 0) {
      EXPECT_EQ(decode_png(d.read("c1.png")).width, 8);
    } else {
      EXPECT_EQ(d.read("c1.png"), kOldPng);
    }
  }
}

// Replacing a file, or making a new one, needs a directory that takes a
// new file: the temporary one, which is renamed over the target (as
// sed -i does). Where the directory takes none, the error names it and
// gives the system's reason, and the old file stays whole. In a sticky
// directory the temporary file can be made, but only the owner of a file
// (or of the directory) may replace it.
// So for the data file, whose place is checked before the first
// write, and for a dry run, which foresees it from the permissions, the
// sticky bit and the owners, and says the same.
TEST_F(ReplaceRun, DirectoryThatTakesNoNewFileIsNamedWithTheSystemsReason) {
  if (testing_windows_binary()) {
    GTEST_SKIP() << "another user cannot run in the Wine prefix; Windows has attributes for this";
  }
  struct Case {
    const char* what;
    mode_t dir_mode;
    bool dir_of_another;  // owned by root rather than by the run's user
    bool old_output;      // the file in out/ exists
    bool output_of_another;
    std::string tail;  // "{file}" for the file in out/
  };
  const std::string refused = failure("Cannot make a temporary file in out/: Permission denied");
  const Case cases[] = {
      {"an output in a directory the user may not write", 0555, false, true, false, refused},
      {"a new output there", 0555, false, false, false, refused},
      {"a sticky directory of another user", 01755, true, true, false, refused},
      {"another user's output in a sticky directory all may write", 01777, true, true, true,
       failure("Cannot replace {file}, another user's file in the sticky directory out/: "
               "Operation not permitted")},
      {"the user's own output there", 01777, true, true, false, ""},
  };
  // The file in out/: an image, written as the run goes, or the data file,
  // checked before the first image is written.
  struct Target {
    const char* file;
    std::vector<std::string> args;
    std::string out;  // of a run that writes it
  };
  const std::string checked = sequence_text("f1.png", "c1.png", {0, 0, 8, 8});
  const Target targets[] = {
      {"out/c1.png", {"f", "-o", "out/c"}, sequence_text("f1.png", "out/c1.png", {0, 0, 8, 8})},
      {"out/d.json", {"f", "-o", "c", "--data=out/d.json"}, checked + "Writing out/d.json...\n"},
  };
  const TempDir program;
  const RunOptions options = as_plain_user(program);
  const std::string unreachable = why_plain_user_cannot_run(options, program);
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  const uid_t user = options.uid == -1 ? geteuid() : static_cast<uid_t>(options.uid);
  const gid_t group = options.gid == -1 ? getegid() : static_cast<gid_t>(options.gid);
  for (const Target& t : targets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + t.file);
      if ((c.dir_of_another || c.output_of_another) && options.uid == -1) {
        std::printf("skipped, as another user is needed: %s\n", c.what);
        continue;
      }
      std::string tail = c.tail;
      const size_t mark = tail.find("{file}");
      if (mark != std::string::npos) tail.replace(mark, 6, t.file);
      // An image fails as it is written, the data file before any write.
      const std::string data_file = "out/d.json";
      const std::string expected =
          tail.empty()
              ? t.out
              : (t.file == data_file ? checked.substr(0, checked.rfind("Writing")) : t.out) + tail;
      const TempDir d;
      d.write("f1.png", noise_png(8, 8, 9));
      d.make_dir("out");
      // The images of the data file's runs go here.
      ASSERT_EQ(chown(d.path().c_str(), user, group), 0);
      if (c.old_output) {
        d.write(t.file, kOldPng);
        ASSERT_EQ(chmod(d.file(t.file).c_str(), 0666), 0);
        if (!c.output_of_another) {
          ASSERT_EQ(chown(d.file(t.file).c_str(), user, group), 0);
        }
      }
      if (!c.dir_of_another) {
        ASSERT_EQ(chown(d.file("out").c_str(), user, group), 0);
      }
      ASSERT_EQ(chmod(d.file("out").c_str(), c.dir_mode), 0);
      const std::vector<std::string> before = d.list();
      std::vector<std::string> dry_args = t.args;
      dry_args.push_back("--dry-run");
      const RunResult dry = run_trellisan(d.path(), dry_args, "\n", options);
      EXPECT_EQ(dry.out, as_dry_run(expected));
      EXPECT_EQ(dry.status, tail.empty() ? 0 : 1);
      EXPECT_EQ(d.list(), before);
      const RunResult r = run_trellisan(d.path(), t.args, "\n", options);
      EXPECT_EQ(r.out, expected);
      EXPECT_EQ(r.status, tail.empty() ? 0 : 1);
      EXPECT_FALSE(has_temp_file(d.list()));
      if (tail.empty()) {
        EXPECT_NE(d.read(t.file), kOldPng);
      } else {
        EXPECT_EQ(d.list(), before);
        if (c.old_output) {
          EXPECT_EQ(d.read(t.file), kOldPng);
        }
      }
      chmod(d.file("out").c_str(), 0755);
    }
  }
}

// The JPEG writer, which has words of its own for a file it cannot
// create, names such a directory the same way.
TEST_F(ReplaceRun, JpegSheetInADirectoryThatTakesNoNewFileIsNamedToo) {
  if (testing_windows_binary()) {
    GTEST_SKIP() << "another user cannot run in the Wine prefix; Windows has attributes for this";
  }
  const TempDir program;
  const RunOptions options = as_plain_user(program);
  const std::string unreachable = why_plain_user_cannot_run(options, program);
  if (!unreachable.empty()) GTEST_SKIP() << unreachable;
  const uid_t user = options.uid == -1 ? geteuid() : static_cast<uid_t>(options.uid);
  const gid_t group = options.gid == -1 ? getegid() : static_cast<gid_t>(options.gid);
  dir.make_dir("out");
  const std::vector<uint8_t> old = noise_jpeg(16, 8, 12);
  dir.write("out/s.jpg", old);
  ASSERT_EQ(chown(dir.file("out/s.jpg").c_str(), user, group), 0);
  ASSERT_EQ(chown(dir.file("out").c_str(), user, group), 0);
  ASSERT_EQ(chmod(dir.file("out").c_str(), 0555), 0);
  const RunResult r = run_trellisan(dir.path(), {"out/s", "-x", "2"}, "\n", options);
  chmod(dir.file("out").c_str(), 0755);
  EXPECT_EQ(r.out, sheet_text("out/s.jpg", {0, 0, 8, 8}) +
                       failure("Cannot make a temporary file in out/: Permission denied"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(dir.read("out/s.jpg"), old);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"out/", "out/s.jpg"}));
}

// A pipe in an output's place is another program's: it is refused before
// any write (the check never opens it, so never waits for a reader), in a
// dry run too, and stays. A link to one is replaced itself.
TEST_F(ReplaceRun, PipeInTheOutputsPlaceIsNeverReplaced) {
  if (testing_windows_binary()) GTEST_SKIP() << "Windows has no named pipes among files";
  dir.write("f1.png", noise_png(8, 8, 5));
  dir.write("f2.png", noise_png(8, 8, 6));
  ASSERT_EQ(mkfifo(dir.file("c2.png").c_str(), 0644), 0);
  const std::string refused = "Final bounding Rect [0, 0, 8, 8] (Size: 8 X 8)\n" +
                              failure("Not a regular file, so not replaced: c2.png");
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    std::vector<std::string> args = {"f", "-o", "c"};
    if (dry) args.push_back("--dry-run");
    const RunResult r = run_trellisan(dir.path(), args);
    EXPECT_TRUE(ends_with(r.out, refused)) << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(S_ISFIFO(lstat_of(dir.file("c2.png")).st_mode));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"c2.png", "f1.png", "f2.png"}));
  }
  ASSERT_EQ(std::rename(dir.file("c2.png").c_str(), dir.file("pipe").c_str()), 0);
  ASSERT_EQ(symlink("pipe", dir.file("c2.png").c_str()), 0);
  const RunResult r = run_trellisan(dir.path(), {"f", "-o", "c"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(S_ISREG(lstat_of(dir.file("c2.png")).st_mode));
  EXPECT_TRUE(S_ISFIFO(lstat_of(dir.file("pipe")).st_mode));
}

TEST_F(ReplaceRun, ReplacedFilesKeepTheirOwnerGroupAndMode) {
  if (testing_windows_binary()) {
    GTEST_SKIP() << "Windows files have attributes, not owners and modes";
  }
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  struct Case {
    const char* file;
    std::vector<std::string> args;
    bool jpeg;
  };
  const Case cases[] = {
      {"c1.png", {"f", "-o", "c"}, false},
      {"sheet.png", {"sheet", "-x", "2"}, false},
      {"sheet.jpg", {"sheet", "-x", "2"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const TempDir d;
    d.write("f1.png", noise_png(8, 8, 6));
    d.write(c.file, c.jpeg ? noise_jpeg(16, 8, 6) : noise_png(16, 8, 6));
    ASSERT_EQ(chown(d.file(c.file).c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(d.file(c.file).c_str(), 0640), 0);
    const std::vector<uint8_t> old = d.read(c.file);
    const RunResult r = run_trellisan(d.path(), c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(d.read(c.file), old);
    const struct stat st = lstat_of(d.file(c.file));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(has_temp_file(d.list()));
  }
}

// A symbolic link in an output's place is written through: the file at
// the end of the chain is replaced and every link stays as it was. A link
// to a pipe is replaced itself, as a plain name would be; a link to a
// directory, like a directory, and a loop of links are refused.
TEST_F(ReplaceRun, LinkedOutputsAreWrittenThroughAndStayLinks) {
  if (testing_windows_binary()) {
    GTEST_SKIP() << "the Windows build replaces a link as a name; Wine shows Unix links as files";
  }
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, contents
    const char* real;  // the file that gets the output; null: c1.png itself
    bool real_exists;
    std::string tail;  // after the Writing line
  };
  const std::string abs_real = dir.file("keep/abs.png");
  const Case cases[] = {
      {"beside", {{"out/c1.png", "real.png"}}, "out/real.png", true, ""},
      {"chain",
       {{"out/c1.png", "l2.png"}, {"out/l2.png", "../keep/real.png"}},
       "keep/real.png",
       true,
       ""},
      {"absolute", {{"out/c1.png", abs_real}}, "keep/abs.png", true, ""},
      {"dangling", {{"out/c1.png", "made.png"}}, "out/made.png", false, ""},
      {"to a pipe", {{"out/c1.png", "pipe"}}, nullptr, false, ""},
      {"loop",
       {{"out/c1.png", "c1.png"}},
       nullptr,
       false,
       failure("Too many levels of symbolic links")},
      {"to a directory", {{"out/c1.png", "../keep"}}, nullptr, false, failure("Is a directory")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir d;
    d.make_dir("out");
    d.make_dir("keep");
    d.write("f1.png", noise_png(8, 8, 7));
    ASSERT_EQ(mkfifo(d.file("out/pipe").c_str(), 0644), 0);
    if (c.real && c.real_exists) d.write(c.real, kOldPng);
    for (const auto& link : c.links) {
      const std::string target = link.second == abs_real ? d.file("keep/abs.png") : link.second;
      ASSERT_EQ(symlink(target.c_str(), d.file(link.first).c_str()), 0);
    }
    const std::vector<std::string> before = d.list();
    const RunResult r = run_trellisan(d.path(), {"f", "-o", "out/c"}, "\n");
    EXPECT_EQ(r.out, sequence_text("f1.png", "out/c1.png", {0, 0, 8, 8}) + c.tail);
    EXPECT_EQ(r.status, c.tail.empty() ? 0 : 1);
    EXPECT_FALSE(has_temp_file(d.list()));
    if (c.real) {
      for (const auto& link : c.links) {
        const std::string target = link.second == abs_real ? d.file("keep/abs.png") : link.second;
        EXPECT_EQ(link_of(d.file(link.first)), target) << link.first;
      }
      EXPECT_EQ(decode_png(d.read(c.real)).width, 8);
      std::vector<std::string> expected = before;
      if (!c.real_exists) expected.push_back(c.real);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(d.list(), expected);
    } else if (c.tail.empty()) {
      // Replaced as a name; the pipe it pointed to stays a pipe.
      EXPECT_TRUE(S_ISREG(lstat_of(d.file("out/c1.png")).st_mode));
      EXPECT_TRUE(S_ISFIFO(lstat_of(d.file("out/pipe")).st_mode));
      EXPECT_EQ(d.list(), before);
    } else {
      EXPECT_EQ(link_of(d.file("out/c1.png")), c.links[0].second);
      EXPECT_EQ(d.list(), before);
    }
  }
}

// A linked sheet is read through its link and written back through it.
TEST_F(ReplaceRun, LinkedSheetsAreWrittenThroughAndStayLinks) {
  if (testing_windows_binary()) {
    GTEST_SKIP() << "the Windows build replaces a link as a name; Wine shows Unix links as files";
  }
  for (const char* name : {"sheet.png", "sheet.jpg"}) {
    SCOPED_TRACE(name);
    const TempDir d;
    d.make_dir("real");
    const bool jpeg = std::string(name) == "sheet.jpg";
    const std::vector<uint8_t> old = jpeg ? noise_jpeg(16, 8, 8) : noise_png(16, 8, 8);
    d.write(std::string("real/") + name, old);
    ASSERT_EQ(symlink((std::string("real/") + name).c_str(), d.file(name).c_str()), 0);
    const RunResult r = run_trellisan(d.path(), {"sheet", "-x", "2"});
    EXPECT_EQ(r.out, sheet_text(name, {0, 0, 8, 8}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(link_of(d.file(name)), std::string("real/") + name);
    EXPECT_NE(d.read(std::string("real/") + name), old);
    EXPECT_EQ(d.list(), (std::vector<std::string>{"real/", std::string("real/") + name, name}));
  }
}

}  // namespace

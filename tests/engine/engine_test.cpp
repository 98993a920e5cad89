// Proof in a real engine: trellisan crops frames and sheets and writes
// their data file (--data), Phaser 3 in Debian's headless Chromium loads
// that file with load.multiatlas and
// draws every frame at (0, 0) on a canvas of its sourceSize, and what the
// canvas shows must be the original input frame: every opaque pixel the
// same and in place, every transparent pixel transparent.
//
// The browser side is harness.mjs and page.html beside this file; Phaser
// comes from the packages scripts/install-deps --engine installs. Without
// them the tests skip, unless TRELLISAN_ENGINE_TEST=required (make test
// sets it), when they fail.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bounds.h"
#include "data/data_file.h"
#include "support/bmp_file.h"
#include "support/fixtures.h"
#include "support/run.h"

namespace {

const std::string kPackages = TRELLISAN_ENGINE_PACKAGES;
const std::string kHarness = std::string(TRELLISAN_ENGINE_DIR) + "/harness.mjs";

std::string browser() {
  const char* path = std::getenv("TRELLISAN_CHROMIUM");
  return path && *path ? path : "/usr/bin/chromium";
}

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// What the test needs and this machine lacks; empty when nothing is missing.
std::string missing_parts() {
  std::string missing;
  if (access(browser().c_str(), X_OK) != 0) missing += " " + browser();
  if (!on_path("node")) missing += " node";
  if (access((kPackages + "/node_modules/phaser/package.json").c_str(), R_OK) != 0) {
    missing += " Phaser in " + kPackages;
  }
  return missing;
}

bool engine_required() {
  const char* value = std::getenv("TRELLISAN_ENGINE_TEST");
  return value && std::string(value) == "required";
}

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs node with the arguments. The harness stops itself after 60 s; should
// it not, it is asked to stop (and so to stop its browser) after 120 s, and
// killed 10 s later.
Outcome run_node(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_strings = {"node"};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = exec_argv(argv_strings);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);

  Outcome outcome;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  int signals_sent = 0;
  for (;;) {
    const auto waited = Clock::now() - start;
    if (signals_sent == 0 && waited > std::chrono::seconds(120)) {
      kill(pid, SIGTERM);
      signals_sent = 1;
    } else if (signals_sent == 1 && waited > std::chrono::seconds(130)) {
      kill(pid, SIGKILL);
      signals_sent = 2;
    }
    pollfd fd = {pipe_fds[0], POLLIN, 0};
    if (poll(&fd, 1, 1000) < 0 && errno != EINTR) break;
    if (fd.revents == 0) continue;
    char buf[4096];
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    if (n > 0) {
      outcome.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = exit_status_of(status);
  return outcome;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One image a run writes, with the size of the frame or cell its frames
// come from.
struct Written {
  std::string path;
  int source_width, source_height;
};

struct EngineCase {
  std::string name;
  std::map<std::string, std::vector<uint8_t>> inputs;  // by path in the run's directory
  std::vector<std::string> directories;                // to make first
  std::vector<std::string> args;
  std::string data;  // the data file's path in the run's directory
  bool sheets = false;
  int padding = 0, frames_x = 1, frames_y = 1;
  // Sequence mode with --sheet: the cell that shows each frame, and the
  // sheet's columns.
  std::vector<size_t> sheet_cells;
  int sheet_columns = 1;
  std::vector<Written> written;  // in the order written
  // Every frame the data file names, as it was in the input.
  std::map<std::string, TestImage> originals;
  PixelRule rule;
};

void PrintTo(const EngineCase& c, std::ostream* os) { *os << c.name; }

// What the data file must hold, from the run's console output (the shared
// rect of the sequence, or of each sheet) and the case's geometry.
std::string data_for(const EngineCase& c, const std::string& run_dir, const std::string& out) {
  std::vector<Rect> rects;
  const std::string kFinal = "Final bounding Rect [";
  for (size_t at = out.find(kFinal); at != std::string::npos; at = out.find(kFinal, at + 1)) {
    int l, t, r, b;
    if (std::sscanf(out.c_str() + at + kFinal.size(), "%d, %d, %d, %d]", &l, &t, &r, &b) != 4) {
      throw std::runtime_error("cannot read the rect in: " + out);
    }
    rects.emplace_back(l, t, r, b);
  }
  std::vector<DataImage> images;
  if (!c.sheet_cells.empty()) {
    // One sheet of cells of the cut size, and a frame per input named as
    // its file would have been.
    if (rects.size() != 1) throw std::runtime_error("not one shared rect in: " + out);
    const int w = rects[0].get_width() + 2 * c.padding, h = rects[0].get_height() + 2 * c.padding;
    const size_t cells = *std::max_element(c.sheet_cells.begin(), c.sheet_cells.end()) + 1;
    const int columns = c.sheet_columns;
    const int rows = static_cast<int>((cells + columns - 1) / columns);
    std::vector<DataImage> frames;
    std::vector<Rect> corners;
    for (size_t i = 0; i < c.sheet_cells.size(); ++i) {
      frames.push_back(sequence_data_image("cut" + std::to_string(i + 1) + ".png", rects[0],
                                           c.padding, c.written[0].source_width,
                                           c.written[0].source_height));
      const int x = static_cast<int>(c.sheet_cells[i]) % columns * w;
      const int y = static_cast<int>(c.sheet_cells[i]) / columns * h;
      corners.emplace_back(x, y, x + w, y + h);
    }
    images.push_back(
        sequence_sheet_data_image(c.written[0].path, w * columns, h * rows, frames, corners));
  } else if (!c.sheets) {
    if (rects.size() != 1) throw std::runtime_error("not one shared rect in: " + out);
    for (const Written& w : c.written) {
      images.push_back(
          sequence_data_image(w.path, rects[0], c.padding, w.source_width, w.source_height));
    }
  } else {
    if (rects.size() != c.written.size()) throw std::runtime_error("a rect per sheet: " + out);
    for (size_t i = 0; i < rects.size(); ++i) {
      Rect shared = rects[i];
      shared.right -= std::max(c.padding, 0);  // the printed rect holds the padding
      const Written& w = c.written[i];
      images.push_back(sheet_data_image(w.path, TextureFormat::kRgba8888, shared, c.padding,
                                        c.frames_x, c.frames_y, w.source_width, w.source_height));
    }
  }
  return data_file_text(images, c.data, run_dir);
}

struct Readback {
  std::string filename;
  TestImage image;
};

std::vector<Readback> read_back(const std::string& dir) {
  std::vector<Readback> frames;
  std::stringstream list(read_text(dir + "/frames.tsv"));
  for (std::string line; std::getline(list, line);) {
    std::stringstream fields(line);
    std::string index, width, height, filename;
    std::getline(fields, index, '\t');
    std::getline(fields, width, '\t');
    std::getline(fields, height, '\t');
    std::getline(fields, filename);
    const std::string rgba = read_text(dir + "/frame-" + index + ".rgba");
    Readback frame{filename, TestImage(std::stoi(width), std::stoi(height))};
    if (rgba.size() != frame.image.pixels.size() * 4) {
      throw std::runtime_error("frame " + filename + " has " + std::to_string(rgba.size()) +
                               " bytes");
    }
    for (size_t i = 0; i < frame.image.pixels.size(); ++i) {
      const auto byte = [&](size_t k) { return static_cast<uint32_t>(uint8_t(rgba[4 * i + k])); };
      frame.image.pixels[i] = byte(3) << 24 | byte(0) << 16 | byte(1) << 8 | byte(2);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

class EngineTest : public testing::TestWithParam<EngineCase> {};

TEST_P(EngineTest, PhaserDrawsEveryFrameAsItWasInTheInput) {
  const std::string missing = missing_parts();
  if (!missing.empty()) {
    const std::string why = "missing:" + missing + "; scripts/install-deps --engine installs them";
    if (engine_required()) FAIL() << why;
    GTEST_SKIP() << why << " (make test requires them)";
  }
  const EngineCase& c = GetParam();
  TempDir dir;
  dir.make_dir("run");
  dir.make_dir("readback");
  const std::string run_dir = dir.file("run");
  for (const std::string& d : c.directories) dir.make_dir("run/" + d);
  for (const auto& [path, bytes] : c.inputs) dir.write("run/" + path, bytes);

  std::vector<std::string> args = c.args;
  args.push_back("--data=" + c.data);
  const RunResult r = run_trellisan(run_dir, args);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const Written& w : c.written) ASSERT_TRUE(dir.exists("run/" + w.path)) << w.path;
  ASSERT_EQ(read_text(dir.file("run/" + c.data)), data_for(c, run_dir, r.out));

  const Outcome engine = run_node({kHarness, run_dir, c.data, kPackages, dir.file("readback")});
  ASSERT_EQ(engine.status, 0) << engine.output;

  const std::vector<Readback> frames = read_back(dir.file("readback"));
  ASSERT_EQ(frames.size(), c.originals.size());
  size_t opaque = 0;
  for (const Readback& frame : frames) {
    const auto original = c.originals.find(frame.filename);
    ASSERT_NE(original, c.originals.end()) << frame.filename;
    const TestImage& want = original->second;
    ASSERT_EQ(frame.image.width, want.width) << frame.filename;
    ASSERT_EQ(frame.image.height, want.height) << frame.filename;
    for (int y = 0; y < want.height; ++y) {
      for (int x = 0; x < want.width; ++x) {
        const uint32_t got = frame.image.at(x, y);
        const uint32_t expected = want.at(x, y);
        // A keyed pixel keeps its colour inside the shared rect and is not
        // drawn outside it; any other pixel is exactly what it was, and a
        // transparent one (alpha 0) shows nothing.
        const bool keyed = c.rule.use_colour_key && expected == c.rule.colour_key;
        if (expected >> 24 == 0) {
          ASSERT_EQ(got >> 24, 0u) << frame.filename << " at " << x << ", " << y;
        } else if (keyed) {
          ASSERT_TRUE(got == expected || got >> 24 == 0)
              << frame.filename << " at " << x << ", " << y << ": " << std::hex << got;
        } else {
          ASSERT_EQ(got, expected) << frame.filename << " at " << x << ", " << y;
          ++opaque;
        }
      }
    }
  }
  EXPECT_GT(opaque, 0u) << "no opaque pixel was compared";
}

// Cell i of a sheet of fx x fy cells of cw x ch, counted column by column.
TestImage cell_of(const TestImage& sheet, int cw, int ch, int fy, int i) {
  const int c = i / fy, r = i % fy;
  TestImage cell(cw, ch);
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) cell.set(x, y, sheet.at(c * cw + x, r * ch + y));
  }
  return cell;
}

struct Box {
  int left, top, right, bottom;  // in cell coordinates; all 0 for a blank cell
};

// A sheet on a background colour whose drawn cells carry markers of their
// sheet position, so that a pixel out of place shows.
TestImage sheet_of(int cw, int ch, int fx, int fy, const std::vector<Box>& cells,
                   uint32_t background, int tag) {
  TestImage sheet(cw * fx, ch * fy, background);
  for (int i = 0; i < fx * fy; ++i) {
    const Box& b = cells[static_cast<size_t>(i)];
    const int c = i / fy, r = i % fy;
    for (int y = b.top; y < b.bottom; ++y) {
      for (int x = b.left; x < b.right; ++x) {
        sheet.set(c * cw + x, r * ch + y, marker(c * cw + x, r * ch + y, tag + i));
      }
    }
  }
  return sheet;
}

void add_cells(EngineCase& c, const std::string& name, const TestImage& sheet, int cw, int ch) {
  for (int i = 0; i < c.frames_x * c.frames_y; ++i) {
    c.originals[name + "#" + std::to_string(i)] = cell_of(sheet, cw, ch, c.frames_y, i);
  }
}

// Frames of 40 x 30, the third blank, cropped with a border of 2 into
// another directory; the data file sits in a third one.
EngineCase sequence_case() {
  EngineCase c;
  c.name = "SequenceWithPaddingAndABlankFrame";
  const Box boxes[] = {{5, 3, 20, 18}, {8, 6, 29, 23}, {0, 0, 0, 0}, {6, 4, 25, 20}};
  c.directories = {"frames", "out", "data"};
  c.args = {"frames/walk", "-o", "out/cut", "-p", "2"};
  c.data = "data/walk.json";
  c.padding = 2;
  for (int i = 0; i < 4; ++i) {
    const Box& b = boxes[i];
    const TestImage frame = marked_image(40, 30, b.left, b.top, b.right, b.bottom, i + 1);
    const std::string n = std::to_string(i + 1);
    c.inputs["frames/walk" + n + ".png"] = png_rgba(frame);
    c.written.push_back({"out/cut" + n + ".png", 40, 30});
    c.originals["cut" + n + ".png"] = frame;
  }
  return c;
}

// Six frames of 40 x 30 into one sheet of two columns, with a border of
// 1: the fourth repeats the second and the sixth the first, so that four
// cells show six frames.
EngineCase one_sheet_case() {
  EngineCase c;
  c.name = "SequenceIntoOneSheetWithRepeatsMerged";
  const Box boxes[] = {{5, 3, 20, 18}, {8, 6, 29, 23}, {3, 9, 14, 27},
                       {8, 6, 29, 23}, {6, 4, 25, 20}, {5, 3, 20, 18}};
  const int tags[] = {1, 2, 3, 2, 5, 1};
  c.directories = {"frames", "out", "data"};
  c.args = {
      "frames/walk",       "-o", "out/cut", "-p", "1", "--sheet=out/walk.png", "--sheet-columns=2",
      "--merge-duplicates"};
  c.data = "data/walk.json";
  c.padding = 1;
  c.sheet_cells = {0, 1, 2, 1, 3, 0};
  c.sheet_columns = 2;
  for (int i = 0; i < 6; ++i) {
    const Box& b = boxes[i];
    const TestImage frame = marked_image(40, 30, b.left, b.top, b.right, b.bottom, tags[i]);
    const std::string n = std::to_string(i + 1);
    c.inputs["frames/walk" + n + ".png"] = png_rgba(frame);
    c.originals["cut" + n + ".png"] = frame;
  }
  c.written = {{"out/walk.png", 40, 30}};
  return c;
}

// A 4 x 2 sheet of 24 x 20 cells, one of them blank, rebuilt in place with
// 3 columns of padding after each cell.
EngineCase png_sheet_case() {
  EngineCase c;
  c.name = "PngSheetWithPadding";
  c.sheets = true;
  c.padding = 3, c.frames_x = 4, c.frames_y = 2;
  const TestImage sheet = sheet_of(24, 20, 4, 2,
                                   {{3, 2, 15, 14},
                                    {5, 4, 20, 18},
                                    {2, 6, 12, 16},
                                    {0, 0, 0, 0},
                                    {7, 1, 22, 12},
                                    {4, 3, 18, 19},
                                    {1, 5, 10, 15},
                                    {6, 2, 16, 17}},
                                   0, 1);
  c.inputs["coin.png"] = png_rgba(sheet);
  c.args = {"coin.png", "-x", "4", "-y", "2", "-p", "3"};
  c.data = "coin.json";
  c.written = {{"coin.png", 24, 20}};
  add_cells(c, "coin.png", sheet, 24, 20);
  return c;
}

// A 24-bit BMP of 3 x 1 cells of 20 x 16 on magenta, keyed with -t, and
// written as a PNG beside it; the data file sits in a subdirectory.
EngineCase bmp_sheet_case() {
  EngineCase c;
  c.name = "BmpSheetWithPaddingAndAColourKey";
  c.sheets = true;
  c.padding = 2, c.frames_x = 3, c.frames_y = 1;
  c.rule = {true, 0xFFFF00FFu};
  const TestImage sheet =
      sheet_of(20, 16, 3, 1, {{4, 3, 14, 12}, {6, 2, 17, 13}, {3, 5, 12, 15}}, 0xFFFF00FFu, 1);
  bmpfile::Image bmp;
  bmp.width = sheet.width;
  bmp.height = sheet.height;
  for (const uint32_t colour : sheet.pixels) bmp.pixels.push_back(colour & 0xFFFFFFu);
  c.inputs["bird.bmp"] = bmpfile::encode(bmp);
  c.directories = {"atlas"};
  c.args = {"bird.bmp", "-x", "3", "-t", "255,0,255", "-p", "2"};
  c.data = "atlas/bird.json";
  c.written = {{"bird.png", 20, 16}};
  add_cells(c, "bird.png", sheet, 20, 16);
  return c;
}

// Two sheets of different cell sizes in one run, written to another
// directory, one texture each in one data file.
EngineCase two_sheets_case() {
  EngineCase c;
  c.name = "TwoSheetsInOneRun";
  c.sheets = true;
  c.padding = 1, c.frames_x = 3, c.frames_y = 2;
  const TestImage a = sheet_of(
      16, 16, 3, 2,
      {{2, 3, 9, 12}, {4, 1, 14, 10}, {3, 3, 11, 15}, {1, 2, 8, 9}, {5, 4, 13, 14}, {2, 6, 10, 13}},
      0, 1);
  const TestImage b = sheet_of(
      20, 12, 3, 2,
      {{6, 2, 15, 9}, {3, 1, 12, 8}, {8, 3, 18, 11}, {5, 0, 14, 6}, {4, 2, 16, 10}, {7, 4, 13, 11}},
      0, 7);
  c.directories = {"sheets", "out"};
  c.inputs["sheets/a.png"] = png_rgba(a);
  c.inputs["sheets/b.png"] = png_rgba(b);
  c.args = {"sheets/", "-x", "3", "-y", "2", "-p", "1", "-o", "out/"};
  c.data = "sheets.json";
  c.written = {{"out/a.png", 16, 16}, {"out/b.png", 20, 12}};
  add_cells(c, "a.png", a, 16, 16);
  add_cells(c, "b.png", b, 20, 12);
  return c;
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineTest,
                         testing::Values(sequence_case(), one_sheet_case(), png_sheet_case(),
                                         bmp_sheet_case(), two_sheets_case()),
                         [](const testing::TestParamInfo<EngineCase>& p) { return p.param.name; });

}  // namespace

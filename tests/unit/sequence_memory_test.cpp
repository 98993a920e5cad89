// Sequence mode's memory budget, set through its settings: the frames the
// bounds pass decodes are kept for the write pass, in input order, while
// they fit in the budget; the others are decoded again. What is kept
// depends on the files alone, and the outputs are those of one job with
// every frame kept, whatever the budget and the job count (the budget
// also holds back the workers, kept frames included: memory_budget_test).
#include "sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "cl/log.h"
#include "cl/string_help.h"
#include "support/fixtures.h"
#include "support/run.h"

namespace {

constexpr int kFrames = 24;
constexpr uint64_t kFrameBytes = 24 * 20 * 4;  // one decoded frame
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

std::string frame_name(int i) { return (i < 10 ? "f0" : "f") + std::to_string(i) + ".png"; }
std::string output_name(int i) { return (i < 10 ? "o0" : "o") + std::to_string(i) + ".png"; }

// Frames f01.png ... f24.png, each drawn in a rect that moves with its
// number, in colours that tell the frame and the tag apart. The rects do not
// depend on the tag, so a frame redrawn with another tag keeps its rect.
void write_frames(const TempDir& dir, int tag) {
  for (int i = 1; i <= kFrames; ++i) {
    dir.write(frame_name(i),
              png_rgba(marked_image(24, 20, 2 + i % 7, 1 + i % 5, 9 + i % 11, 8 + i % 9, tag + i)));
  }
}

struct Outcome {
  std::string log;  // with the directory's path as DIR
  std::vector<std::string> listing;
  std::map<std::string, std::vector<uint8_t>> files;
};

// Crops the frames of `dir` with a padding of 2, and the output settings
// given (a sheet, edge work). `between` runs on the calling thread when the
// bounds pass logs its final line, that is after every frame was measured
// and before the first is written.
Outcome crop(const TempDir& dir, int jobs, uint64_t budget,
             const std::function<void()>& between = nullptr, const std::string& sheet_name = "",
             const OutputSettings& output = {}) {
  Outcome o;
  {
    const CL_Slot_v3 slot =
        CL_Log::sig_log().connect([&](const std::string&, int, const std::string& text) {
          o.log += text;
          if (between && text.rfind("Final bounding Rect", 0) == 0) between();
        });
    ModeSettings settings;
    settings.padding = 2;
    settings.jobs = jobs;
    settings.memory_budget = budget;
    settings.output = output;
    if (!sheet_name.empty()) settings.sheet_path = dir.file(sheet_name);
    Sequence mode(dir.file("f"), dir.file("o"), settings);
    mode.run();
  }
  replace_all(dir.path(), "DIR", o.log);
  o.listing = dir.list();
  for (const std::string& name : o.listing) o.files[name] = dir.read(name);
  return o;
}

Outcome crop_fresh(int tag, int jobs, uint64_t budget) {
  const TempDir dir;
  write_frames(dir, tag);
  return crop(dir, jobs, budget);
}

TEST(MemoryBudget, OutputsAreOneJobsWhateverIsKeptAndWhateverTheJobCount) {
  const Outcome reference = crop_fresh(0, 1, kNoLimit);
  ASSERT_NE(reference.log.find("Writing DIR/o24.png...\n"), std::string::npos) << reference.log;
  ASSERT_EQ(reference.listing.size(), 2u * kFrames);

  const struct {
    int jobs;
    uint64_t budget;
  } cases[] = {
      {8, kNoLimit},
      {8, 0},
      {1, 0},
      {3, 9000},
      {8, 5 * kFrameBytes},
      {1, 5 * kFrameBytes + 1},
      {64, 5 * kFrameBytes},
      {64, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("jobs " + std::to_string(c.jobs) + ", budget " + std::to_string(c.budget));
    const Outcome o = crop_fresh(0, c.jobs, c.budget);
    EXPECT_EQ(o.log, reference.log);
    EXPECT_EQ(o.listing, reference.listing);  // no temporary file left either
    EXPECT_TRUE(o.files == reference.files);
  }
}

TEST(MemoryBudget, FramesWithinItAreKeptAndTheRestDecodedAgain) {
  // The frames are redrawn in other colours between the passes: an output
  // from a kept frame shows the colours measured, one decoded again the new.
  const Outcome measured = crop_fresh(0, 1, kNoLimit);
  const Outcome redrawn = crop_fresh(100, 1, kNoLimit);
  ASSERT_FALSE(measured.files.at(output_name(1)) == redrawn.files.at(output_name(1)));

  const struct {
    uint64_t budget;
    int kept;
  } cases[] = {
      {kNoLimit, kFrames},
      {kFrames * kFrameBytes, kFrames},
      {5 * kFrameBytes, 5},
      {6 * kFrameBytes - 1, 5},
      {kFrameBytes, 1},
      {kFrameBytes - 1, 0},
      {0, 0},
  };
  for (const int jobs : {1, 8, 64}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + ", budget " + std::to_string(c.budget));
      const TempDir dir;
      write_frames(dir, 0);
      bool redrawn_between = false;
      const Outcome o = crop(dir, jobs, c.budget, [&] {
        write_frames(dir, 100);
        redrawn_between = true;
      });
      ASSERT_TRUE(redrawn_between);
      EXPECT_EQ(o.log, measured.log);
      for (int i = 1; i <= kFrames; ++i) {
        const Outcome& expected = i <= c.kept ? measured : redrawn;
        EXPECT_TRUE(o.files.at(output_name(i)) == expected.files.at(output_name(i)))
            << output_name(i)
            << (i <= c.kept ? " should come from the kept frame"
                            : " should come from the file as it is now");
      }
    }
  }
}

// A sheet's cell is the file its frame would be: from a kept frame, shown
// where it was decoded or cut with edge work, as from one decoded again,
// whatever the budget keeps and the job count.
TEST(MemoryBudget, ASheetsCellsAreTheFilesWhateverIsKept) {
  OutputSettings bleeding;
  bleeding.bleed_rounds = 2;
  size_t compared = 0;
  for (const OutputSettings& output : {OutputSettings{}, bleeding}) {
    for (const uint64_t budget : {kNoLimit, 5 * kFrameBytes, uint64_t{0}}) {
      for (const int jobs : {1, 8}) {
        SCOPED_TRACE("bleed " + std::to_string(output.bleed_rounds) + ", jobs " +
                     std::to_string(jobs) + ", budget " + std::to_string(budget));
        const auto redrawn_run = [&](const std::string& sheet) {
          const TempDir dir;
          write_frames(dir, 0);
          return crop(
              dir, jobs, budget, [&] { write_frames(dir, 100); }, sheet, output);
        };
        const Outcome files = redrawn_run("");
        const Outcome sheet = redrawn_run("sheet.png");
        const TestImage grid = decode_png(sheet.files.at("sheet.png"));
        for (int i = 1; i <= kFrames; ++i) {
          const TestImage file = decode_png(files.files.at(output_name(i)));
          const int column = (i - 1) % 5, row = (i - 1) / 5;  // 5 columns for 24 frames
          ASSERT_EQ(grid.width, 5 * file.width);
          for (int y = 0; y < file.height; ++y) {
            for (int x = 0; x < file.width; ++x) {
              ASSERT_EQ(grid.at(column * file.width + x, row * file.height + y), file.at(x, y))
                  << output_name(i) << " at " << x << ", " << y;
            }
          }
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 2u * 3 * 2 * kFrames);
}

}  // namespace

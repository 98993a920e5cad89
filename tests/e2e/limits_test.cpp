// Limits never depend on the job count: each case runs the same inputs
// under one limit of the machine's (a small file system, the file-size
// limit, an address-space limit, a thread limit, few open files) with
// TRELLISAN_JOBS=1, 8 and 64, each in a fresh directory, and compares the
// whole standard output, standard error, exit status, listing and every
// file's bytes. Each case also checks that the limit really bit: a run
// that one job cannot finish under it finishes without it, and a limit
// that one job fits in is the least it fits in (found by trying), so that
// no second worker's share would fit beside it.
#include <pthread.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/jpeg_file.h"
#include "support/outcome.h"
#include "support/png_file.h"
#include "support/run.h"
#include "support/scoped_env.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// The AddressSanitizer build also checks for undefined behaviour.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

enum class Limit { kDiskSpace, kFileSize, kAddressSpace, kOpenFiles, kThreads };

using MakeInputs = std::function<void(const TempDir&)>;

struct LimitCase {
  const char* name;
  MakeInputs setup;  // "disk/" is the small file system, when there is one
  std::vector<std::string> args;
  Limit limit;
  // Bytes of the file system, of a file, of the address space; open
  // files; processes and threads of the user. 0: the least with which one
  // job gets through.
  uint64_t value;
  int status;            // what the one-job run ends with
  const char* out_part;  // a text its standard output holds
  int uid = -1;          // the user a thread limit holds for, one per case
};

std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.name; }

// --- what the limits need ---------------------------------------------------

// A tmpfs of the given size mounted at dir/disk for the life of the guard.
class SmallDisk {
 public:
  SmallDisk(const TempDir& dir, uint64_t bytes) : path_(dir.file("disk")) {
    dir.make_dir("disk");
    const std::string size = "size=" + std::to_string(bytes);
    if (mount("trellisan-test", path_.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      throw std::runtime_error(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
    }
  }
  ~SmallDisk() { umount2(path_.c_str(), MNT_DETACH); }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

 private:
  std::string path_;
};

// Gives the directory and all in it to the user.
void give_to(const TempDir& dir, int uid) {
  namespace fs = std::filesystem;
  const auto give = [uid](const fs::path& path) {
    if (chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)) != 0) {
      throw std::runtime_error("cannot give " + path.string() + " to user " + std::to_string(uid) +
                               ": " + std::strerror(errno));
    }
  };
  give(dir.path());
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) give(entry.path());
}

extern "C" void* wait_for_end(void* pipe_end) {
  char c;
  while (read(*static_cast<int*>(pipe_end), &c, 1) < 0 && errno == EINTR) {
  }
  return nullptr;
}

// How many threads a process of the user can start besides its own under
// a limit of `tasks` (up to 64): tried in a child of its own.
int threads_that_start(int uid, uint64_t tasks) {
  int result[2], hold[2];
  if (pipe(result) != 0 || pipe(hold) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit = {static_cast<rlim_t>(tasks), static_cast<rlim_t>(tasks)};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0 || setgid(static_cast<gid_t>(uid)) != 0 ||
        setuid(static_cast<uid_t>(uid)) != 0) {
      _exit(1);
    }
    int started = 0;
    pthread_t threads[64];
    while (started < 64 &&
           pthread_create(&threads[started], nullptr, wait_for_end, &hold[0]) == 0) {
      ++started;
    }
    if (write(result[1], &started, sizeof started) != sizeof started) _exit(1);
    close(hold[1]);  // ends the threads
    for (int i = 0; i < started; ++i) pthread_join(threads[i], nullptr);
    _exit(0);
  }
  close(result[1]);
  close(hold[1]);
  close(hold[0]);
  int started = -1;
  if (read(result[0], &started, sizeof started) != sizeof started) started = -1;
  close(result[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return started;
}

// Why the limit cannot be tried here, or empty.
std::string skip_reason(Limit limit) {
  if (testing_windows_binary() && limit != Limit::kDiskSpace) {
    return "Windows has no limits of this kind per process";
  }
  if (limit == Limit::kAddressSpace && kSanitized) {
    return "the sanitizers reserve terabytes of address space";
  }
  if (limit == Limit::kOpenFiles && kAddressSanitized) {
    return "the undefined-behaviour checks read memory through a pipe, which takes descriptors "
           "the limit leaves none of";
  }
  if ((limit == Limit::kDiskSpace || limit == Limit::kThreads) && geteuid() != 0) {
    return limit == Limit::kDiskSpace ? "mounting a small file system needs root"
                                      : "a thread limit holds only for a user other than root, "
                                        "and only root can run as one";
  }
  return "";
}

// --- runs -----------------------------------------------------------------------

// Runs the case under the limit at `value` (0: no limit, and a roomy
// disk) with the job count.
Outcome run_case(const LimitCase& c, uint64_t value, const std::string& jobs) {
  const TempDir dir;
  std::optional<SmallDisk> disk;
  if (c.limit == Limit::kDiskSpace) disk.emplace(dir, value ? value : uint64_t{64} << 20);
  Outcome o;
  try {
    c.setup(dir);
  } catch (const std::runtime_error& e) {
    o.run.status = -2;  // the inputs alone do not fit the disk
    o.run.out = e.what();
    return o;
  }
  RunOptions options;
  const TempDir bin;
  std::optional<ScopedEnv> sanitizer;
  switch (c.limit) {
    case Limit::kDiskSpace:
      break;
    case Limit::kFileSize:
      options.file_size_limit = value;
      break;
    case Limit::kAddressSpace:
      options.address_space_limit = value;
      break;
    case Limit::kOpenFiles:
      options.open_files_limit = value;
      break;
    case Limit::kThreads:
      options.process_limit = value;
      options.uid = options.gid = c.uid;
      options.binary = copy_for_user(bin, c.uid, c.uid);
      give_to(dir, c.uid);
      // LeakSanitizer's check at exit needs a thread of its own.
      if (kAddressSanitized) sanitizer.emplace("ASAN_OPTIONS", "detect_leaks=0");
      break;
  }
  {
    const ScopedEnv jobs_env("TRELLISAN_JOBS", jobs);
    o.run = run_trellisan(dir.path(), c.args, "", options);
  }
  record_tree(dir, o);
  return o;
}

// The steps in which a limit is tried, and what one job is given beyond
// the least it needs: for the address space, room for what the workers'
// allocations leave behind in the C library's heap, less than one more
// worker's stack.
struct Steps {
  uint64_t low, high, unit, margin;
};

Steps steps_of(Limit limit) {
  switch (limit) {
    case Limit::kDiskSpace:
      return {4096, uint64_t{64} << 20, 4096, 0};
    case Limit::kAddressSpace:
      return {uint64_t{1} << 20, uint64_t{4} << 30, uint64_t{1} << 20, uint64_t{4} << 20};
    default:
      return {3, 1024, 1, 0};
  }
}

// The least value, in whole steps, under which one job's run succeeds.
uint64_t least_that_one_job_fits_in(const LimitCase& c) {
  const Steps s = steps_of(c.limit);
  const auto fits = [&](uint64_t units) {
    return run_case(c, units * s.unit, "1").run.status == 0;
  };
  uint64_t low = s.low / s.unit, high = s.high / s.unit;
  if (!fits(high)) {
    ADD_FAILURE() << "one job does not get through even under " << high * s.unit;
    return high * s.unit;
  }
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    if (fits(middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return high * s.unit;
}

class LimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(LimitTest, OutcomeIsOneJobsForEightAndSixtyFourJobs) {
  const LimitCase& c = GetParam();
  const std::string reason = skip_reason(c.limit);
  if (!reason.empty()) GTEST_SKIP() << reason;
  if (c.limit == Limit::kThreads && copy_for_user(TempDir(), c.uid, c.uid).empty()) {
    GTEST_SKIP() << "user " << c.uid << " cannot reach a copy of the program in "
                 << TempDir().path();
  }

  uint64_t value = c.value;
  if (value == 0) {
    const uint64_t least = least_that_one_job_fits_in(c);
    // The limit bit: one step less, and one job fails.
    const Outcome less = run_case(c, least - steps_of(c.limit).unit, "1");
    EXPECT_EQ(less.run.status, 1) << less.run.out << less.run.err;
    value = least + steps_of(c.limit).margin;
  }
  const Outcome one = run_case(c, value, "1");
  EXPECT_EQ(one.run.status, c.status) << one.run.out << one.run.err;
  EXPECT_NE(one.run.out.find(c.out_part), std::string::npos) << one.run.out;
  if (c.status != 0) {
    // The limit bit: without it, the run gets through.
    const Outcome free = run_case(c, 0, "1");
    EXPECT_EQ(free.run.status, 0) << free.run.out << free.run.err;
  }
  if (c.limit == Limit::kThreads && !kThreadSanitized) {
    // The limit bit: it leaves room for fewer threads than jobs. (Tried in
    // a child of this process, which ThreadSanitizer lets start none.)
    EXPECT_EQ(threads_that_start(c.uid, value), static_cast<int>(value) - 1);
  }
  for (const char* jobs : {"8", "64"}) {
    SCOPED_TRACE(std::string("jobs ") + jobs);
    expect_same_outcome(one, run_case(c, value, jobs));
  }
}

// --- inputs ------------------------------------------------------------------------

std::string two_digits(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

// An opaque image of one colour, whose PNG is small, or of noise, whose
// PNG is about as large as its pixels.
TestImage flat(int w, int h, int tag) { return TestImage(w, h, 0xFF000000u | marker(0, 0, tag)); }
TestImage noisy(int w, int h, int tag) {
  std::mt19937 random(static_cast<uint32_t>(tag));
  TestImage image(w, h);
  for (uint32_t& pixel : image.pixels) pixel = 0xFF000000u | (random() & 0xFFFFFF);
  return image;
}

// Frames fNN.png of 64 x 64, opaque: the first `flat_count` of one colour,
// the rest noise, so that the outputs near the end are the large ones
// (about 14 KB: four pages; a flat one fits in one).
void frames_growing_at_the_end(const TempDir& d, const std::string& dir, int count,
                               int flat_count) {
  for (int i = 1; i <= count; ++i) {
    d.write(dir + "f" + two_digits(i) + ".png",
            png_rgba(i <= flat_count ? flat(64, 64, i) : noisy(64, 64, i)));
  }
}

// Frames fNN.png of w x h drawn in a rect that moves with the frame.
void moving_frames(const TempDir& d, int count, int w, int h) {
  for (int i = 1; i <= count; ++i) {
    d.write("f" + two_digits(i) + ".png",
            png_rgba(marked_image(w, h, 2 + i % 7, 1 + i % 5, w / 2 + i % 11, h / 2 + i % 9, i)));
  }
}

// A blank 8192 x 8192 PNG: a 1-bit palette whose one entry is
// transparent. 8 KB of file, 256 MiB of decoded pixels.
std::vector<uint8_t> huge_blank_png() {
  const uint32_t side = 8192;
  std::vector<uint8_t> rows(static_cast<size_t>(side) * (1 + side / 8), 0);
  return join_png({{"IHDR", ihdr_data(side, side, 1, 3)},
                   {"PLTE", {0, 0, 0}},
                   {"tRNS", {0}},
                   {"IDAT", zlib_compress(rows)},
                   {"IEND", {}}});
}

// Sheets disk/sNN.png of 2 x 1 cells of 48 x 48, each cell noise in a
// transparent margin, so that the rebuilt sheet is a little smaller.
void noisy_sheets(const TempDir& d, int count) {
  for (int i = 1; i <= count; ++i) {
    TestImage sheet(96, 48);
    const TestImage noise = noisy(96, 48, i);
    for (int y = 4; y < 44; ++y) {
      for (int x = 0; x < 96; ++x) {
        if (x % 48 >= 3 + i % 4 && x % 48 < 44) sheet.set(x, y, noise.at(x, y));
      }
    }
    d.write("disk/s" + two_digits(i) + ".png", png_rgba(sheet));
  }
}

std::vector<uint8_t> noisy_jpeg(int w, int h) {
  JpegInput input = flat_jpeg_input(w, h, 3, 0);
  std::mt19937 random(5);
  for (uint8_t& sample : input.samples) sample = static_cast<uint8_t>(random());
  return encode_jpeg(input);
}

const LimitCase kCases[] = {
    {"disk_that_fills_near_the_end",
     [](const TempDir& d) { frames_growing_at_the_end(d, "", 30, 24); },
     {"f", "-o", "disk/o"},
     Limit::kDiskSpace,
     // 24 flat outputs of a page each, two noisy ones of four, three
     // pages to spare: the third noisy output does not fit.
     35 * 4096,
     1,
     "Writing disk/o27.png...\nException caught : No space left on device"},
    {"nearly_full_disk_with_sheets_replaced_in_place",
     [](const TempDir& d) { noisy_sheets(d, 20); },
     {"disk/s", "-x", "2"},
     Limit::kDiskSpace,
     0,
     0,
     "Optimizing disk/s20.png Final bounding Rect"},
    {"file_size_limit_near_the_end",
     [](const TempDir& d) { frames_growing_at_the_end(d, "", 30, 24); },
     {"f", "-o", "o"},
     Limit::kFileSize,
     8192,
     1,
     "Writing o25.png...\nException caught : File too large"},
    {"jpeg_sheet_past_the_file_size_limit",
     [](const TempDir& d) {
       for (int i = 1; i <= 12; ++i) {
         d.write("s" + two_digits(i) + ".jpg",
                 encode_jpeg(flat_jpeg_input(128, 64, 3, 200, 10, 10)));
       }
       d.write("s10.jpg", noisy_jpeg(128, 64));
     },
     {"s", "-x", "2"},
     Limit::kFileSize,
     2048,
     1,
     "Optimizing s10.jpg Final bounding Rect [0, 0, 64, 64] (Size: 64 X 64)\n"},
    {"address_space_that_one_job_fits_in",
     [](const TempDir& d) { moving_frames(d, 24, 384, 384); },
     {"f", "-o", "o", "-p", "1"},
     Limit::kAddressSpace,
     0,
     0,
     "Writing o24.png...\n"},
    // One sheet: its stripes met by the limit are done again alone, from
    // cells that the stripes taken before no longer hold.
    {"address_space_that_one_job_fits_in_for_a_sheet",
     [](const TempDir& d) { moving_frames(d, 24, 384, 384); },
     {"f", "-o", "o", "-p", "1", "--sheet=sheet.png"},
     Limit::kAddressSpace,
     0,
     0,
     "Writing sheet.png...\n"},
    {"address_space_too_small_for_one_frame",
     [](const TempDir& d) {
       moving_frames(d, 20, 24, 20);
       d.write("f11.png", huge_blank_png());
     },
     {"f", "-o", "o"},
     Limit::kAddressSpace,
     uint64_t{160} << 20,
     1,
     "f11.png - Exception caught : Out of memory for an image of 8192 x 8192 pixels"},
    {"open_files_that_one_job_needs",
     [](const TempDir& d) { moving_frames(d, 30, 24, 20); },
     {"f", "-o", "o"},
     Limit::kOpenFiles,
     0,
     0,
     "Writing o30.png...\n"},
    {"open_files_too_few_for_one_job",
     [](const TempDir& d) { moving_frames(d, 30, 24, 20); },
     {"f", "-o", "o"},
     Limit::kOpenFiles,
     4,
     1,
     "Writing o01.png...\nException caught : Cannot make a temporary file in ./: Too many open "
     "files"},
    {"no_thread_can_start",
     [](const TempDir& d) { moving_frames(d, 30, 24, 20); },
     {"f", "-o", "o"},
     Limit::kThreads,
     1,
     0,
     "Writing o30.png...\n",
     61041},
    {"no_thread_can_start_for_a_sheet",
     [](const TempDir& d) { moving_frames(d, 30, 24, 20); },
     {"f", "-o", "o", "--sheet=sheet.png"},
     Limit::kThreads,
     1,
     0,
     "Writing sheet.png...\n",
     61044},
    {"two_threads_for_sheets",
     [](const TempDir& d) {
       d.make_dir("disk");
       noisy_sheets(d, 20);
     },
     {"disk/s", "-x", "2", "-p", "1"},
     Limit::kThreads,
     3,
     0,
     "Optimizing disk/s20.png Final bounding Rect",
     61043},
};

INSTANTIATE_TEST_SUITE_P(Cases, LimitTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LimitCase>& p) {
                           return std::string(p.param.name);
                         });

// The hostile case: 106-byte JPEGs that each take 1.8 GiB to decode. The
// memory budget counts that from their headers, so eight workers decode
// them one at a time, as one job does, instead of side by side.
TEST(HostileJpegs, AreDecodedOneAtATime) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own memory would be measured";
  const MakeInputs setup = [](const TempDir& d) {
    d.write("f0.png", png_rgba(marked_image(24, 20, 2, 2, 9, 9, 1)));
    for (int i = 1; i <= 4; ++i)
      d.write("f" + std::to_string(i) + ".jpg", arithmetic_jpeg(16384, 16384));
  };
  const LimitCase c{"hostile", setup, {"f", "-o", "o"}, Limit::kFileSize, 0, 1, ""};
  const Outcome one = run_case(c, 0, "1");
  const Outcome many = run_case(c, 0, "8");
  EXPECT_NE(one.run.out.find("f1.jpg - Rect [0, 0, 16384, 16384] (Size: 16384 X 16384)\n"
                             "Exception caught : Error, all images need to be the exact same "
                             "dimensions for this to work!"),
            std::string::npos)
      << one.run.out;
  expect_same_outcome(one, many);
  // Guard: the decoding really took that much.
  EXPECT_GT(one.run.peak_memory_kib, uint64_t{1536} << 10);
  EXPECT_LT(many.run.peak_memory_kib, one.run.peak_memory_kib * 5 / 4)
      << "eight jobs peaked at " << many.run.peak_memory_kib << " KiB, one at "
      << one.run.peak_memory_kib;
}

// A sheet of a million one-pixel cells takes a few MiB of pixels; the
// records of its cells, made for a data file only, would take far more.
// A data file whose records would pass the memory budget is refused
// before any sheet is read.
TEST(CellRecords, AreMadeOnlyForADataFileAndNeverPastTheBudget) {
  const TempDir dir;
  dir.write("s.png", png_rgba(TestImage(1024, 1024, 0xFF336699u)));
  if (!kSanitized) {
    const RunResult r = run_trellisan(dir.path(), {"s", "-x", "1024", "-y", "1024"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_LT(r.peak_memory_kib, uint64_t{40} << 10);
  }
  dir.write("s.png", {'n', 'o', ' ', 'p', 'n', 'g'});
  const std::vector<std::string> listing = dir.list();
  const RunResult r = run_trellisan(dir.path(), {"s", "-x", "8192", "-y", "8192", "--data=d.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Found 1 images to process.\nException caught : Error, --data would hold a "
                       "record for each of the 8192 x 8192 cells of 1 sheet, about "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" MiB: cut the sheets into fewer cells\n"), std::string::npos) << r.out;
  EXPECT_EQ(dir.list(), listing);
}

}  // namespace

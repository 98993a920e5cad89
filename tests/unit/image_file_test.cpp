// The file-level operations: which provider a name selects, where a
// relative name is opened from, the refusals of save_image, png_save_name's rule,
// and the rule that a failed save leaves the old file as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cl/platform.h"
#include "image/image_file.h"
#include "support/bmp_file.h"
#include "support/error_of.h"
#include "support/file_size_limit.h"
#include "support/fixtures.h"
#include "support/jpeg_file.h"
#include "support/pcx_file.h"
#include "support/png_file.h"
#include "support/run.h"
#include "support/tga_file.h"

namespace {

// Gives an empty string when getcwd fails, which includes a path that does not fit in the buffer.
// WorkingDir keeps the result to find its way back, and the path tests build their expected names
// from it.
std::string cwd() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// Changes the working directory for the life of the guard.
class WorkingDir {
 public:
  // The old directory is read in the initialiser, before the body changes it. Declare the guard
  // after the TempDir it enters: locals go in reverse order, so the process has left the directory
  // by the time the TempDir is destroyed.
  explicit WorkingDir(const std::string& dir) : old_(cwd()) {
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
  }
  // The working directory belongs to the whole process, so a failed return would carry over into
  // later tests. It is reported here, not ignored.
  ~WorkingDir() { EXPECT_EQ(chdir(old_.c_str()), 0); }
  // A copy would change the directory a second time when it is destroyed.
  WorkingDir(const WorkingDir&) = delete;
  WorkingDir& operator=(const WorkingDir&) = delete;

 private:
  std::string old_;
};

// Two pixels of four samples each. The second is 5, 6, 7 with alpha 0, which the loading test
// expects as 0x00050607: a fully transparent pixel must keep its colour.
std::vector<uint8_t> png_bytes() {
  PngImage image;
  image.width = 2;
  image.height = 1;
  image.samples = {1, 2, 3, 4, 5, 6, 7, 0};
  return encode_png(image);
}

// Fills the pixels with 1, 2, 3 and so on, wrapping to 0 after 255. Up to 64 pixels no byte value
// repeats, so swapped channels or rows show up in a comparison. The loop writes the rows as one
// run, which relies on a pitch of exactly width * 4.
CL_PixelBuffer buffer_of(int width, int height) {
  CL_PixelBuffer buffer(width, height);
  for (int i = 0; i < width * height * 4; ++i) buffer.get_data()[i] = static_cast<uint8_t>(i + 1);
  return buffer;
}

// Not an image of any kind, so finding these three bytes after a save shows that the target was
// never rewritten.
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

// --- which provider -------------------------------------------------------

TEST(ImageFileTest, LoadTypeIsTheLastFourCharactersLowerCased) {
  // A dot in front of the four characters is dropped: "a.png" ends in ".png" and gives "png",
  // while "dir/a.jpeg" ends in "jpeg" and is taken whole. A five-letter extension loses its first
  // letter, and a name without a dot still yields a type, as "README" does.
  const std::pair<const char*, const char*> cases[] = {
      {"a.png", "png"},
      {"a.PNG", "png"},
      {"a.Png", "png"},
      {"dir/a.jpeg", "jpeg"},
      {"a.JPG", "jpg"},
      {"a.tga", "tga"},
      {"frames.targa", "arga"},
      {"notes.txt", "txt"},
      {"README", "adme"},
      {"x.png.bmp", "bmp"},
      {".png", "png"},
      // Shorter names name the type whole.
      {"png", "png"},
      {"PNG", "png"},
      {"ab", "ab"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(load_type_of(c.first), c.second) << c.first;
}

TEST(ImageFileTest, SaveTypeIsTheTextBehindTheLastDotAsItIs) {
  // Directory separators are not looked at, so "dir.d/out" gives "d/out". No dot, or nothing
  // behind it, gives the empty type. Case is kept, so a name such as "out.PNG" can be loaded but
  // not saved.
  const std::pair<const char*, const char*> cases[] = {
      {"out.png", "png"}, {"out.PNG", "PNG"}, {"out.jpeg", "jpeg"},   {"out", ""},
      {"out.", ""},       {"a.b.c", "c"},     {"dir.d/out", "d/out"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_type_of(c.first), c.second) << c.first;
}

TEST(ImageFileTest, OnlyTheJpegWriterDropsAlpha) {
  // The answer follows the save type, not the load type: "jpg" has no dot and so no type, and only
  // the last dot counts in "d.png/a.jpg".
  const std::pair<const char*, bool> cases[] = {
      {"a.jpg", true},  {"a.jpeg", true}, {"d.png/a.jpg", true},
      {"a.png", false}, {"a.JPG", false},  // no writer: refused on its own
      {"a.tga", false}, {"a.bmp", false}, {"jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(saves_without_alpha(c.first), c.second) << c.first;
}

TEST(ImageFileTest, UnknownTypesAreRefusedBeforeAnyFileIsTouched) {
  TempDir dir;
  const WorkingDir in(dir.path());
  // None of these files exists, so an error about the type and not about opening shows that the
  // type is checked first.
  const std::pair<const char*, const char*> loads[] = {
      {"notes.txt", "Unknown image provider type txt"},
      {"frames.targa", "Unknown image provider type arga"},
      {"ab", "Unknown image provider type ab"},
      {"", "Unknown image provider type "},
  };
  for (const auto& c : loads) {
    EXPECT_EQ(error_of([&] { load_image(c.first); }), c.second) << c.first;
  }
  const CL_PixelBuffer buffer = buffer_of(1, 1);
  // Two different refusals: a type that is known but has no writer names its provider, while a
  // type that is not known is quoted as it was typed. "frames.targa" falls on different sides for
  // loading and saving, because loading sees "arga" and saving sees "targa".
  const std::pair<const char*, const char*> saves[] = {
      {"image.PNG", "Unknown image provider type PNG"},
      {"out", "Unknown image provider type "},
      {"frames.targa", "TargaProvider doesn't support saving"},
      {"frames.tga", "TargaProvider doesn't support saving"},
      {"sheet.bmp", "BMPProvider doesn't support saving"},
      {"sheet.pcx", "PCXProvider doesn't support saving"},
      {"sheet.TGA", "Unknown image provider type TGA"},
  };
  for (const auto& c : saves) {
    EXPECT_EQ(error_of([&] { save_image(buffer, c.first); }), c.second) << c.first;
  }
  // The refused saves must not have left a target or a temporary file behind.
  EXPECT_TRUE(dir.list().empty());
}

TEST(ImageFileTest, PngLoadsUnderAnyCaseAndShortName) {
  TempDir dir;
  const WorkingDir in(dir.path());
  // The last name has no dot at all: being shorter than four characters, it is its own type.
  for (const char* name : {"a.png", "a.PNG", "png"}) {
    dir.write(name, png_bytes());
    const CL_PixelBuffer image = load_image(name);
    EXPECT_EQ(image.get_width(), 2) << name;
    EXPECT_EQ(image.read_pixel(1, 0), 0x00050607u) << name;
  }
}

// Handing each reader a PNG's bytes shows which reader the name reached
// without depending on what the others decode: none of them takes it.
TEST(ImageFileTest, OtherTypesReachTheirOwnReaders) {
  TempDir dir;
  for (const char* name : {"a.tga", "a.TGA", "a.bmp", "a.pcx"}) {
    dir.write(name, png_bytes());
    // An error that is neither about the type nor about opening the file can only come from behind
    // both steps, in the reader that was chosen.
    const std::string error = error_of([&] { load_image(dir.file(name)); });
    EXPECT_NE(error, "(no error)") << name;
    EXPECT_EQ(error.find("Unknown image provider type"), std::string::npos) << name;
    EXPECT_EQ(error.find("Could not open file"), std::string::npos) << name;
  }
  // Only the choice of a writer is checked here, so any outcome but the unknown type passes.
  for (const char* name : {"a.jpg", "a.jpeg"}) {
    const std::string error = error_of([&] { save_image(buffer_of(1, 1), dir.file(name)); });
    EXPECT_EQ(error.find("Unknown image provider type"), std::string::npos) << name;
  }
}

// --- the cost of decoding, from the header ------------------------------------

struct CostCase {
  // Also the file name on disk, so its extension must fit the format of the bytes: it picks the
  // reader.
  const char* name;
  std::vector<uint8_t> bytes;
  // 64 bits wide, so that 4 * width * height is computed in 64 bits too.
  int64_t width;
  int64_t height;
  uint64_t extra;  // beyond the pixels at 4 bytes each
};

// One small image for each format, plus the variants whose decoding might need more memory. No
// image is square, so a reader that swaps width and height is caught.
std::vector<CostCase> cost_cases() {
  PngImage palette;
  palette.width = 7;
  palette.height = 5;
  // Colour type 3 is PNG's palette type. One bit a pixel is enough for the two entries below, yet
  // the cost counts decoded pixels: 7 * 5 * 4 = 140 bytes, however small the file is.
  palette.colour_type = 3;
  palette.bit_depth = 1;
  palette.interlaced = true;
  palette.palette = {{0, 0, 0}, {255, 255, 255}};
  // One sample for each of the 7 x 5 pixels. The other formats below need width * height entries
  // in the same way.
  palette.samples.assign(35, 1);
  TgaImage tga;
  tga.width = 4;
  tga.height = 6;
  tga.pixels.assign(24, 0xFF112233);
  bmpfile::Image bmp;
  bmp.width = 3;
  bmp.height = 2;
  bmp.pixels.assign(6, 0x445566);
  pcxfile::Image pcx;
  pcx.width = 5;
  pcx.height = 4;
  pcx.pixels.assign(20, 0x778899);
  JpegInput progressive = noisy_jpeg_input(16, 8);
  // A progressive file refines its coefficients over several scans, so they must all be held until
  // the last one. For the same 16 x 8 pixels the baseline case costs 512 bytes and this one 512 +
  // 768 = 1280.
  progressive.progressive = true;
  // Colour is sampled 2 x 2 times coarser than luma: 16 x 8 pixels are 2 x 1
  // luma blocks, rounded up to whole 2 x 2 groups, and one block of each
  // colour, 128 bytes a block.
  const uint64_t progressive_coefficients = (4 + 1 + 1) * 128;
  return {
      {"a.png", png_rgba(TestImage(5, 3)), 5, 3, 0},
      {"interlaced_palette.png", encode_png(palette), 7, 5, 0},
      {"a.tga", tga_file(tga), 4, 6, 0},
      {"a.bmp", bmpfile::encode(bmp), 3, 2, 0},
      {"a.pcx", pcxfile::encode(pcx), 5, 4, 0},
      {"baseline.jpg", encode_jpeg(noisy_jpeg_input(16, 8)), 16, 8, 0},
      {"progressive.jpg", encode_jpeg(progressive), 16, 8, progressive_coefficients},
  };
}

TEST(ImageFileTest, CostIsReadFromTheHeaderAndIsWhatDecodingHolds) {
  const TempDir dir;
  for (const CostCase& c : cost_cases()) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, c.bytes);
    // The file is read once, and both cost() and decode() work on that one object.
    const EncodedImage file = read_image_file(dir.file(c.name));
    const DecodeCost cost = file.cost();
    EXPECT_EQ(cost.width, c.width);
    EXPECT_EQ(cost.height, c.height);
    // For "a.png" this is 4 * 5 * 3 = 60 bytes with nothing extra.
    EXPECT_EQ(cost.bytes, uint64_t(4 * c.width * c.height) + c.extra);
    const CL_PixelBuffer image = file.decode();
    EXPECT_EQ(image.get_width(), c.width);
    // Ties the estimate to the real buffer: rows carry no padding, so pitch times height is
    // exactly the pixel part of the cost.
    EXPECT_EQ(uint64_t(image.get_pitch()) * image.get_height(), 4 * c.width * c.height);
  }
}

TEST(ImageFileTest, CostOfAHostileJpegIsKnownBeforeItIsDecoded) {
  // 106 bytes whose decoding would hold 1 GiB of pixels and 768 MiB of
  // coefficients: the cost says so without decoding a thing.
  const TempDir dir;
  // 16384 * 16384 pixels at 4 bytes are 1 GiB. With colour sampled 2 x 2 times coarser, luma
  // coefficients take 512 MiB and the two colours 128 MiB each. decode() is not called, so the
  // test itself needs none of that memory.
  dir.write("h.jpg", arithmetic_jpeg(16384, 16384));
  const DecodeCost cost = read_image_file(dir.file("h.jpg")).cost();
  EXPECT_EQ(cost.width, 16384);
  EXPECT_EQ(cost.bytes, (uint64_t{1} << 30) + (uint64_t{768} << 20));
}

TEST(ImageFileTest, UnreadableHeaderCostsNothingAndDecodingRefusesItAsLoadingDoes) {
  const TempDir dir;
  const std::vector<uint8_t> junk(40, 0x42);
  for (const char* name : {"a.png", "a.jpg", "a.tga", "a.bmp", "a.pcx"}) {
    SCOPED_TRACE(name);
    dir.write(name, junk);
    const EncodedImage file = read_image_file(dir.file(name));
    // cost() must not raise for a bad header: it answers zero and leaves the refusal to decode().
    // A cost of zero therefore does not mean that the file can be decoded.
    const DecodeCost cost = file.cost();
    EXPECT_EQ(cost.width, 0);
    EXPECT_EQ(cost.bytes, 0u);
    std::string decoding, loading;
    // The readers report through two exception types, so both are caught. Anything else escapes
    // and fails the test.
    try {
      file.decode();
    } catch (const CL_Error& e) {
      decoding = e.message();
    } catch (const LibraryFatalError& e) {
      decoding = e.message();
    }
    try {
      load_image(dir.file(name));
    } catch (const CL_Error& e) {
      loading = e.message();
    } catch (const LibraryFatalError& e) {
      loading = e.message();
    }
    // Two empty strings would compare equal, so this check is needed to rule out that neither call
    // raised.
    EXPECT_FALSE(decoding.empty());
    EXPECT_EQ(decoding, loading);
  }
}

// --- what kind of failure ------------------------------------------------------

// The kind of the CL_Error or LibraryFatalError that f raises.
template <typename F>
std::string kind_of(F f) {
  try {
    f();
  } catch (const CL_Error& e) {
    // The message is kept only for resource failures, whose wording the test below checks. For the
    // others the kind alone matters.
    return e.kind() == FailureKind::kResource ? "resource: " + e.message() : "other";
  } catch (const LibraryFatalError& e) {
    return e.kind() == FailureKind::kResource ? "resource: " + e.message() : "other";
  }
  return "(no error)";
}

TEST(ImageFileTest, FailuresForWantOfAResourceSayWhatTheyWere) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  const TempDir dir;
  // Written before the limit is set, so that the limit cannot touch it.
  dir.write("junk.png", std::vector<uint8_t>(40, 0x42));
  std::string png, jpeg;
  {
    // The limit holds for this block only. The results are kept in strings declared outside it and
    // checked once it is lifted.
    const FileSizeLimit limit(100);
    // 64 x 64 pixels encode to well over 100 bytes, so the write is cut short part of the way
    // through.
    png = kind_of([&] { save_image(buffer_of(64, 64), dir.file("out.png")); });
    jpeg = kind_of([&] { save_image(buffer_of(64, 64), dir.file("out.jpg")); });
  }
  // The PNG message is the system's text for the error, while the JPEG one is libjpeg's own
  // wording, which carries no system reason.
  EXPECT_EQ(png, "resource: File too large");
  EXPECT_EQ(jpeg, "resource: Output file write error --- out of disk space?");
  // Bad contents, a missing file and a missing directory are faults of the input or the name.
  // Trying again with more space would not help, so they are not resource failures.
  EXPECT_EQ(kind_of([&] { load_image(dir.file("junk.png")); }), "other");
  EXPECT_EQ(kind_of([&] { load_image(dir.file("missing.png")); }), "other");
  EXPECT_EQ(kind_of([&] { save_image(buffer_of(1, 1), dir.file("missing/out.png")); }), "other");
  // Neither failed save may leave a partial target or a temporary file.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"junk.png"});
}

// --- where a name is opened from -------------------------------------------

TEST(ImageFileTest, RelativeNamesAreOpenedFromTheWorkingDirectory) {
  TempDir dir;
  const WorkingDir in(dir.path());
  // Asked of the system and not taken from dir.path(): if the temporary directory is reached
  // through a link, getcwd gives the resolved path, and that is what the messages contain.
  const std::string here = cwd();
  EXPECT_EQ(input_path_of("a.png"), here + "/./a.png");
  EXPECT_EQ(input_path_of("sub/a.png"), here + "/./sub/a.png");
  // A drive is a letter and a colon. A digit in front of the colon makes this an ordinary relative
  // name.
  EXPECT_EQ(input_path_of("1:a.png"), here + "/./1:a.png");
  // Names that start with a slash, a backslash or a drive letter are left alone, on every platform
  // and not just on Windows.
  for (const char* as_is : {"/abs/a.png", "\\share\\a.png", "C:a.png", "c:\\a.png"}) {
    EXPECT_EQ(input_path_of(as_is), as_is);
  }
  dir.write("a.png", png_bytes());
  EXPECT_EQ(load_image("a.png").get_width(), 2);
  // The message shows the full path that was tried, not the name as it was given.
  EXPECT_EQ(error_of([] { load_image("missing.png"); }),
            "Could not open file: " + here + "/./missing.png");
  EXPECT_EQ(error_of([&] { load_image(dir.file("missing.png")); }),
            "Could not open file: " + dir.file("missing.png"));
  // On POSIX systems a directory can be opened for reading, so this needs its own case: it must be
  // refused in the same words as a missing file.
  dir.make_dir("folder.png");
  EXPECT_EQ(error_of([] { load_image("folder.png"); }),
            "Could not open file: " + here + "/./folder.png");
}

TEST(ImageFileTest, RootWorkingDirectoryAddsNoSecondSlash) {
  // The root is the one directory whose path already ends in a slash, so joining with "/./" would
  // give "//./a.png".
  const WorkingDir in("/");
#ifdef _WIN32
  EXPECT_EQ(input_path_of("a.png"), cwd() + "./a.png");  // the drive's root, "Z:\\"
#else
  EXPECT_EQ(input_path_of("a.png"), "/./a.png");
#endif
}

// Windows takes no working directory of MAX_PATH characters or more.
#ifndef _WIN32

// Makes nested directories below path, named with the fill character,
// until the path is exactly length characters long.
std::string dir_of_length(std::string path, size_t length, char fill) {
  // The path must start at the wanted length or at least two characters short of it, since every
  // step adds a slash and a name. A path that is already long enough is returned unchanged.
  while (path.size() < length) {
    const size_t room = length - path.size() - 1;
    // Names stay at 200 characters or fewer, below the usual limit of 255 for one name. The step
    // must not leave exactly one character over, as that would hold a slash but no name. With room
    // for 201 it takes 199, which leaves a slash and one character for the next round.
    const size_t part = room <= 200 ? room : room - 200 >= 2 ? 200 : 199;
    path += "/" + std::string(part, fill);
    // mkdir makes one level only, so each directory must exist before the path grows further.
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  }
  return path;
}

TEST(ImageFileTest, WorkingDirectoryOf1024CharactersIsRefused) {
  TempDir dir;
  std::string base;
  {
    const WorkingDir in(dir.path());
    // The limit applies to the path as getcwd reports it, so the lengths are counted from the
    // resolved form.
    base = cwd();
  }
  const std::string short_enough = dir_of_length(base, 1023, 'a');
  // A different fill character keeps the two trees apart. With the same one, mkdir could meet a
  // directory made for the first path and fail.
  const std::string too_long = dir_of_length(base, 1024, 'b');
  {
    const WorkingDir in(short_enough);
    // Makes sure that the test really stands on the boundary: 1023 characters is the longest
    // directory that is accepted.
    ASSERT_EQ(cwd().size(), 1023u);
    EXPECT_EQ(input_path_of("a.png"), short_enough + "/./a.png");
  }
  // Stays in force to the end of the test, so the last load also runs from the directory that is
  // too long.
  const WorkingDir in(too_long);
  ASSERT_EQ(cwd().size(), 1024u);
  const std::string message = "Working dir is more than 1024 characters!";
  EXPECT_EQ(error_of([] { input_path_of("a.png"); }), message);
  EXPECT_EQ(error_of([] { load_image("a.png"); }), message);
  // A name used as it is needs no working directory.
  dir.write("a.png", png_bytes());
  EXPECT_EQ(load_image(dir.file("a.png")).get_width(), 2);
}

#endif  // _WIN32

// --- saving -----------------------------------------------------------------

TEST(ImageFileTest, PreparedImageReplacesTheTargetOnlyWhenCommitted) {
  TempDir dir;
  dir.write("a.png", kOld);
  dir.write("b.png", kOld);
  {
    // Preparing does all the encoding and writing, into a temporary file beside the target. After
    // that only commit() touches the target.
    PreparedImage a = prepare_image(buffer_of(3, 2), dir.file("a.png"));
    PreparedImage b = prepare_image(buffer_of(3, 2), dir.file("b.png"));
    EXPECT_EQ(a.target(), dir.file("a.png"));
    EXPECT_EQ(dir.list().size(), 4u);  // both targets and both complete temporary files
    EXPECT_EQ(dir.read("a.png"), kOld);
    // Committing one image must not affect the other, so several can be prepared first and
    // replaced once all of them are complete.
    a.commit();
    EXPECT_EQ(load_image(dir.file("a.png")).get_width(), 3);
    // b goes away uncommitted: its target stays, its temporary file goes.
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(dir.read("b.png"), kOld);
}

TEST(ImageFileTest, SavedPngReadsBackAndKeepsTheOldFilesPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have attributes, not modes (the platform tests keep them)";
#endif
  TempDir dir;
  dir.write("out.png", kOld);
  // A mode that a new file is unlikely to get by itself, so finding it afterwards shows that it
  // came from the old file.
  ASSERT_EQ(chmod(dir.file("out.png").c_str(), 0640), 0);
  const CL_PixelBuffer buffer = buffer_of(3, 2);
  save_image(buffer, dir.file("out.png"));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"out.png"});
  const CL_PixelBuffer back = load_image(dir.file("out.png"));
  // Fatal checks, because the comparison below reads 24 bytes from the loaded image and would run
  // past the end of a smaller one.
  ASSERT_EQ(back.get_width(), 3);
  ASSERT_EQ(back.get_height(), 2);
  // 3 * 2 pixels at 4 bytes are 24. Alpha is compared too, and differs from pixel to pixel, so it
  // must survive unchanged.
  EXPECT_TRUE(std::equal(buffer.get_data(), buffer.get_data() + 24, back.get_data()));
  struct stat st;
  ASSERT_EQ(stat(dir.file("out.png").c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(ImageFileTest, EmptyBufferIsRefusedAndTheOldFileStays) {
  TempDir dir;
  dir.write("sheet.png", kOld);
  // One zero side is enough to be empty, and the message gives both sides. A default-made buffer
  // gets wording of its own.
  const std::pair<CL_PixelBuffer, const char*> cases[] = {
      {CL_PixelBuffer(0, 3), "(0 x 3 pixels)"},
      {CL_PixelBuffer(4, 0), "(4 x 0 pixels)"},
      {CL_PixelBuffer(), "(no pixels)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { save_image(c.first, dir.file("sheet.png")); }),
              "Cannot save " + dir.file("sheet.png") + ": the image to save is empty " + c.second);
  }
  EXPECT_EQ(dir.list(), std::vector<std::string>{"sheet.png"});
  EXPECT_EQ(dir.read("sheet.png"), kOld);
}

TEST(ImageFileTest, FileThatCannotBeCreatedGivesTheSystemsReason) {
  TempDir dir;
  dir.write("plain", kOld);
  dir.make_dir("taken.png");
  // The parent is missing, the parent is a plain file, or the target is itself a directory. Each
  // gives the system's text with nothing added.
  const std::pair<std::string, const char*> cases[] = {
      {dir.file("missing/out.png"), "No such file or directory"},
#ifdef _WIN32
      {dir.file("plain/out.png"), "No such file or directory"},  // "path not found" there
#else
      {dir.file("plain/out.png"), "Not a directory"},
#endif
      {dir.file("taken.png"), "Is a directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { save_image(buffer_of(1, 1), c.first); }), c.second) << c.first;
  }
  // The listing marks directories with a slash, so this also shows that "taken.png" is still a
  // directory.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"plain", "taken.png/"}));
}

TEST(ImageFileTest, WriteThatFailsLeavesTheOldFileAndNoTemporaryFile) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  TempDir dir;
  dir.write("out.png", kOld);
  std::string error;
  {
    // Small enough that the write fails after the temporary file has been created, which is the
    // case where something could be left behind.
    const FileSizeLimit limit(100);
    error = error_of([&] { save_image(buffer_of(64, 64), dir.file("out.png")); });
  }
  EXPECT_NE(error, "(no error)");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"out.png"});
  EXPECT_EQ(dir.read("out.png"), kOld);
}

// Permissions do not stop root, so these only run for other users. Windows
// has attributes in their place: see the platform tests.
#ifndef _WIN32
TEST(ImageFileTest, ReadOnlyTargetOrDirectoryIsNotReplaced) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  TempDir dir;
  dir.write("locked.png", kOld);
  // The directory is still writable, and renaming over a file needs only that. The refusal must
  // therefore come from looking at the target's own permissions.
  ASSERT_EQ(chmod(dir.file("locked.png").c_str(), 0444), 0);
  EXPECT_EQ(error_of([&] { save_image(buffer_of(1, 1), dir.file("locked.png")); }),
            "Permission denied");
  EXPECT_EQ(dir.read("locked.png"), kOld);

  dir.make_dir("ro");
  dir.write("ro/out.png", kOld);
  // The other way round: the file may be written, but its directory takes no new entries, so the
  // temporary file cannot be made. The message names the directory for that reason.
  ASSERT_EQ(chmod(dir.file("ro").c_str(), 0555), 0);
  EXPECT_EQ(error_of([&] { save_image(buffer_of(1, 1), dir.file("ro/out.png")); }),
            "Cannot make a temporary file in " + dir.file("ro/") + ": Permission denied");
  EXPECT_EQ(dir.read("ro/out.png"), kOld);
  // Entries can be removed only from a writable directory, so the mode is put back before the
  // TempDir goes.
  chmod(dir.file("ro").c_str(), 0755);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"locked.png", "ro/", "ro/out.png"}));
}
#endif  // _WIN32

// --- png_save_name ------------------------------------------------------------

TEST(ImageFileTest, PngSaveNameTurnsBitmapNamesIntoPngAndSaysSo) {
  struct Case {
    const char* name;
    const char* result;
    bool renamed;
  };
  // Only a final lower-case ".bmp" counts, with its dot: "bmp" alone and "sheet.BMP" pass through,
  // as does a name with ".bmp" in the middle.
  const Case cases[] = {
      {"sheet.bmp", "sheet.png", true},
      {"out/sheet.bmp", "out/sheet.png", true},
      {".bmp", ".png", true},
      {"sheet.BMP", "sheet.BMP", false},
      {"sheet.png", "sheet.png", false},
      {"out/sheet.bmp.png", "out/sheet.bmp.png", false},
      {"sheet", "sheet", false},
      {"bmp", "bmp", false},
  };
  for (const Case& c : cases) {
    // The rule only names the file: the notice is its caller's to print.
    testing::internal::CaptureStdout();
    const SaveName result = png_save_name(c.name);
    std::fflush(stdout);
    EXPECT_EQ(result.name, c.result) << c.name;
    EXPECT_EQ(result.renamed, c.renamed) << c.name;
    // Also ends the capture begun in this round; Google Test allows just one at a time.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
  }
}

}  // namespace

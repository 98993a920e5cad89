// The data file of --data: the records of both modes, the relative image
// paths, the UTF-8 rule and the whole JSON text.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/data_file.h"
#include "data/text.h"
#include "support/error_of.h"

namespace {

const std::optional<std::string> kNone;

struct PathCase {
  const char* from;  // the data file
  const char* to;    // the image
  std::optional<std::string> expected;
  // False when the answer can be had from the two paths alone: it must then
  // be the same with no working directory and with another one.
  bool needs_cwd;
};

void expect_relative(const PathCase& c, const std::string& cwd, const std::string& elsewhere,
                     PathStyle style) {
  EXPECT_EQ(relative_path(c.from, c.to, cwd, style), c.expected) << c.from << " -> " << c.to;
  if (!c.needs_cwd) {
    EXPECT_EQ(relative_path(c.from, c.to, "", style), c.expected) << "no cwd: " << c.from;
    EXPECT_EQ(relative_path(c.from, c.to, elsewhere, style), c.expected) << "other cwd: " << c.from;
  }
}

TEST(RelativePath, PosixPathsRelativeOrAbsolute) {
  const PathCase cases[] = {
      {"data.json", "a.png", "a.png", false},
      {"data.json", "out/a.png", "out/a.png", false},
      {"out/data.json", "out/a.png", "a.png", false},
      {"data/anim.json", "out/a.png", "../out/a.png", false},
      {"a/b/c/d.json", "a/x.png", "../../x.png", false},
      {"a/b/d.json", "a/b/c/x.png", "c/x.png", false},
      // "." and empty names go, ".." takes back the name before it.
      {"./data/./anim.json", "./out//a.png", "../out/a.png", false},
      {"out/sub/../d.json", "out/a.png", "a.png", false},
      {"out/d.json", "out/x/../../out/a.png", "a.png", false},
      {"d.json", "../a.png", "../a.png", false},
      {"../up/d.json", "../up/a.png", "a.png", false},
      {"../up/d.json", "../a.png", "../a.png", false},
      // Climbing out past the working directory has to name it.
      {"../d.json", "a.png", "work/a.png", true},
      {"../../d.json", "x/a.png", "u/work/x/a.png", true},
      {"out/../../d.json", "a.png", "work/a.png", true},
      // One absolute and one relative path meet in the working directory.
      {"/tmp/d.json", "out/a.png", "../home/u/work/out/a.png", true},
      {"d.json", "/tmp/a.png", "../../../tmp/a.png", true},
      {"/home/u/work/out/d.json", "out/a.png", "a.png", true},
      {"/tmp/x/d.json", "/tmp/y/a.png", "../y/a.png", false},
      {"/../tmp/d.json", "//tmp/a.png", "a.png", false},
      {"/d.json", "/a.png", "a.png", false},
      // Only '/' separates here, and letter case counts.
      {"d.json", "a\\b.png", "a\\b.png", false},
      {"sub\\d.json", "sub/a.png", "sub/a.png", false},
      {"Out/d.json", "out/a.png", "../out/a.png", false},
      {"C:/d.json", "a.png", "../a.png", false},
      // No file at the end of a path.
      {"out/", "a.png", kNone, false},
      {"d.json", "out/", kNone, false},
      {"d.json", "out/..", kNone, false},
      {"..", "a.png", kNone, false},
      {"out/.", "a.png", kNone, false},
      {"", "a.png", kNone, false},
      {"d.json", "", kNone, false},
  };
  for (const PathCase& c : cases) expect_relative(c, "/home/u/work", "/srv", PathStyle::kPosix);
}

TEST(RelativePath, WithoutAUsableWorkingDirectoryOnlyTheTextCanAnswer) {
  for (const char* cwd : {"", "relative/dir"}) {
    EXPECT_EQ(relative_path("../d.json", "a.png", cwd, PathStyle::kPosix), kNone) << cwd;
    EXPECT_EQ(relative_path("/tmp/d.json", "a.png", cwd, PathStyle::kPosix), kNone) << cwd;
    EXPECT_EQ(relative_path("d.json", "/tmp/a.png", cwd, PathStyle::kPosix), kNone) << cwd;
    EXPECT_EQ(relative_path("out/d.json", "out/a.png", cwd, PathStyle::kPosix), "a.png") << cwd;
  }
}

TEST(RelativePath, WindowsDrivesSharesAndBothSeparators) {
  const PathCase cases[] = {
      {"out\\d.json", "out/a.png", "a.png", false},
      {"data\\anim.json", "out\\a.png", "../out/a.png", false},
      {"data/x\\..\\anim.json", "out\\a.png", "../out/a.png", false},
      {"C:\\Users\\u\\work\\d.json", "out/a.png", "out/a.png", true},
      {"C:\\Users\\u\\work\\d.json", "c:/Users/u/work/a.png", "a.png", false},
      {"D:\\x\\d.json", "d:\\y\\a.png", "../y/a.png", false},
      // Names keep their case: a directory spelled two ways is left and
      // entered again.
      {"c:/users/u/work/d.json", "out/a.png", "../../../Users/u/work/out/a.png", true},
      // A lone separator is the root of the working directory's drive.
      {"\\tmp\\d.json", "a.png", "../Users/u/work/a.png", true},
      {"\\tmp\\d.json", "/tmp/a.png", "a.png", false},
      {"\\d.json", "C:\\a.png", "a.png", true},
      // "C:name" is relative to the working directory when that is on C:.
      {"C:d.json", "a.png", "a.png", true},
      {"c:out\\d.json", "a.png", "../a.png", true},
      {"D:d.json", "a.png", kNone, true},
      // Another drive or share has no relative path.
      {"D:\\d.json", "a.png", kNone, true},
      {"D:\\d.json", "C:\\a.png", kNone, false},
      {"\\\\server\\share\\x\\d.json", "//SERVER/Share/y/a.png", "../y/a.png", false},
      {"\\\\server\\share\\d.json", "a.png", kNone, true},
      {"\\\\server\\other\\d.json", "\\\\server\\share\\a.png", kNone, false},
      // Forms that are not handled, and paths that end in no file.
      {"\\\\?\\C:\\Users\\u\\work\\d.json", "a.png", kNone, false},
      {"\\\\.\\pipe\\d.json", "a.png", kNone, false},
      {"\\\\server\\share", "a.png", kNone, false},
      {"\\\\server", "a.png", kNone, false},
      {"C:", "a.png", kNone, false},
      {"d.json", "C:..", kNone, false},
      {"d.json", "out\\", kNone, false},
  };
  for (const PathCase& c : cases) {
    expect_relative(c, "C:\\Users\\u\\work", "E:\\elsewhere", PathStyle::kWindows);
  }
}

TEST(RelativePath, WindowsWorkingDirectoryOnAShare) {
  const std::string cwd = "\\\\srv\\sh\\w";
  EXPECT_EQ(relative_path("\\d.json", "a.png", cwd, PathStyle::kWindows), "w/a.png");
  EXPECT_EQ(relative_path("//SRV/SH/d.json", "a.png", cwd, PathStyle::kWindows), "w/a.png");
  EXPECT_EQ(relative_path("C:d.json", "a.png", cwd, PathStyle::kWindows), kNone);
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii/~.png", true},
      {"\xc3\xa9t\xc3\xa9.png", true},  // été
      {"\xe2\x82\xac", true},           // U+20AC
      {"\xf0\x9f\x90\xa6", true},       // U+1F426
      {"\xf4\x8f\xbf\xbf", true},       // U+10FFFF, the last
      {"\xed\x9f\xbf", true},           // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},           // U+E000, just above them
      {std::string("a\0b", 3), true},   // NUL is a character (JSON escapes it)
      {"\xff.png", false},              // never a UTF-8 byte
      {"\xe9t\xe9.png", false},         // Latin-1
      {"\x80", false},                  // a stray continuation byte
      {"\xc3", false},                  // cut short at the end
      {"\xe2\x82", false},
      {"\xc3(", false},  // a continuation byte missing
      {"\xe2\x28\xa1", false},
      {"\xc0\xaf", false},  // overlong '/'
      {"\xc1\xbf", false},
      {"\xe0\x80\xaf", false},      // overlong, three bytes
      {"\xf0\x80\x80\xaf", false},  // overlong, four bytes
      {"\xed\xa0\x80", false},      // U+D800, a surrogate
      {"\xed\xbf\xbf", false},      // U+DFFF
      {"\xf4\x90\x80\x80", false},  // U+110000
      {"\xf5\x80\x80\x80", false},
      {"\xf0\x9f\x90", false},  // a four-byte form cut short
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(FrameRecords, TrimmedUnlessTheKeptPartIsTheWholeSource) {
  const struct {
    Rect shared;
    int32_t padding;
    bool trimmed;
  } cases[] = {
      {{0, 0, 32, 24}, 0, false},
      {{0, 0, 32, 24}, 3, false},  // a border adds to the image, not
                                   // the source
      {{1, 0, 32, 24}, 0, true},
      {{0, 0, 31, 24}, 0, true},
      {{0, 0, 32, 23}, 0, true},
      {{16, 12, 16, 12}, 2, true},  // every frame blank: an empty rect
  };
  for (const auto& c : cases) {
    const DataImage image =
        sequence_data_image("out/a.png", c.shared, c.padding, 32, 24, PathStyle::kPosix);
    ASSERT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(is_trimmed(image.frames[0]), c.trimmed) << c.shared.left << " " << c.shared.right;
    const DataImage sheet = sheet_data_image("s.png", TextureFormat::kRgba8888, c.shared, c.padding,
                                             2, 1, 32, 24, PathStyle::kPosix);
    for (const DataFrame& f : sheet.frames) EXPECT_EQ(is_trimmed(f), c.trimmed);
  }
}

TEST(FrameRecords, FramesAreNamedByTheImagesFileNameAsThePlatformSplitsIt) {
  const struct {
    const char* path;
    PathStyle style;
    const char* name;
  } cases[] = {
      {"out/cut\\1.png", PathStyle::kPosix, "cut\\1.png"},
      {"out\\sub/cut1.png", PathStyle::kWindows, "cut1.png"},
      {"out/sub\\cut1.png", PathStyle::kWindows, "cut1.png"},
      {"cut1.png", PathStyle::kWindows, "cut1.png"},
  };
  for (const auto& c : cases) {
    const Rect r(0, 0, 2, 2);
    EXPECT_EQ(sequence_data_image(c.path, r, 0, 2, 2, c.style).frames[0].filename, c.name);
    const DataImage sheet =
        sheet_data_image(c.path, TextureFormat::kRgba8888, r, 0, 1, 2, 2, 2, c.style);
    ASSERT_EQ(sheet.frames.size(), 2u);
    EXPECT_EQ(sheet.frames[1].filename, std::string(c.name) + "#1");
  }
}

// The expected text, piece by piece, as the Phaser 3 writer lays it out:
// two spaces of indent per level, a rect or a size on one line.
std::string xywh(int x, int y, int w, int h) {
  return "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) +
         ", \"w\": " + std::to_string(w) + ", \"h\": " + std::to_string(h) + "}";
}

std::string wh(int w, int h) {
  return "{\"w\": " + std::to_string(w) + ", \"h\": " + std::to_string(h) + "}";
}

struct ExpectedFrame {
  std::string filename, frame;
  bool trimmed;
  std::string sprite_source, source_size;
};

std::string texture_text(const std::string& image, const char* format, const std::string& size,
                         const std::vector<ExpectedFrame>& frames) {
  std::string out = "    {\n      \"image\": \"" + image + "\",\n      \"format\": \"" + format +
                    "\",\n      \"size\": " + size + ",\n      \"scale\": 1,\n      \"frames\": [";
  for (size_t i = 0; i < frames.size(); ++i) {
    const ExpectedFrame& f = frames[i];
    out += std::string(i == 0 ? "\n" : ",\n") + "        {\n" + "          \"filename\": \"" +
           f.filename + "\",\n" + "          \"frame\": " + f.frame + ",\n" +
           "          \"rotated\": false,\n" +
           "          \"trimmed\": " + (f.trimmed ? "true" : "false") + ",\n" +
           "          \"spriteSourceSize\": " + f.sprite_source + ",\n" +
           "          \"sourceSize\": " + f.source_size + "\n" + "        }";
  }
  return out + "\n      ]\n    }";
}

std::string file_text(const std::vector<std::string>& textures) {
  std::string out = "{\n  \"textures\": [";
  for (size_t i = 0; i < textures.size(); ++i) out += (i == 0 ? "\n" : ",\n") + textures[i];
  return out +
         "\n  ],\n  \"meta\": {\n    \"app\": \"trellisan\",\n    \"version\": \"2.5\"\n  }\n}\n";
}

// Two outputs of one sequence run with padding 2 and one blank frame among
// the inputs, which are 40 x 30; the data file sits in another directory.
TEST(FrameDataJson, SequenceRunInFull) {
  const Rect shared(5, 3, 29, 23);
  const std::vector<DataImage> images = {
      sequence_data_image("out/walk/cut001.png", shared, 2, 40, 30, PathStyle::kPosix),
      sequence_data_image("out/walk/cut002.png", shared, 2, 40, 30, PathStyle::kPosix),
  };
  const auto texture = [](const std::string& name) {
    return texture_text("../out/walk/" + name, "RGBA8888", wh(28, 24),
                        {{name, xywh(2, 2, 24, 20), true, xywh(5, 3, 24, 20), wh(40, 30)}});
  };
  EXPECT_EQ(data_file_text(images, "data/walk.json", "/home/u/work", PathStyle::kPosix),
            file_text({texture("cut001.png"), texture("cut002.png")}));
}

// Two sheets of one run, cells 16 x 12 in a grid of 2 x 2: a JPEG sheet
// whose cells are kept whole, and a PNG sheet cut to (3, 1)-(11, 9) with 2
// columns of padding. Cells come column by column.
TEST(FrameDataJson, SheetRunInFull) {
  const std::vector<DataImage> images = {
      sheet_data_image("sheets/a.jpg", TextureFormat::kRgb888, Rect(0, 0, 16, 12), 0, 2, 2, 16, 12),
      sheet_data_image("sheets/b.png", TextureFormat::kRgba8888, Rect(3, 1, 11, 9), 2, 2, 2, 16, 12,
                       PathStyle::kPosix),
  };
  const std::string whole = xywh(0, 0, 16, 12);
  const std::string cut = xywh(3, 1, 8, 8);
  const std::string cell = wh(16, 12);
  EXPECT_EQ(data_file_text(images, "sheets/coins.json", "", PathStyle::kPosix),
            file_text({texture_text("a.jpg", "RGB888", wh(32, 24),
                                    {{"a.jpg#0", xywh(0, 0, 16, 12), false, whole, cell},
                                     {"a.jpg#1", xywh(0, 12, 16, 12), false, whole, cell},
                                     {"a.jpg#2", xywh(16, 0, 16, 12), false, whole, cell},
                                     {"a.jpg#3", xywh(16, 12, 16, 12), false, whole, cell}}),
                       texture_text("b.png", "RGBA8888", wh(20, 16),
                                    {{"b.png#0", xywh(0, 0, 8, 8), true, cut, cell},
                                     {"b.png#1", xywh(0, 8, 8, 8), true, cut, cell},
                                     {"b.png#2", xywh(10, 0, 8, 8), true, cut, cell},
                                     {"b.png#3", xywh(10, 8, 8, 8), true, cut, cell}})}));
}

TEST(FrameDataJson, NoImagesAndNoFramesAreEmptyLists) {
  DataImage empty;
  empty.path = "a.png";
  EXPECT_EQ(data_file_text({}, "d.json", "", PathStyle::kPosix),
            "{\n  \"textures\": [],\n  \"meta\": {\n    \"app\": \"trellisan\",\n"
            "    \"version\": \"2.5\"\n  }\n}\n");
  const std::string text = data_file_text({empty}, "d.json", "", PathStyle::kPosix);
  EXPECT_NE(text.find("      \"frames\": []\n    }\n  ],\n"), std::string::npos) << text;
}

// Frame names are JSON strings as they are; the image's path is a URL
// relative to the data file, every byte but a few escaped as %XX, so that
// a loader fetches the file that was written.
TEST(FrameDataJson, NamesAreJsonStringsAndImagesUrls) {
  const struct {
    std::string name;
    std::string escaped;
    std::string url;
  } cases[] = {
      {"plain-1_a.b~.png", "\"plain-1_a.b~.png\"", "plain-1_a.b~.png"},
      {"say \"hi\".png", "\"say \\\"hi\\\".png\"", "say%20%22hi%22.png"},
      {"back\\slash.png", "\"back\\\\slash.png\"", "back%5Cslash.png"},
      {"#?%&+=.png", "\"#?%&+=.png\"", "%23%3F%25%26%2B%3D.png"},
      {"tab\tnl\ncr\r.png", "\"tab\\tnl\\ncr\\r.png\"", "tab%09nl%0Acr%0D.png"},
      {"\b\f\x01\x1f\x7f.png", "\"\\b\\f\\u0001\\u001f\x7f.png\"", "%08%0C%01%1F%7F.png"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x80\xa8.png", "\"\xc3\xa9t\xc3\xa9 \xe2\x80\xa8.png\"",
       "%C3%A9t%C3%A9%20%E2%80%A8.png"},
  };
  for (const auto& c : cases) {
    const DataImage image =
        sequence_data_image("sub dir/" + c.name, Rect(0, 0, 1, 1), 0, 1, 1, PathStyle::kPosix);
    for (const char* format : {"phaser3", "json-hash"}) {
      const std::string text =
          data_file_text({image}, "d.json", "", PathStyle::kPosix, *find_data_writer(format));
      EXPECT_NE(text.find("\"image\": \"sub%20dir/" + c.url + "\",\n"), std::string::npos) << text;
      EXPECT_NE(text.find(c.escaped), std::string::npos) << text;
    }
  }
}

TEST(FrameDataRefusals, NameTheOptionAndTheImage) {
  const std::string cwd = "/home/u/work";
  const auto check = [&](const std::string& data, const std::string& image) {
    return error_of([&] { check_data_paths(data, {"out/ok.png", image}, cwd, PathStyle::kPosix); });
  };
  EXPECT_EQ(check("d.json", "out/\xe9t\xe9.png"),
            "Error, --data=d.json cannot name out/\xe9t\xe9.png: the name is not valid UTF-8");
  // A directory that the relative path leaves out does not count; one
  // that it names does.
  EXPECT_EQ(check("\xff/d.json", "\xff/a.png"), "(no error)");
  EXPECT_EQ(check("d.json", "\xff/a.png"),
            "Error, --data=d.json cannot name \xff/a.png: the name is not valid UTF-8");
  EXPECT_EQ(check("d.json", "out/"),
            "Error, --data=d.json cannot refer to out/: there is no relative path from its "
            "directory");
  EXPECT_EQ(check("d.json", "out/\xc3\xa9t\xc3\xa9.png"), "(no error)");

  // The text is never written with a name that check_data_paths refuses.
  const DataImage bad =
      sequence_data_image("out/\xe9.png", Rect(0, 0, 1, 1), 0, 1, 1, PathStyle::kPosix);
  EXPECT_EQ(error_of([&] { data_file_text({bad}, "d.json", cwd, PathStyle::kPosix); }),
            "Error, --data=d.json cannot name out/\xe9.png: the name is not valid UTF-8");
  DataImage renamed =
      sequence_data_image("out/a.png", Rect(0, 0, 1, 1), 0, 1, 1, PathStyle::kPosix);
  renamed.frames[0].filename = "\xe9";
  EXPECT_EQ(error_of([&] { data_file_text({renamed}, "d.json", cwd, PathStyle::kPosix); }),
            "Error, --data=d.json cannot name out/a.png: the name is not valid UTF-8");
}

}  // namespace

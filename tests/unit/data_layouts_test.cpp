// The layouts beside Phaser 3's: the names of json-hash's further files
// and of a sequence's animation, the choice of --format, and the corners
// of each layout's text that the end-to-end tests' whole files do not
// reach (tests/e2e/formats_test.cpp).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/data_file.h"
#include "support/error_of.h"

namespace {

const DataWriter& writer(const char* name) {
  const DataWriter* found = find_data_writer(name);
  if (!found) throw std::runtime_error(std::string("no writer ") + name);
  return *found;
}

TEST(DataFilePaths, AFilePerImageNumberedBeforeTheExtension) {
  const struct {
    const char* data;
    std::vector<std::string> paths;  // for three images
  } cases[] = {
      {"a.json", {"a.json", "a-1.json", "a-2.json"}},
      {"out/a.b.json", {"out/a.b.json", "out/a.b-1.json", "out/a.b-2.json"}},
      // A '.' in a directory is not the file's extension.
      {"dir.x/data", {"dir.x/data", "dir.x/data-1", "dir.x/data-2"}},
      {"data", {"data", "data-1", "data-2"}},
      {".json", {".json", "-1.json", "-2.json"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_file_paths(writer("json-hash"), c.data, 3), c.paths) << c.data;
    EXPECT_EQ(data_file_paths(writer("json-hash"), c.data, 1), std::vector<std::string>{c.data});
    for (const char* one_file : {"phaser3", "godot"}) {
      EXPECT_EQ(data_file_paths(writer(one_file), c.data, 3), std::vector<std::string>{c.data});
    }
  }
}

TEST(SequenceAnimationName, TheOutputBasesFileNameWithoutATrailingStar) {
  const struct {
    const char* base;
    const char* name;
  } cases[] = {
      {"out/cut", "cut"}, {"Bird*", "Bird"},   {"frames/Bird*", "Bird"}, {"a**", "a*"},
      {"walk-", "walk-"}, {"out/", "default"}, {"*", "default"},         {"", "default"},
  };
  for (const auto& c : cases) EXPECT_EQ(sequence_animation_name(c.base), c.name) << c.base;
}

TEST(DataWriters, TheTableNamesTheFormatsInOrder) {
  EXPECT_EQ(data_writer_names(), (std::vector<std::string>{"phaser3", "json-hash", "godot"}));
  EXPECT_STREQ(default_data_writer().name, "phaser3");
  EXPECT_EQ(find_data_writer("Godot"), nullptr);
  EXPECT_EQ(find_data_writer(""), nullptr);
}

DataImage one_frame(const std::string& path, const std::string& animation) {
  DataImage image = sequence_data_image(path, Rect(1, 2, 4, 6), 0, 8, 8, PathStyle::kPosix);
  image.animation = animation;
  return image;
}

// In a Godot string only '"' and '\' are escaped; the path is a file path,
// not a URL.
TEST(GodotText, QuotesAndBackslashesEscapedInPathsAndNames) {
  const std::string text = data_file_text({one_frame("q\"b\\c #%.png", "x\"\\y")}, "d.tres", "",
                                          PathStyle::kPosix, writer("godot"));
  EXPECT_NE(text.find("[ext_resource type=\"Texture2D\" path=\"q\\\"b\\\\c #%.png\" id=\"1\"]"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"name\": &\"x\\\"\\\\y\""), std::string::npos) << text;
  EXPECT_NE(text.find("region = Rect2(0, 0, 3, 4)\nmargin = Rect2(1, 2, 5, 4)\n"),
            std::string::npos)
      << text;
}

// Images of one animation name, wherever they come, make one animation;
// load_steps counts every resource and the resource itself.
TEST(GodotText, ImagesOfOneAnimationNameMakeOneAnimation) {
  const std::string text =
      data_file_text({one_frame("a.png", "a"), one_frame("b.png", "b"), one_frame("a.jpg", "a")},
                     "d.tres", "", PathStyle::kPosix, writer("godot"));
  EXPECT_EQ(text.rfind("[gd_resource type=\"SpriteFrames\" load_steps=7 format=3]\n", 0), 0u)
      << text;
  const std::string a =
      "\"frames\": [{\n\"duration\": 1.0,\n\"texture\": SubResource(\"AtlasTexture_1\")\n}, "
      "{\n\"duration\": 1.0,\n\"texture\": SubResource(\"AtlasTexture_3\")\n}],\n\"loop\": "
      "true,\n\"name\": &\"a\",";
  EXPECT_NE(text.find(a), std::string::npos) << text;
  EXPECT_EQ(text.find("&\"a\""), text.rfind("&\"a\"")) << text;
}

// The first file lists the others by URL, beside it; with one image it
// has no such key.
TEST(JsonHashFiles, TheFirstListsTheOthersAsUrls) {
  const std::vector<DataImage> images = {one_frame("a.png", "a"), one_frame("b.png", "b")};
  const std::vector<DataText> files =
      data_files(images, "out/at las.json", "", PathStyle::kPosix, writer("json-hash"));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].path, "out/at las-1.json");
  EXPECT_NE(files[0].text.find("\"related_multi_packs\": [\n      \"at%20las-1.json\"\n    ]"),
            std::string::npos)
      << files[0].text;
  EXPECT_EQ(files[1].text.find("related_multi_packs"), std::string::npos) << files[1].text;
  EXPECT_NE(files[1].text.find("\"image\": \"../b.png\""), std::string::npos) << files[1].text;
  const std::vector<DataText> one =
      data_files({images[0]}, "d.json", "", PathStyle::kPosix, writer("json-hash"));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text.find("related_multi_packs"), std::string::npos) << one[0].text;
}

}  // namespace

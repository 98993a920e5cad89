// The godot layout: a Godot 4 SpriteFrames text resource (.tres). Each
// written image is an external Texture2D, named by its path from the
// resource's folder, from which Godot resolves it wherever the resource
// sits in a project; each frame an AtlasTexture of its region, whose
// margin puts the region back where it sat in the source frame, so that
// Godot draws every frame at its source size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/writers.h"

namespace {

// A Godot string: '"' and '\' escaped, every other byte as it is.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string rect2(int32_t x, int32_t y, int32_t w, int32_t h) {
  return "Rect2(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " +
         std::to_string(h) + ")";
}

struct GodotAnimation {
  std::string name;
  std::vector<size_t> textures;  // the frames' sub-resource numbers
};

}  // namespace

std::string godot_text(const DataRun& run) {
  size_t frame_count = 0;
  for (const DataEntry& entry : run.images) frame_count += entry.image.frames.size();
  std::string out = "[gd_resource type=\"SpriteFrames\" load_steps=" +
                    std::to_string(run.images.size() + frame_count + 1) + " format=3]\n\n";
  for (size_t i = 0; i < run.images.size(); ++i) {
    out += "[ext_resource type=\"Texture2D\" path=" + quoted(run.images[i].path) + " id=\"" +
           std::to_string(i + 1) + "\"]\n";
  }
  // Frames join their animation, the animations in the order first
  // written: two sheets of one name (a.png and a.jpg) make one animation.
  std::vector<GodotAnimation> animations;
  size_t texture = 0;
  for (size_t i = 0; i < run.images.size(); ++i) {
    const DataImage& image = run.images[i].image;
    GodotAnimation* animation = nullptr;
    for (GodotAnimation& a : animations) {
      if (a.name == image.animation) animation = &a;
    }
    if (!animation) animation = &animations.emplace_back(GodotAnimation{image.animation, {}});
    for (const DataFrame& f : image.frames) {
      ++texture;
      out += "\n[sub_resource type=\"AtlasTexture\" id=\"AtlasTexture_" + std::to_string(texture) +
             "\"]\n";
      out += "atlas = ExtResource(\"" + std::to_string(i + 1) + "\")\n";
      out += "region = " +
             rect2(f.frame.left, f.frame.top, f.frame.get_width(), f.frame.get_height()) + "\n";
      out += "margin = " +
             rect2(f.sprite_source.left, f.sprite_source.top, f.source_width - f.frame.get_width(),
                   f.source_height - f.frame.get_height()) +
             "\n";
      animation->textures.push_back(texture);
    }
  }
  out += "\n[resource]\nanimations = [";
  for (size_t a = 0; a < animations.size(); ++a) {
    out += a == 0 ? "{\n\"frames\": [" : ", {\n\"frames\": [";
    const std::vector<size_t>& textures = animations[a].textures;
    for (size_t i = 0; i < textures.size(); ++i) {
      out += i == 0 ? "{\n" : ", {\n";
      out += "\"duration\": 1.0,\n";
      out += "\"texture\": SubResource(\"AtlasTexture_" + std::to_string(textures[i]) + "\")\n}";
    }
    out += "],\n\"loop\": true,\n\"name\": &" + quoted(animations[a].name) + ",\n\"speed\": 5.0\n}";
  }
  out += "]\n";
  return out;
}

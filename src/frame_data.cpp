#include "frame_data.h"

#include <algorithm>
#include <cstddef>

#include "cl/error.h"

namespace {

// The app name and version the data file gives in its "meta" object: the
// program's own, as its banner prints them.
const char* const kApp = "trellisan";
const char* const kVersion = "2.5";

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

// The last name of a path, as the platform splits it: on Linux a '\' is a
// character of a name, and an input named so keeps it in its output's name.
std::string file_name_of(const std::string& path, PathStyle style) {
  size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1], style)) --start;
  return path.substr(start);
}

}  // namespace

bool is_trimmed(const DataFrame& frame) {
  return frame.sprite_source != Rect(0, 0, frame.source_width, frame.source_height);
}

DataImage sequence_data_image(const std::string& output_path, const Rect& shared_rect,
                              int32_t padding, int32_t source_width, int32_t source_height,
                              PathStyle style) {
  const int32_t p = std::max(padding, 0);
  const int32_t w = shared_rect.get_width();
  const int32_t h = shared_rect.get_height();
  DataImage image;
  image.path = output_path;
  image.width = w + 2 * p;
  image.height = h + 2 * p;
  image.frames.push_back({file_name_of(output_path, style), Rect(p, p, p + w, p + h), shared_rect,
                          source_width, source_height});
  return image;
}

DataImage sheet_data_image(const std::string& output_path, TextureFormat format,
                           const Rect& shared_rect, int32_t padding, int32_t frames_x,
                           int32_t frames_y, int32_t cell_width, int32_t cell_height,
                           PathStyle style) {
  const int32_t w = shared_rect.get_width();
  const int32_t h = shared_rect.get_height();
  const int32_t slot_width = w + std::max(padding, 0);
  const std::string name = file_name_of(output_path, style);
  DataImage image;
  image.path = output_path;
  image.format = format;
  image.width = slot_width * frames_x;
  image.height = h * frames_y;
  for (int32_t c = 0; c < frames_x; ++c) {
    for (int32_t r = 0; r < frames_y; ++r) {
      const int32_t x = c * slot_width;
      const int32_t y = r * h;
      image.frames.push_back({name + "#" + std::to_string(c * frames_y + r),
                              Rect(x, y, x + w, y + h), shared_rect, cell_width, cell_height});
    }
  }
  return image;
}

// Paths taken apart into a root and names, as relative_path compares them.
namespace {

struct ParsedPath {
  enum Kind {
    kRelative,       // to the working directory
    kAbsolute,       // root is "/", a drive "C:" or a share "//server/share"
    kRooted,         // Windows "\name": the working directory's drive or share
    kDriveRelative,  // Windows "C:name": root is the drive
  };
  Kind kind = kRelative;
  std::string root;
  std::vector<std::string> names;
};

// ASCII only, whatever the locale: drive letters and share names are
// compared this way.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Adds one name to a path's names: "." and empty names add nothing, and
// ".." takes back the name before it; above a root it is dropped (the
// root's parent is the root), above a relative path's start it stays.
void push_name(const std::string& name, bool rooted, std::vector<std::string>& names) {
  if (name == "..") {
    if (!names.empty() && names.back() != "..") {
      names.pop_back();
    } else if (!rooted) {
      names.push_back(name);
    }
  } else if (!name.empty() && name != ".") {
    names.push_back(name);
  }
}

// Adds the names of text from pos on.
void append_names(const std::string& text, size_t pos, PathStyle style, bool rooted,
                  std::vector<std::string>& names) {
  while (pos <= text.size()) {
    size_t end = pos;
    while (end < text.size() && !is_separator(text[end], style)) ++end;
    push_name(text.substr(pos, end - pos), rooted, names);
    pos = end + 1;
  }
}

// False for the forms relative_path gives no answer for.
bool parse_path(const std::string& text, PathStyle style, ParsedPath& out) {
  out = ParsedPath();
  size_t pos = 0;
  const auto sep = [&](size_t i) { return i < text.size() && is_separator(text[i], style); };
  if (style == PathStyle::kWindows && sep(0) && sep(1)) {
    if (text.size() > 2 && (text[2] == '?' || text[2] == '.') && (text.size() == 3 || sep(3))) {
      return false;
    }
    size_t server_end = 2;
    while (server_end < text.size() && !sep(server_end)) ++server_end;
    size_t share_end = server_end + 1;
    while (share_end < text.size() && !sep(share_end)) ++share_end;
    if (server_end == 2 || share_end > text.size() || share_end == server_end + 1) return false;
    out.kind = ParsedPath::kAbsolute;
    out.root = ascii_lower("//" + text.substr(2, server_end - 2) + "/" +
                           text.substr(server_end + 1, share_end - server_end - 1));
    pos = share_end;
  } else if (style == PathStyle::kWindows && text.size() >= 2 && is_ascii_letter(text[0]) &&
             text[1] == ':') {
    out.kind = sep(2) ? ParsedPath::kAbsolute : ParsedPath::kDriveRelative;
    out.root = ascii_lower(text.substr(0, 2));
    pos = 2;
  } else if (sep(0)) {
    out.kind = style == PathStyle::kWindows ? ParsedPath::kRooted : ParsedPath::kAbsolute;
    out.root = "/";
  }
  const bool rooted = out.kind == ParsedPath::kAbsolute || out.kind == ParsedPath::kRooted;
  append_names(text, pos, style, rooted, out.names);
  return true;
}

// A file's path must end in a name: not in a separator, "." or "..".
bool names_a_file(const std::string& text, PathStyle style) {
  const std::string last = file_name_of(text, style);
  if (style == PathStyle::kWindows && last.size() == text.size() && last.size() >= 2 &&
      last[1] == ':') {
    return last.size() > 2 && last.substr(2) != "." && last.substr(2) != "..";
  }
  return !last.empty() && last != "." && last != "..";
}

// The path made absolute against the working directory, itself parsed and
// absolute; false when that cannot be done.
bool make_absolute(ParsedPath& path, const ParsedPath* cwd) {
  if (path.kind == ParsedPath::kAbsolute) return true;
  if (!cwd) return false;
  std::vector<std::string> names;
  if (path.kind == ParsedPath::kRelative || path.kind == ParsedPath::kDriveRelative) {
    if (path.kind == ParsedPath::kDriveRelative && path.root != cwd->root) return false;
    names = cwd->names;
  }
  for (const std::string& name : path.names) push_name(name, true, names);
  path.kind = ParsedPath::kAbsolute;
  path.root = cwd->root;
  path.names = std::move(names);
  return true;
}

// The walk from directory `from` to the file `to`, both of one kind and
// root; false when it would have to climb out through a "..", whose name
// only the working directory knows.
bool walk(const std::vector<std::string>& from, const std::vector<std::string>& to,
          std::string& out) {
  size_t common = 0;
  while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
  out.clear();
  for (size_t i = common; i < from.size(); ++i) {
    if (from[i] == "..") return false;
    out += "../";
  }
  for (size_t i = common; i < to.size(); ++i) {
    if (i > common) out += '/';
    out += to[i];
  }
  return true;
}

}  // namespace

std::optional<std::string> relative_path(const std::string& from_file, const std::string& target,
                                         const std::string& cwd, PathStyle style) {
  if (!names_a_file(from_file, style) || !names_a_file(target, style)) return std::nullopt;
  ParsedPath from, to, here;
  if (!parse_path(from_file, style, from) || !parse_path(target, style, to) || from.names.empty() ||
      to.names.empty()) {
    return std::nullopt;  // a share's root alone ("\\server\share") names no file
  }
  from.names.pop_back();  // the data file's own name; its directory is what counts
  const bool have_cwd =
      !cwd.empty() && parse_path(cwd, style, here) && here.kind == ParsedPath::kAbsolute;

  std::string out;
  const bool same_kind =
      from.kind == to.kind && from.root == to.root && from.kind != ParsedPath::kDriveRelative;
  if (same_kind && walk(from.names, to.names, out)) return out;
  if (!make_absolute(from, have_cwd ? &here : nullptr) ||
      !make_absolute(to, have_cwd ? &here : nullptr) || from.root != to.root) {
    return std::nullopt;
  }
  walk(from.names, to.names, out);
  return out;
}

bool is_valid_utf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const unsigned char lead = *p++;
    if (lead < 0x80) continue;
    // The lead byte gives the length and, for the first continuation byte,
    // a narrower range where the shortest form or the Unicode range demands
    // it.
    size_t more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < more) return false;
    if (*p < low || *p > high) return false;
    for (size_t i = 1; i < more; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += more;
  }
  return true;
}

namespace {

[[noreturn]] void refuse_name(const std::string& data_path, const std::string& image_path) {
  throw CL_Error("Error, --data=" + data_path + " cannot name " + image_path +
                 ": the name is not valid UTF-8");
}

// The image's path in the data file; raises the refusals of --data.
std::string image_entry(const std::string& data_path, const std::string& image_path,
                        const std::string& cwd, PathStyle style) {
  const std::optional<std::string> relative = relative_path(data_path, image_path, cwd, style);
  if (!relative) {
    throw CL_Error("Error, --data=" + data_path + " cannot refer to " + image_path +
                   ": there is no relative path from its directory");
  }
  if (!is_valid_utf8(*relative) || !is_valid_utf8(file_name_of(image_path, style))) {
    refuse_name(data_path, image_path);
  }
  return *relative;
}

// A JSON string: quotes, backslashes and control characters escaped, every
// other byte as it is (the text is UTF-8 already).
std::string quoted(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string number(int32_t value) { return std::to_string(value); }

std::string size_object(int32_t w, int32_t h) {
  return "{\"w\": " + number(w) + ", \"h\": " + number(h) + "}";
}

std::string rect_object(const Rect& r) {
  return "{\"x\": " + number(r.left) + ", \"y\": " + number(r.top) +
         ", \"w\": " + number(r.get_width()) + ", \"h\": " + number(r.get_height()) + "}";
}

const char* format_name(TextureFormat format) {
  return format == TextureFormat::kRgb888 ? "RGB888" : "RGBA8888";
}

void append_frame(const DataFrame& f, std::string& out) {
  const std::string in = "          ";
  out += "        {\n";
  out += in + "\"filename\": " + quoted(f.filename) + ",\n";
  out += in + "\"frame\": " + rect_object(f.frame) + ",\n";
  out += in + "\"rotated\": false,\n";
  out += in + "\"trimmed\": " + (is_trimmed(f) ? "true" : "false") + ",\n";
  out += in + "\"spriteSourceSize\": " + rect_object(f.sprite_source) + ",\n";
  out += in + "\"sourceSize\": " + size_object(f.source_width, f.source_height) + "\n";
  out += "        }";
}

void append_texture(const DataImage& image, const std::string& image_path, std::string& out) {
  const std::string in = "      ";
  out += "    {\n";
  out += in + "\"image\": " + quoted(image_path) + ",\n";
  out += in + "\"format\": \"" + format_name(image.format) + "\",\n";
  out += in + "\"size\": " + size_object(image.width, image.height) + ",\n";
  out += in + "\"scale\": 1,\n";
  out += in + "\"frames\": [";
  for (size_t i = 0; i < image.frames.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    append_frame(image.frames[i], out);
  }
  out += image.frames.empty() ? "]\n" : "\n" + in + "]\n";
  out += "    }";
}

}  // namespace

void check_data_paths(const std::string& data_path, const std::vector<std::string>& image_paths,
                      const std::string& cwd, PathStyle style) {
  for (const std::string& path : image_paths) image_entry(data_path, path, cwd, style);
}

void check_frame_names(const std::string& data_path, const std::vector<std::string>& frame_paths,
                       PathStyle style) {
  for (const std::string& path : frame_paths) {
    if (!is_valid_utf8(file_name_of(path, style))) refuse_name(data_path, path);
  }
}

std::string frame_data_json(const std::vector<DataImage>& images, const std::string& data_path,
                            const std::string& cwd, PathStyle style) {
  std::string out = "{\n  \"textures\": [";
  for (size_t i = 0; i < images.size(); ++i) {
    const DataImage& image = images[i];
    const std::string entry = image_entry(data_path, image.path, cwd, style);
    // The modes name frames after the image; a name from elsewhere is held
    // to the same rule, so that the text is always UTF-8.
    for (const DataFrame& frame : image.frames) {
      if (!is_valid_utf8(frame.filename)) refuse_name(data_path, image.path);
    }
    out += i == 0 ? "\n" : ",\n";
    append_texture(image, entry, out);
  }
  out += images.empty() ? "],\n" : "\n  ],\n";
  out += "  \"meta\": {\n";
  out += "    \"app\": " + quoted(kApp) + ",\n";
  out += "    \"version\": " + quoted(kVersion) + "\n";
  out += "  }\n}\n";
  return out;
}

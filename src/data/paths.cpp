#include "data/paths.h"

#include <cstddef>
#include <vector>

namespace {

bool is_separator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

}  // namespace

std::string file_name_of(const std::string& path, PathStyle style) {
  size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1], style)) --start;
  return path.substr(start);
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

// What every data writer's text needs: the UTF-8 rule the text is held to,
// strings and objects written as JSON writes them, and paths as URLs.
#pragma once

#include <cstdint>
#include <string>

#include "cl/rect.h"
#include "data/records.h"

// True when the bytes are UTF-8 as JSON text must be: no stray or missing
// continuation byte, no overlong form, no surrogate, nothing above
// U+10FFFF.
bool is_valid_utf8(const std::string& text);

// A JSON string: quotes, backslashes and control characters escaped, every
// other byte as it is (the text is UTF-8 already).
std::string json_string(const std::string& text);

// {"w": w, "h": h} and {"x", "y", "w", "h"} of a rect, on one line.
std::string json_size(int32_t w, int32_t h);
std::string json_rect(const Rect& r);

// A frame's fields after its name, one a line at the indent, the last
// without a ',': "frame", "rotated", "trimmed", "spriteSourceSize" and
// "sourceSize", as both JSON layouts write them.
std::string json_frame_fields(const DataFrame& frame, const std::string& indent);

// "RGBA8888", or "RGB888" for a JPEG sheet.
const char* texture_format_name(TextureFormat format);

// A path as a URL relative to the data file, as browsers and engines fetch
// the JSON layouts' images and files: every byte of its UTF-8 as %XX
// (upper-case hex) except A-Z, a-z, 0-9, '-', '.', '_', '~' and '/', so
// that '#', '?', '%' and ' ' in a name reach the file.
std::string url_path(const std::string& path);

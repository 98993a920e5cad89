/*
 * Holds the text pieces that the JSON layouts are joined from, each returned as a new string. The
 * frame fields are built from the size and rect helpers, while names and paths go through the
 * escaping functions. Escaping does not check encoding, so a string must have passed the UTF-8
 * check before json_string quotes it. An escaped URL path is plain ASCII and passes through
 * json_string unchanged.
 */
#include "data/text.h"

#include <cstddef>
#include <cstring>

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
    // These bounds hold for the first continuation byte alone: E0 80 80 fails because 80 is below
    // A0, while E0 A0 80 passes.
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
    // This must come before any continuation byte is read, so that a sequence cut short at the end
    // of the text is refused without reading past it.
    if (static_cast<size_t>(end - p) < more) return false;
    if (*p < low || *p > high) return false;
    for (size_t i = 1; i < more; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += more;
  }
  return true;
}

std::string json_string(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fall into the control
    // character branch below.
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

std::string json_size(int32_t w, int32_t h) {
  return "{\"w\": " + std::to_string(w) + ", \"h\": " + std::to_string(h) + "}";
}

std::string json_rect(const Rect& r) {
  return "{\"x\": " + std::to_string(r.left) + ", \"y\": " + std::to_string(r.top) +
         ", \"w\": " + std::to_string(r.get_width()) +
         ", \"h\": " + std::to_string(r.get_height()) + "}";
}

// The trimmed flag is derived here from the two source fields, so it cannot disagree with the
// values written after it.
std::string json_frame_fields(const DataFrame& f, const std::string& in) {
  return in + "\"frame\": " + json_rect(f.frame) + ",\n" + in + "\"rotated\": false,\n" + in +
         "\"trimmed\": " + (is_trimmed(f) ? "true" : "false") + ",\n" + in +
         "\"spriteSourceSize\": " + json_rect(f.sprite_source) + ",\n" + in +
         "\"sourceSize\": " + json_size(f.source_width, f.source_height) + "\n";
}

const char* texture_format_name(TextureFormat format) {
  return format == TextureFormat::kRgb888 ? "RGB888" : "RGBA8888";
}

std::string url_path(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // The test for 0 is needed because strchr also finds the terminator, which would let a zero
    // byte through unescaped. A '\' is escaped too, as %5C, so names must already be joined by
    // '/'.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c != 0 && std::strchr("-._~/", c) != nullptr)) {
      out += ch;
    } else {
      out += '%';
      // Each byte is escaped by itself, so a two-byte character such as C3 A9 becomes %C3%A9.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

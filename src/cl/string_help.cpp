/*
 * Cuts paths at their last separator and substitutes text within strings, by plain searches that
 * keep no state between calls.
 */
#include "cl/string_help.h"

#include "cl/error.h"

std::string file_name_part(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  // A path ending in a separator gives an empty name, since substr may start at the very end.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directory_part(const std::string& path) {
#ifdef _WIN32
  const size_t slash = path.find_last_of("/\\");
#else
  // A '\' is part of a name here.
  const size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void replace_all(const std::string& from, const std::string& to, std::string& text) {
  // An empty `from` matches at every position, so the loop below would never end.
  if (from.empty()) return;
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::string cl_format(const std::string& text, const std::vector<std::string>& args) {
  std::string result = text;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string placeholder = "%" + std::to_string(i + 1);
    const size_t pos = result.find(placeholder);
    if (pos == std::string::npos) {
      // The message carries the text with the earlier arguments already filled in, not the
      // template as passed.
      throw CL_Error("Unable to find value in controlled string: " + result);
    }
    result.replace(pos, placeholder.size(), args[i]);
  }
  return result;
}

// What every data writer's text needs: the UTF-8 rule the text is held to,
// and strings written as JSON writes them.
#pragma once

#include <string>

// True when the bytes are UTF-8 as JSON text must be: no stray or missing
// continuation byte, no overlong form, no surrogate, nothing above
// U+10FFFF.
bool is_valid_utf8(const std::string& text);

// A JSON string: quotes, backslashes and control characters escaped, every
// other byte as it is (the text is UTF-8 already).
std::string json_string(const std::string& text);

// Small string helpers of the library layer.
#pragma once

#include <string>
#include <vector>

// The part of a path behind its last '/' or '\'; the whole path when it
// holds neither.
std::string file_name_part(const std::string& path);

// The part of a path up to and including its last separator ('/', and on
// Windows also '\'); empty when it holds none.
std::string directory_part(const std::string& path);

// Replaces every occurrence of `from` in `text`, searching on just behind
// each inserted replacement.
void replace_all(const std::string& from, const std::string& to, std::string& text);

// %N formatting: argument i replaces the first "%i" found, searching the
// whole text built so far. Raises CL_Error "Unable to find value in
// controlled string: " + text when a placeholder is missing.
std::string cl_format(const std::string& text, const std::vector<std::string>& args);

// Wildcard matching of directory entries: '*' matches any run of
// characters (also none), '?' exactly one; every other character, '[', ']'
// and a leading '.' included, matches only itself, letter case significant.
// The pattern must cover the whole name.
#pragma once

#include <string>

bool wildcard_match(const std::string& pattern, const std::string& name);

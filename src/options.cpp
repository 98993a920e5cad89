// Placeholder so the tree links while this file is being written.
#include "options.h"
#include "cl/error.h"

Options options;
bool parse_options(int, const char* const*) { return false; }
uint32_t parse_colour_key(const std::string&) { return 0; }

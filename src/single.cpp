// Placeholder so the tree links while this file is being written.
#include "single.h"
#include "cl/error.h"

Single::Single(std::string in, std::string out) : inputs_(std::move(in), std::move(out)) {}
void Single::run() {}
void Single::optimize_sheet(std::string) {}

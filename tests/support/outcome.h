// The whole outcome of a run, as a user or a script sees it: what it
// printed, its exit status, and every file of the directory it ran in;
// the comparison of two outcomes that must be the same (one job and many,
// say); and the check of one output image, pixel for pixel.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run.h"

struct Outcome {
  RunResult run;
  std::vector<std::string> listing;                   // TempDir::list of the run's directory
  std::map<std::string, std::vector<uint8_t>> files;  // every file's bytes
};

// Fills the listing and the files from the directory the run left.
void record_tree(const TempDir& dir, Outcome& outcome);

// Expects both outcomes the same in every part, and no temporary file
// left in the second. Files missing from one side are the listing's to
// tell.
void expect_same_outcome(const Outcome& one, const Outcome& many);

// Expects the file `name` in dir to be an 8-bit RGBA PNG holding exactly
// the expected pixels, and names the first one that differs.
void expect_png(const TempDir& dir, const std::string& name, const TestImage& expected);

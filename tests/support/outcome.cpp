/*
 * Captures what a run left in its directory, compares two such captures part by part, and decodes
 * one output PNG to check its pixels. File contents are read by following the listing, so the two
 * fields agree on names.
 */
#include "support/outcome.h"

#include <gtest/gtest.h>

void record_tree(const TempDir& dir, Outcome& outcome) {
  outcome.listing = dir.list();
  for (const std::string& name : outcome.listing) {
    // Names ending in a slash stay in the listing but are not read and get no entry in files.
    if (name.back() != '/') outcome.files[name] = dir.read(name);
  }
}

void expect_same_outcome(const Outcome& one, const Outcome& many) {
  EXPECT_EQ(one.run.out, many.run.out);
  EXPECT_EQ(one.run.err, many.run.err);
  EXPECT_EQ(one.run.status, many.run.status);
  EXPECT_EQ(one.listing, many.listing);
  for (const auto& file : one.files) {
    const auto other = many.files.find(file.first);
    if (other == many.files.end()) continue;
    EXPECT_TRUE(file.second == other->second) << file.first << " differs";
  }
  for (const std::string& name : many.listing) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left behind: " << name;
  }
}

void expect_png(const TempDir& dir, const std::string& name, const TestImage& expected) {
  const std::vector<uint8_t> file = dir.read(name);
  const PngHeader header = png_header(file);
  EXPECT_EQ(header.bit_depth, 8) << name;
  EXPECT_EQ(header.colour_type, 6) << name;
  const TestImage actual = decode_png(file);
  // ASSERT leaves the function here on a mismatch, so the loops below do not index the decoded
  // image beyond its own size.
  ASSERT_EQ(actual.width, expected.width) << name;
  ASSERT_EQ(actual.height, expected.height) << name;
  for (int y = 0; y < expected.height; ++y) {
    for (int x = 0; x < expected.width; ++x) {
      ASSERT_EQ(actual.at(x, y), expected.at(x, y)) << name << " at " << x << ", " << y;
    }
  }
}

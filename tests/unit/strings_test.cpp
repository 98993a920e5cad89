// The library's path and string helpers and the directory matcher.
#include <gtest/gtest.h>

#include <string>

#include "cl/string_help.h"
#include "cl/wildcard.h"

namespace {

TEST(FileNamePart, TakesTheTextBehindTheLastSeparatorOfEitherKind) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"Birds*", "Birds*"},
      {"images/Birds", "Birds"},
      {"images\\Birds", "Birds"},
      {"a\\b/c\\Birds", "Birds"},
      {"a/b\\c", "c"},
      {"frames/", ""},
      {"", ""},
      {"/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_part(c.path), c.expected) << c.path;
}

TEST(ReplaceAll, ReplacesEveryOccurrenceAndResumesBehindTheReplacement) {
  const struct {
    const char* from;
    const char* to;
    const char* text;
    const char* expected;
  } cases[] = {
      {"\\", "/", "a\\b\\\\c\\", "a/b//c/"},
      {"\\", "/", "no separators", "no separators"},
      // A replacement holding the searched text must not be searched again,
      // or this would never end.
      {"a", "aa", "aXa", "aaXaa"},
      {"ab", "b", "aabb", "abb"},
      {"", "x", "text", "text"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    replace_all(c.from, c.to, text);
    EXPECT_EQ(text, c.expected) << c.from << " -> " << c.to << " in " << c.text;
  }
}

TEST(WildcardMatch, OnlyStarAndQuestionMarkAreSpecial) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"Birds*", "Birds0001.png", true},
      {"Birds*", "Birds", true},
      {"Birds**", "Birds0001.png", true},
      {"Birds*", "birds0001.png", false},  // letter case counts
      {"Birds*", "MyBirds", false},        // the pattern covers the whole name
      {"*", "", true},
      {"*", ".", true},
      {"*", ".hidden", true},  // no special rule for a leading dot
      {".*", ".hidden", true},
      {"?", "", false},
      {"?", "a", true},
      {"B?rds*", "Birds1", true},
      {"B?rds*", "Brds1", false},
      {"[ab]*", "[ab]x", true},  // brackets are plain characters
      {"[ab]*", "ax", false},
      {"*.png", "a.png.bak", false},
      {"*.png", "a.png.png", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(WildcardMatch, ManyStarsAgainstALongNearMissStayFast) {
  // A backtracking matcher takes exponential time here.
  const std::string name(5000, 'a');
  EXPECT_FALSE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(wildcard_match("*a*a*a*a*a*a*a*a*a*a*", name));
}

}  // namespace

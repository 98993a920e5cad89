// The Win32 side of the platform layer, built for Windows only and run
// under Wine: the listing's matching and order, the attributes a replaced
// file keeps, and replaces that fail without harm.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cl/output_file.h"
#include "cl/platform.h"
#include "support/error_of.h"
#include "support/run.h"

namespace {

using Names = std::vector<std::string>;

Names list(const std::string& dir, const std::string& pattern) {
  Names names;
  for (const cl_platform::DirectoryEntry& e : cl_platform::list_directory(dir, pattern)) {
    names.push_back(e.name + (e.is_directory ? "/" : ""));
  }
  return names;
}

DWORD attributes(const std::string& path) { return GetFileAttributesA(path.c_str()); }

// The names in a directory of any length (ASCII paths only), through the
// extended path form that has no MAX_PATH limit.
Names names_in(std::string dir) {
  for (char& c : dir) c = c == '/' ? '\\' : c;
  const std::wstring pattern = L"\\\\?\\" + std::wstring(dir.begin(), dir.end()) + L"\\*";
  Names names;
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return {"(cannot list)"};
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name.begin(), name.end());
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

TEST(Win32Listing, MatchesAndSortsWithLetterCaseIgnored) {
  TempDir dir;
  for (const char* name : {"b2.png", "B10.png", "a1.png", "B1.png", "_x", "Bi.png", "LongName.png",
                           "\xC3\xA9t\xC3\xA9.png" /* été */}) {
    dir.write(name, {1});
  }
  dir.make_dir("bDir");
  const struct {
    const char* pattern;
    Names expected;
  } cases[] = {
      // Upper-case order: '_' comes after the letters.
      {"*",
       {"./", "../", "a1.png", "B1.png", "B10.png", "b2.png", "bDir/", "Bi.png", "LongName.png",
        "_x", "\xC3\xA9t\xC3\xA9.png"}},
      {"b*", {"B1.png", "B10.png", "b2.png", "bDir/", "Bi.png"}},
      {"B?.PNG", {"B1.png", "b2.png", "Bi.png"}},
      // Wine's own matcher finds nothing for a '?' right after a '*'.
      {"B*????*", {"B1.png", "B10.png", "b2.png", "Bi.png"}},
      // Never through a short 8.3 alias such as LONGNA~1.PNG.
      {"*~*", {}},
      // Letter case is ignored outside ASCII too: É is é.
      {"\xC3\x89T\xC3\x89*", {"\xC3\xA9t\xC3\xA9.png"}},
  };
  for (const auto& c : cases) EXPECT_EQ(list(dir.path(), c.pattern), c.expected) << c.pattern;
  EXPECT_EQ(list(dir.path() + "\\bDir\\", "*"), (Names{"./", "../"}));
  EXPECT_TRUE(list(dir.path() + "/missing", "*").empty());
}

TEST(Win32Replace, ReplacedFileKeepsItsAttributes) {
  TempDir dir;
  dir.write("t.bin", kOld);
  const std::string target = dir.file("t.bin");
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
  OutputFile out(target);
  ASSERT_TRUE(out.open());
  std::fputs("new", out.stream());
  out.commit();
  EXPECT_EQ(dir.read("t.bin"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_NE(attributes(target) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(attributes(target) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(dir.list(), Names{"t.bin"});
}

TEST(Win32Replace, ReadOnlyTargetIsRefusedAndStaysReadOnly) {
  TempDir dir;
  dir.write("t.bin", kOld);
  const std::string target = dir.file("t.bin");
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
  OutputFile out(target);
  errno = 0;
  EXPECT_FALSE(out.open());
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dir.read("t.bin"), kOld);
  EXPECT_NE(attributes(target) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(dir.list(), Names{"t.bin"});
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A file that another program holds open without sharing cannot be
// replaced: the old one stays whole and the new one goes, even where it
// already carries the read-only attribute it would have kept.
TEST(Win32Replace, ReplaceThatFailsLeavesTheOldFileWholeAndNoTemporaryFile) {
  TempDir dir;
  dir.write("t.bin", kOld);
  const std::string target = dir.file("t.bin");
  // Shared for reading and writing, not for deleting, which a replace is.
  const HANDLE held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  {
    OutputFile out(target);
    ASSERT_TRUE(out.open());
    std::fputs("new", out.stream());
    EXPECT_EQ(error_of([&] { out.commit(); }), "Permission denied");
    EXPECT_FALSE(out.committed());
  }
  CloseHandle(held);
  EXPECT_EQ(dir.read("t.bin"), kOld);
  EXPECT_EQ(dir.list(), Names{"t.bin"});

  TempFile temp;
  std::FILE* stream = cl_platform::create_temp_beside(target, temp);
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);
  ASSERT_TRUE(SetFileAttributesA(temp.path.c_str(), FILE_ATTRIBUTE_READONLY));
  cl_platform::discard_temp(temp);
  EXPECT_EQ(dir.list(), Names{"t.bin"});
}

// A live temporary file shares no deletion: another process (a run that
// clears debris) cannot delete it, nor can anyone rename it, until it is
// committed or discarded; its own handle still renames it into place.
TEST(Win32Replace, LiveTemporaryFileCannotBeDeletedByOthers) {
  TempDir dir;
  const std::string target = dir.file("t.bin");
  TempFile temp;
  std::FILE* stream = cl_platform::create_temp_beside(target, temp);
  ASSERT_NE(stream, nullptr);
  std::fputs("new", stream);
  std::fclose(stream);
  EXPECT_FALSE(DeleteFileA(temp.path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  cl_platform::remove_debris(dir.path());
  EXPECT_EQ(dir.list().size(), 1u);
  ASSERT_TRUE(cl_platform::commit_temp(temp, target));
  EXPECT_EQ(dir.read("t.bin"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(dir.list(), Names{"t.bin"});
}

// Beyond MAX_PATH the A entry points fail with error 206; every step of a
// replace must still work there, or none.
TEST(Win32Replace, PathsBeyondMaxPathAreReplacedWithoutDebris) {
  TempDir dir;
  const std::string part(100, 'd');
  std::string deep = part;
  dir.make_dir(deep);
  for (int i = 0; i < 2; ++i) dir.make_dir(deep += "/" + part);
  dir.write(deep + "/t.bin", kOld);
  const std::string target = dir.file(deep + "/t.bin");
  ASSERT_GT(target.size(), 300u);
  OutputFile out(target);
  ASSERT_TRUE(out.open());
  std::fputs("new", out.stream());
  out.commit();
  EXPECT_EQ(dir.read(deep + "/t.bin"), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(names_in(dir.file(deep)), Names{"t.bin"});

  const std::string fresh = dir.file(deep + "/fresh.bin");
  OutputFile created(fresh);
  ASSERT_TRUE(created.open());
  created.commit();
  EXPECT_EQ(names_in(dir.file(deep)), (Names{"fresh.bin", "t.bin"}));
}

}  // namespace

// Paths as the data file names its images: how the platform spells them,
// a path's last name, and the path of an image seen from the data file's
// directory. Text alone: nothing here looks at a file.
#pragma once

#include <optional>
#include <string>

// How paths are spelled: on Windows '\' separates names as '/' does, and a
// path may start with a drive ("C:\", or "C:" alone, relative to that
// drive's working directory), a share ("\\server\share\") or a lone
// separator (the working directory's drive). Elsewhere only '/' separates,
// and '\' is a character of a name.
enum class PathStyle { kPosix, kWindows };
#ifdef _WIN32
constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
#else
constexpr PathStyle kNativePathStyle = PathStyle::kPosix;
#endif

// The last name of a path, as the style splits it: on Linux a '\' is a
// character of a name, and an input named so keeps it in its output's name.
std::string file_name_of(const std::string& path, PathStyle style = kNativePathStyle);

// The path of the file `target` seen from the directory that holds the file
// `from_file`, names joined by '/': how a loader that resolves names
// against the data file's directory, as a browser resolves a URL, finds
// the image. Both paths are as the program has them: relative to the
// working directory `cwd` (absolute; empty when unknown), or absolute.
//
// "." and empty names are dropped and ".." takes back the name before it,
// as URL resolution does; cwd is needed only when one path is absolute and
// the other not, or when the walk up from from_file's directory passes
// where the working directory is. The answer is the same whatever the
// working directory is, unless it has to be named.
//
// Names compare exactly, letter case included, so on Windows a directory
// spelled two ways is left and entered again: longer than it need be, but
// right. Drive letters and share names compare in either case.
//
// No answer (nullopt) when there is none or it cannot be known from the
// text: either path ending in a separator, "." or ".."; another drive or
// share; cwd needed but empty or not absolute; a Windows path starting
// "\\?\" or "\\.\" (device and long-path forms), or "D:name" when the
// working directory is not on D:.
//
// Not handled: symbolic links (and Windows junctions) are not followed, so
// "link/.." is taken as the directory that holds "link", as a URL is (a
// run hands in paths whose directories the system has resolved, see
// check_data_paths);
// Windows' own rewriting of names (trailing dots and spaces, 8.3 short
// names, "name:stream") is not undone; and names are not escaped for URLs,
// so a loader that takes the path as one misreads '#', '?', '%' and, on
// Linux, '\' in a name.
std::optional<std::string> relative_path(const std::string& from_file, const std::string& target,
                                         const std::string& cwd,
                                         PathStyle style = kNativePathStyle);

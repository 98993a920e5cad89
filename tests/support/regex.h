// Pieces of death-test regular expressions that hold on every platform:
// gtest matches POSIX extended expressions on Linux, but its own simple
// kind, which knows no brackets, on Windows.
#pragma once

#include <gtest/gtest.h>

#if GTEST_USES_SIMPLE_RE
#define RE_DIGITS "\\d+"
#else
#define RE_DIGITS "[0-9]+"
#endif

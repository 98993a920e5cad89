// cl_assert: internal consistency checks. A failed check writes a line
// break, "ClanLib Assert: " with the source file and line, the check's
// text between quotes and "failed.", then ends the program.
#pragma once

namespace CL_Assert {
[[noreturn]] void die(const char* file, int line, const char* check);
}

#define cl_assert(check) ((check) ? (void)0 : CL_Assert::die(__FILE__, __LINE__, #check))

// Placeholder so the tree links while this file is being written.
#include "cl/command_line.h"
#include <iostream>
#include "cl/error.h"

void CL_CommandLine::add_usage(const std::string&) {}
void CL_CommandLine::add_doc(const std::string&) {}
void CL_CommandLine::add_group(const std::string&) {}
void CL_CommandLine::add_option(int, const std::string&, const std::string&, const std::string&, bool) {}
void CL_CommandLine::parse(int, const char* const*) {}
bool CL_CommandLine::next() { return false; }
int CL_CommandLine::get_key() const { return 0; }
const std::string& CL_CommandLine::get_argument() const { return program_name_; }
void CL_CommandLine::print_help() const { print_help(std::cout); }
void CL_CommandLine::print_help(std::ostream&) const {}

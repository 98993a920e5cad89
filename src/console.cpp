// Placeholder so the tree links while this file is being written.
#include "console.h"
#include <cstdio>
#include <iostream>
#include "cl/error.h"

std::string format_message(const std::string& t, const std::string&) { return t; }
std::string format_message(const std::string& t, int) { return t; }
std::string format_message(const std::string& t, int, int, int, int, int, int) { return t; }
void log_message(const std::string&, const std::string& t) { std::cout << t; }
void log_message(const std::string& c, const std::string& t, const std::string& a) { log_message(c, format_message(t, a)); }
void log_message(const std::string& c, const std::string& t, int a) { log_message(c, format_message(t, a)); }
void log_message(const std::string& c, const std::string& t, int a, int b, int d, int e, int f, int g) { log_message(c, format_message(t, a, b, d, e, f, g)); }
void log_rect(const std::string& t, const Rect&) { std::cout << t; }
void log_sink(const std::string&, int, const std::string& t) { std::cout << t; }
void print_direct(const char* t) { std::fputs(t, stdout); }

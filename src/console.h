// Console messages: %N templates, the log on a named channel, the one
// receiver that writes logged text to standard output, and the error
// report with its pause for RETURN.
//
// All console text goes to standard output in program order. The C stdio
// writes and the std::cout writes share one stream: the program never turns
// off their synchronisation, so neither can overtake the other.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cl/rect.h"

// Fills %1, %2, ... with the arguments, in order; each placeholder is
// searched for from the start of the text built so far. Raises CL_Error
// "Unable to find value in controlled string: " + text when one is missing.
std::string format_message(const std::string& text, const std::string& arg1);
std::string format_message(const std::string& text, int arg1);
std::string format_message(const std::string& text, int arg1, int arg2, int arg3, int arg4,
                           int arg5, int arg6);

// Sends the text, unchanged, on the channel with level 0.
void log_message(const std::string& channel, const std::string& text);
void log_message(const std::string& channel, const std::string& text, const std::string& arg1);
void log_message(const std::string& channel, const std::string& text, int arg1);
void log_message(const std::string& channel, const std::string& text, int arg1, int arg2, int arg3,
                 int arg4, int arg5, int arg6);

// Logs a "... [%1, %2, %3, %4] (Size: %5 X %6)\n" template on the empty
// channel with the rect's edges, width and height.
void log_rect(const std::string& text, const Rect& rect);

// What one piece of work has to say, kept until replay() logs it: work
// done on a worker never prints, so the calling thread replays each item's
// text in input order, whatever thread did the work. The texts go on the
// empty channel, as log_message and log_rect would send them.
class ConsoleRecord {
 public:
  void log(std::string text);
  void log_rect(const std::string& text, const Rect& rect);
  void replay() const;

 private:
  std::vector<std::string> texts_;
};

// The receiver connected to the log signal for the whole run: writes the
// text to standard output (no line end added, no flush) and to the debugger
// output. Channel and level are ignored.
void log_sink(const std::string& channel, int level, const std::string& text);

// Writes a text straight to standard output through C stdio, unlogged.
void print_direct(const char* text);

// Shows "\nPlease press [RETURN] to continue: " and waits for one character
// of standard input (at once at its end), then ends the line.
void wait_for_return();

// Runs the work and returns the exit status: 0 when it finishes, 1 when an
// exception leaves it. The exception is reported as "Exception caught : "
// and its message (the message alone also to the debugger output), then
// the user is asked for RETURN; except a LibraryFatalError, whose text and
// a line end go to standard error alone, once standard output is flushed.
int run_reporting_errors(const std::function<void()>& work);

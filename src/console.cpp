#include "console.h"

#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cl/error.h"
#include "cl/log.h"
#include "cl/platform.h"
#include "cl/string_help.h"

std::string format_message(const std::string& text, const std::string& arg1) {
  return cl_format(text, {arg1});
}

std::string format_message(const std::string& text, int arg1) {
  return cl_format(text, {std::to_string(arg1)});
}

std::string format_message(const std::string& text, int arg1, int arg2, int arg3, int arg4,
                           int arg5, int arg6) {
  return cl_format(text, {std::to_string(arg1), std::to_string(arg2), std::to_string(arg3),
                          std::to_string(arg4), std::to_string(arg5), std::to_string(arg6)});
}

void log_message(const std::string& channel, const std::string& text) {
  CL_Log::log(channel, 0, text);
}

void log_message(const std::string& channel, const std::string& text, const std::string& arg1) {
  log_message(channel, format_message(text, arg1));
}

void log_message(const std::string& channel, const std::string& text, int arg1) {
  log_message(channel, format_message(text, arg1));
}

void log_message(const std::string& channel, const std::string& text, int arg1, int arg2, int arg3,
                 int arg4, int arg5, int arg6) {
  log_message(channel, format_message(text, arg1, arg2, arg3, arg4, arg5, arg6));
}

void log_rect(const std::string& text, const Rect& rect) {
  log_message("", text, rect.left, rect.top, rect.right, rect.bottom, rect.get_width(),
              rect.get_height());
}

void ConsoleRecord::log(std::string text) { texts_.push_back(std::move(text)); }

void ConsoleRecord::log_rect(const std::string& text, const Rect& rect) {
  log(format_message(text, rect.left, rect.top, rect.right, rect.bottom, rect.get_width(),
                     rect.get_height()));
}

void ConsoleRecord::replay() const {
  for (const std::string& text : texts_) log_message("", text);
}

void log_sink(const std::string& /*channel*/, int /*level*/, const std::string& text) {
  std::cout << text;
  cl_platform::debugger_output(text);
}

void print_direct(const char* text) { std::fputs(text, stdout); }

void wait_for_return() {
  std::cout << "\nPlease press [RETURN] to continue: " << std::flush;
  std::cin.clear();
  // Drop the rest of a line already typed, but only what is buffered: this
  // must never block, so the one read below is the only wait.
  const std::streamsize buffered = std::cin.rdbuf()->in_avail();
  if (buffered > 0) std::cin.ignore(buffered, '\n');
  std::cin.get();
  std::cout << "\n" << std::flush;
}

namespace {

void report_exception(const std::string& message) {
  std::cout << "Exception caught : " << message << "\n" << std::flush;
  cl_platform::debugger_output(message);
  wait_for_return();
}

}  // namespace

int run_reporting_errors(const std::function<void()>& work) {
  // Every failure ends in the same report, so that a caller never sees the
  // program die without a line saying why, and always sees status 1.
  try {
    work();
    return 0;
  } catch (const CL_Error& error) {
    report_exception(error.message());
  } catch (const LibraryFatalError& error) {
    // The library's own text, alone on the error stream, after everything
    // the run printed so far: no report and no pause.
    std::cout << std::flush;
    std::fflush(stdout);
    std::fputs((error.message() + "\n").c_str(), stderr);
    std::fflush(stderr);
  } catch (const std::bad_alloc&) {
    report_exception("Out of memory");
  } catch (const std::exception& error) {
    report_exception(std::string("Internal error: ") + error.what());
  } catch (...) {
    report_exception("Internal error of an unknown kind");
  }
  return 1;
}

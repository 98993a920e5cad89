// The two exception types through which every reported failure travels.
//
// CL_Error carries an English message meant for the user's console, where
// the run's top level reports it and waits for RETURN.
//
// LibraryFatalError carries the text an image library gave for an error it
// cannot go on from (libjpeg's fatal errors). The top level writes that text
// alone to standard error and ends the run with status 1, without the report
// or the pause. It is not a CL_Error, so that no handler meant for ordinary
// refusals turns it into one. Each error owns its text, so it can be carried
// to another thread and raised there.
#pragma once

#include <exception>
#include <string>

class CL_Error : public std::exception {
 public:
  explicit CL_Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class LibraryFatalError : public std::exception {
 public:
  explicit LibraryFatalError(std::string message) : message_(std::move(message)) {}

  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

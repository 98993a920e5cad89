// CL_Error: the one exception type through which every reported failure
// travels. It carries an English message meant for the user's console.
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

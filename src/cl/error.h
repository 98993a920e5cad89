// The two exception types through which every reported failure travels,
// their one base (CL_Failure: the message and the kind of failure), and
// what kind of failure each one is.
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
#include <utility>

// Whether a failure came for want of a resource that the run shares with
// everything else the machine does: space or quota on a disk, the
// file-size limit, memory, open files. Such a failure depends on what else
// is held at the time, so the scheduler does not let one that happened on
// a worker decide the run's outcome (scheduler.h). The kind is set where
// the cause is known: from errno, or from the image library's own error.
enum class FailureKind { kOther, kResource };

// kResource for the errno values that say a resource ran out (ENOSPC,
// EDQUOT, EFBIG, ENOMEM, EMFILE, ENFILE), else kOther.
FailureKind failure_kind_of_errno(int error);

// What every reported failure carries: its message and its kind.
class CL_Failure : public std::exception {
 public:
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  FailureKind kind() const noexcept { return kind_; }

 protected:
  CL_Failure(std::string message, FailureKind kind) : message_(std::move(message)), kind_(kind) {}

 private:
  std::string message_;
  FailureKind kind_;
};

class CL_Error : public CL_Failure {
 public:
  explicit CL_Error(std::string message, FailureKind kind = FailureKind::kOther)
      : CL_Failure(std::move(message), kind) {}
};

class LibraryFatalError : public CL_Failure {
 public:
  explicit LibraryFatalError(std::string message, FailureKind kind = FailureKind::kOther)
      : CL_Failure(std::move(message), kind) {}
};

// True when the failure is one of a resource: a CL_Failure of kind
// kResource, or std::bad_alloc. False for a null
// pointer and for every other failure.
bool for_want_of_a_resource(const std::exception_ptr& failure);

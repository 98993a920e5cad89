/*
 * Sorts errno values and caught exceptions into failures of a resource and all others.
 */
#include "cl/error.h"

#include <cerrno>
#include <new>

FailureKind failure_kind_of_errno(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
      return FailureKind::kResource;
    default:
      return FailureKind::kOther;
  }
}

bool for_want_of_a_resource(const std::exception_ptr& failure) {
  // Tested first, as rethrowing a null pointer is undefined; rethrowing is how the handlers below
  // learn the exception's type.
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const CL_Failure& error) {
    return error.kind() == FailureKind::kResource;
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

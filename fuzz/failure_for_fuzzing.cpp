// Linked into the fuzz targets in place of common/failure.cpp. The programs
// end at a run-time error; a fuzz target must instead go on with the next
// input and check that the error was the documented one, so here the error
// is thrown to the target. The other two routines behave as the originals.

#include <cerrno>

#include "common/failure.h"
#include "fuzz/fuzz_support.h"

void RuntimeError(int code, std::string_view, std::source_location) { throw RuntimeErrorRaised{code}; }

int ErrorNumberFromErrno(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    default: return error;
  }
}

int32_t CheckedAdd(int32_t a, int32_t b, std::source_location where) {
  int32_t sum;
  if (__builtin_add_overflow(a, b, &sum)) RuntimeError(kErrorOverflow, "integer overflow", where);
  return sum;
}

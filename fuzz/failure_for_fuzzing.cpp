// Linked into the fuzz targets in place of the programs' own RuntimeError
// (common/failure.cpp defines that one weak for this). The programs end at a
// run-time error; a fuzz target must instead go on with the next input and
// check that the error was the documented one, so here the error is thrown
// to the target.

#include "common/failure.h"
#include "fuzz/fuzz_support.h"

void RuntimeError(int code, std::string_view, std::source_location) { throw RuntimeErrorRaised{code}; }

#pragma once
// The run-time error report goes to standard output, but a death test can
// only match what the dying child writes to standard error.

#include <unistd.h>

#include <cstdio>

/// Sends the child's standard output to standard error from here on.
inline void ReportOnStderr() {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

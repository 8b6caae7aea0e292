#pragma once
// The one way a program stops on a failure it does not handle itself:
// "Runtime error N at $XXXXXXXX", trace lines, an empty line, exit status N.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

/// Error numbers of the run-time error line.
constexpr int kErrorFileNotFound = 2;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorReadFailed = 100;
constexpr int kErrorWriteFailed = 101;
constexpr int kErrorInvalidNumber = 106;
constexpr int kErrorOverflow = 215;

/// Ends the process at once with `status`, standard output flushed. Every
/// end but the normal return from main comes through here and ends the same
/// way, by std::_Exit: no output file is completed behind a failure (a file
/// holds what was written out before it), and no destructor or exit handler
/// runs while worker threads may still use what it would destroy.
[[noreturn]] inline void EndProcess(int status) {
  std::fflush(stdout);
  std::_Exit(status);
}

/// Prints the run-time error report on standard output and ends the process
/// with `code`.
/// `routine` names what the program was doing; the location of the call
/// gives the eight hexadecimal digits and the trace lines.
[[noreturn]] void RuntimeError(int code, std::string_view routine,
                               std::source_location where = std::source_location::current());

/// The run-time error number for an error the operating system reported:
/// 2 for a missing file or folder, 5 for denied access, else errno itself.
int ErrorNumberFromErrno(int error);

/// a + b, or run-time error 215 when the sum leaves the signed 32-bit range.
int32_t CheckedAdd(int32_t a, int32_t b, std::source_location where = std::source_location::current());

#pragma once
// Reading a file in large pieces while the previous piece is processed: the
// copy out of the page cache then costs no time of the caller's own.

#include <functional>
#include <string_view>

#include "common/files.h"

/// Hands every piece of `file`, from its current position to its end, to
/// `consume`, in order, on the calling thread. A second thread reads ahead
/// into spare buffers meanwhile. A read failure is a run-time error as in
/// InputFile::Read.
void ReadInPieces(InputFile& file, const std::function<void(std::string_view)>& consume);

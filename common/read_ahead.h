#pragma once
// Reading a file in large pieces while earlier pieces are processed: the
// copy out of the page cache then costs no time of the caller's own.

#include <functional>
#include <memory>
#include <string_view>

#include "common/files.h"

/// One piece of a file as read. Its text stays valid, and its buffer is not
/// filled again, as long as some copy of `hold` exists.
struct FilePiece {
  std::string_view text;
  std::shared_ptr<const void> hold;
};

/// Hands every piece of `file`, from its current position to its end, to
/// `consume`, in order, on the calling thread. A second thread reads ahead
/// into spare buffers meanwhile. `consume` may keep a piece (a copy of its
/// `hold`) after it returns, for other threads to finish with; reading waits
/// while every buffer is kept, and this returns once every piece is let go.
/// A read failure is a run-time error as in InputFile::Read.
void ReadInPieces(InputFile& file, const std::function<void(FilePiece)>& consume);

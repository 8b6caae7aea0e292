#pragma once
// The alignment read the plain way, one character at a time in the order the
// reading rules give, applying CountSymbol to every counted symbol. It is
// the yardstick for the reader the program uses, which must come out equal
// however the file is cut into pieces and stretches.

#include <string_view>

#include "tally/alignment_tally.h"

/// The tallies of the whole file `text`, in 64 bits so that a caller can see
/// which counts the program's 32-bit tallies could not hold.
WideTally ReadAlignmentPlainly(std::string_view text);

#pragma once
// The substitution matrix file: the counts of sites for every amino acid in
// sp. 1 against every amino acid in sp. 2, read back by the fitting program.

#include <string>

#include "tally/alignment_tally.h"

/// The 22 lines of the file, each ended by a line feed: a title, the column
/// letters, then one row per sp. 1 amino acid A..Y with its 20 counts in
/// fields of width 6. X is left out. A count too wide for its field (100000
/// or more) gets one blank before it so that it never runs into the field
/// before it; below that every row is 126 characters long.
std::string MatrixFileText(const AlignmentTally& tally);

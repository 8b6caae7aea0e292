#pragma once
// Reading the substitution matrix file into the 20 x 20 directional counts,
// and forming the observed proportion of each direction of every pair.

#include <string_view>

#include "fitting/fit_model.h"

/// Reads the counts from the whole content of a matrix file: skips two lines;
/// then for each row a = 1..20 discards six characters (the row label; a
/// line end counts as one), reads 20 blank-separated whole numbers into
/// NAB[a][1..20] and skips the rest of the line. Labels are never looked at.
///
/// Contract: the end of the content is not an error (every count not yet
/// read is 0). A token that is not a whole number of the 32-bit range, the
/// label of the next row met because a row was short, a row left short by
/// the end of the file after a token wider than the six-column count field
/// (two counts run together, which would otherwise be misread as one), and
/// a negative count are run-time error 106.
CountTable ReadCounts(std::string_view content);

/// PAB[a][b] = NAB[a][b] / (NAB[a][b] + NAB[b][a]) when NAB[a][b] > 0, else 0;
/// the diagonal included.
PairTable ObservedProportions(const CountTable& NAB);

/// ReadCounts and ObservedProportions together.
ObservedTables ReadObservedTables(std::string_view content);

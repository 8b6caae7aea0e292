#pragma once
// One move of the coordinate search: amino acid x tries every value of the
// sweep's grid while the other indices stay put, and is left at the value
// the acceptance rule takes.

#include <cstdint>
#include <functional>

#include "fitting/fit_model.h"

/// The grid of one sweep: NumDivisions + 1 values MinTAI + (TAIRange / NumDivisions) * i.
struct SweepGrid {
  double MinTAI = 0.0;
  double TAIRange = 0.0;
  int32_t NumDivisions = 0;

  /// Grid value i, the quotient formed first; every move forms it so.
  double Value(int32_t i) const { return MinTAI + (TAIRange / NumDivisions) * i; }
};

/// The literal move: a full D-score for every grid value, in grid order; a
/// candidate is taken when its D-score is below BigD + 0.000001. Leaves
/// TAI[x] at the last value taken (unchanged when none is) and returns the
/// new BigD.
double MoveLiteral(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI, int x,
                   const SweepGrid& grid, double BigD);

/// Moves amino acid x over the grid and returns the new BigD: MoveLiteral's
/// contract. Called with the replicate's order, its current indices and the
/// BigD of those indices.
using MoveFunction =
    std::function<double(const ObservedTables&, const AminoAcidOrder&, AminoAcidTable&, int, const SweepGrid&, double)>;

/*
 * Scores each grid value in place in TAI[x], then stores the winner.
 */
#include "fitting/grid_move.h"

double MoveLiteral(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI, int x,
                   const SweepGrid& grid, double BigD) {
  double NewTAI = TAI[x];
  for (int32_t i = 0; i <= grid.NumDivisions; ++i) {
    TAI[x] = grid.Value(i);
    const double NewBigD = DScoreOf(observed, TAI, AAOrder);
    // BigD follows each acceptance, so among equal D-scores the last grid value stays.
    if (NewBigD < BigD + kDScoreTolerance) {
      BigD = NewBigD;
      NewTAI = TAI[x];
    }
  }
  TAI[x] = NewTAI;
  return BigD;
}

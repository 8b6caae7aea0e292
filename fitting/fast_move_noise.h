#pragma once
// How far the computed D-scores of one move may lie from a convex function
// of the moved index, and whether that is far enough below the tolerance for
// a search over them to be decided exactly.
//
// Let v_0 <= ... <= v_N be the computed grid values (rounding is monotone,
// so they never decrease) and g(i) the exact real sum in which the addends
// that do not involve the moved amino acid x are the values held (exactly
// the computed ones) and the addends that do are exact functions of the
// exact index difference d. Each of those is a count times p ln p - p ln
// sigma(+-d), and -ln sigma is convex, so g is a convex function of the
// index of x. The computed f(i) differs from g(i) by the rounding of the
// addends with x and of the summation:
//
//   |f(i) - g(i)| <= At(V) = absolute + relative * V   whenever |g(i)| <= V.

#include <optional>

#include "fitting/fit_model.h"
#include "fitting/grid_move.h"

/// The largest relative error of one rounded operation on doubles.
inline constexpr double kUnitRoundoff = 0x1p-53;
/// The tolerance of the acceptance rule, as the bounds name it.
inline constexpr double kTau = kDScoreTolerance;

/// The sizes of the addends that change with one amino acid's index, and of
/// the whole sum, from which the rounding noise of a move is bounded.
struct MovedAddends {
  double weight = 0.0;          ///< the counts that multiply its addends, over both visits of each pair
  double weight_log = 0.0;      ///< the same, each count times ln(count + 1)
  int partners = 0;             ///< amino acids it shares an addend with
  double lowest_partner = 0.0;  ///< the lowest and highest of their held indices
  double highest_partner = 0.0;
  double negative_parts = 0.0;  ///< bound on the sum of the negative parts of all addends
  int additions = 0;            ///< addends in the whole sum
};

struct NoiseBound {
  double absolute = 0.0;
  double relative = 0.0;
  /// Bound on the relative difference between any two computed grid steps.
  double spacing = 0.0;
  /// Bound on the sum of the negative parts of all addends: a sum of
  /// magnitudes is at most |sum| plus twice that.
  double negative_parts = 0.0;

  /// A V for At from the magnitudes of the values involved.
  double Magnitude(double sum_of_magnitudes) const { return sum_of_magnitudes + negative_parts + 1.0; }
  double At(double magnitude) const { return absolute + relative * magnitude; }
};

/// The bound for moving an amino acid with the addends `moved` over `grid`
/// from `BigD`; none where it does not hold or is not small enough to
/// decide anything: a non-finite BigD or grid, index differences near the
/// range of exp, uneven grid steps, or noise not far below the tolerance.
std::optional<NoiseBound> MoveNoiseBound(const SweepGrid& grid, const MovedAddends& moved, double BigD);

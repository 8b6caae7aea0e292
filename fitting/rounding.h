#pragma once
// Rounding to the nearest integer as the fitting program does it everywhere:
// an exact half goes upwards.

#include <cmath>

/// The integer nearest to x (as a double), x + 0.5 and x alike giving x + 1
/// for a whole x. Exact: x - floor(x) loses nothing for the values used here,
/// whereas floor(x + 0.5) can round up a value just below a half.
inline double RoundHalfUp(double x) {
  const double whole = std::floor(x);
  return (x - whole >= 0.5) ? whole + 1.0 : whole;
}

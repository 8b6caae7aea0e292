#pragma once
// The acceptance rule of a move run over the computed D-scores f(0..N) of
// the grid values, deciding from a few of them what the rule decides from
// all of them. The rule, from a starting BigD, tau = 0.000001:
//
//   for i = 0..N: if f(i) < fl(BigD + tau) then BigD = f(i), last = i.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "fitting/fast_move_noise.h"

/// f(i): the D-score with the moved index at grid value i.
using GridScores = std::function<double(int32_t)>;

/// Where the rule leaves a move: the last index taken (-1 when none) and
/// the BigD.
struct RuleOutcome {
  int32_t last = -1;
  double BigD = 0.0;
};

/// The rule itself, over every f(i) in order.
RuleOutcome ScanEveryValue(const GridScores& f, int32_t N, double BigD);

/// Reuses its memory of f from one search to the next.
class ConvexGridSearch {
 public:
  /// ScanEveryValue's outcome, bit for bit, from the f(i) at a few i,
  /// provided that f lies within `noise` of a convex function of grid
  /// values whose steps are even within `noise.spacing` (fast_move_noise.h);
  /// none when the values it looks at cannot settle the outcome (a minimum
  /// within a few noise widths of the threshold, or a non-finite f), and the
  /// caller must scan every value. `start` is where the rule most likely
  /// takes something: normally the index whose f is BigD itself.
  std::optional<RuleOutcome> Run(const GridScores& f, int32_t N, int32_t start, double BigD,
                                 const NoiseBound& noise);

 private:
  enum class Certificate { kNoCandidate, kFoundCandidate, kUnsure };
  struct CertifiedPoint {
    Certificate certificate = Certificate::kUnsure;
    int32_t candidate = -1;  ///< with kFoundCandidate, a point below the threshold
  };

  struct CacheEntry {
    int32_t index = -1;
    uint32_t stamp = 0;
    double value = 0.0;
  };
  static constexpr int kCacheSize = 1024;  // a power of two

  double F(int32_t i);
  bool CertainlyAbove(int32_t k, double threshold);
  int32_t FirstCandidate(int32_t c, double threshold);
  bool JumpHolds(int32_t a, int32_t b);
  int32_t FarthestJump(int32_t a);
  bool NothingLaterTaken(int32_t pos, double BigD);
  int32_t LocateMinimum();
  CertifiedPoint CertifyNoCandidate(int32_t lowest, double threshold);

  // The search under way.
  const GridScores* f_ = nullptr;
  int32_t n_ = 0;
  NoiseBound noise_{};
  bool non_finite_ = false;

  uint32_t stamp_ = 0;  // tells this search's cache entries from older ones
  std::array<CacheEntry, kCacheSize> cache_{};
};

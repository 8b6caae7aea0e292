#include "fitting/fast_move_search.h"

#include <algorithm>
#include <cmath>

#include "fitting/fit_model.h"

// What the search may assume. There is a real function g, convex in the
// grid values v_0 <= ... <= v_N, with |f(i) - g(i)| <= W(V) = noise.At(V)
// whenever |g(i)| <= V. Convexity gives
//   (Q) for i < j < k: g(j) <= max(g(i), g(k));
//   (S) for i < j <= k < l: the chord slope over [v_i, v_j] is at most the
//       one over [v_k, v_l].
// The steps v_j - v_(j-1) differ from each other by a relative
// noise.spacing at most, so by (S) a rise g(j) - g(j-1) with j <= b is at
// most max(0, g(b) - g(b-1)) times (1 + spacing).
//
// Every comparison below that stands for one about g widens the computed
// values by the noise, and the rounding of a difference or of B + tau by
// u V per operation.

RuleOutcome ScanEveryValue(const GridScores& f, int32_t N, double BigD) {
  RuleOutcome outcome{-1, BigD};
  for (int32_t i = 0; i <= N; ++i) {
    const double NewBigD = f(i);
    if (NewBigD < outcome.BigD + kTau) outcome = {i, NewBigD};
  }
  return outcome;
}

double ConvexGridSearch::F(int32_t i) {
  CacheEntry& entry = cache_[static_cast<uint32_t>(i) & (kCacheSize - 1)];
  if (entry.stamp == stamp_ && entry.index == i) return entry.value;
  const double value = (*f_)(i);
  if (!std::isfinite(value)) non_finite_ = true;
  entry = CacheEntry{i, stamp_, value};
  return value;
}

// (a) First take. With c any candidate (f(c) < fl(B0 + tau)), a point k < c
// with f(k) >= fl(B0 + tau) + 3 W has g(k) > g(c), so by (Q) g(i) >= g(k)
// for every i < k, and no i <= k can be taken while B = B0, which it is
// until the first take. The first take is therefore the first candidate
// after the largest such k that the search has found.
bool ConvexGridSearch::CertainlyAbove(int32_t k, double threshold) {
  const double fk = F(k);
  const double width = noise_.At(noise_.Magnitude(std::fabs(fk) + std::fabs(threshold)));
  return fk - 3.0 * width >= threshold;
}

// (a) applied: gallop back from c to a point that is certainly above, bisect
// to the last such point, then scan forward from it.
int32_t ConvexGridSearch::FirstCandidate(int32_t c, double threshold) {
  int32_t ruled_out = -1;
  int32_t open = c;
  for (int32_t step = 1; open > 0; step *= 2) {
    const int32_t k = std::max(c - step, 0);
    if (CertainlyAbove(k, threshold)) {
      ruled_out = k;
      break;
    }
    open = k;
  }
  while (open - ruled_out > 1) {
    const int32_t m = ruled_out + (open - ruled_out) / 2;
    if (CertainlyAbove(m, threshold)) ruled_out = m;
    else open = m;
  }
  for (int32_t j = ruled_out + 1; j < c; ++j)
    if (F(j) < threshold) return j;
  return c;
}

// (b) Runs of takes. If a was taken and, for some b > a, the rise from b - 1
// to b is certified small (its computed value plus the noise, scaled by
// 1 + spacing, plus twice the noise and the rounding of B + tau, is below
// tau), then by (S) every rise in (a, b] is as small, so each
// f(j) < fl(f(j - 1) + tau): every point of (a, b] is taken in turn and the
// state after b is (f(b), b), without evaluating the points between.
bool ConvexGridSearch::JumpHolds(int32_t a, int32_t b) {
  const double fa = F(a);
  const double before = F(b - 1);
  const double at = F(b);
  const double V = noise_.Magnitude(std::fabs(fa) + std::fabs(before) + std::fabs(at));
  const double width = noise_.At(V);
  const double rise = std::max(0.0, at - before) + 2.0 * width + 2.0 * kUnitRoundoff * V;
  return rise * (1.0 + noise_.spacing) + 3.0 * width + 4.0 * kUnitRoundoff * (V + kTau) < kTau;
}

// (b) applied: the farthest b from a just taken; double the reach, then
// bisect. Skipping a long descent this way, as in the first sweep of a
// replicate from a random index where every point is taken, costs a few
// evaluations instead of one per point.
int32_t ConvexGridSearch::FarthestJump(int32_t a) {
  if (a >= n_ || !JumpHolds(a, a + 1)) return a;
  int32_t reached = a + 1;
  int32_t refused = n_ + 1;
  for (int32_t span = 2; reached < n_; span *= 2) {
    const int32_t b = std::min(a + span, n_);
    if (JumpHolds(a, b)) {
      reached = b;
    } else {
      refused = b;
      break;
    }
  }
  while (refused - reached > 1) {
    const int32_t m = reached + (refused - reached) / 2;
    if (JumpHolds(a, m)) reached = m;
    else refused = m;
  }
  return reached;
}

// (c) End. If pos is not taken, f(pos) > f(pos - 1) + 2 W (so
// g(pos) > g(pos - 1) and, by (Q), g(j) >= g(pos) for all j > pos) and
// f(pos) >= fl(B + tau) + 3 W, then every later f(j) is at least
// fl(B + tau): none of them is taken, and B no longer changes.
bool ConvexGridSearch::NothingLaterTaken(int32_t pos, double BigD) {
  if (pos < 1) return false;
  const double at = F(pos);
  const double before = F(pos - 1);
  const double V = noise_.Magnitude(std::fabs(at) + std::fabs(before) + std::fabs(BigD));
  const double width = noise_.At(V);
  const bool rising = at - before > 2.0 * width + 2.0 * kUnitRoundoff * V;
  return rising && at - 3.0 * width >= BigD + kTau;
}

// A point near the lowest f: bisection on the sign of the difference of
// neighbours, which convexity makes reliable away from the noise.
int32_t ConvexGridSearch::LocateMinimum() {
  int32_t lo = 0;
  int32_t hi = n_;
  while (hi - lo > 2) {
    const int32_t m = lo + (hi - lo) / 2;
    if (F(m + 1) < F(m)) lo = m + 1;
    else hi = m;
  }
  int32_t c = lo;
  for (int32_t k = lo + 1; k <= hi; ++k)
    if (F(k) < F(c)) c = k;
  return c;
}

// (d) Nothing taken at all. If no probe is a candidate and c is the lowest
// point found, probes at c +- 1, 2, 4, ... bound g everywhere: for j between
// c + 2^m and c + 2^(m+1), (S) on the chord from c to c + 2^m gives
// g(j) >= g(c) - 2 (1 + spacing) (g(c) - g(c + 2^m))^+. When that bound
// minus the noise is still at least fl(B0 + tau), no point is a candidate.
// When it is not (a minimum within a few noise widths of the threshold),
// the certificate is unsure. A probe below the threshold is a candidate.
ConvexGridSearch::CertifiedPoint ConvexGridSearch::CertifyNoCandidate(int32_t lowest, double threshold) {
  const double f_lowest = F(lowest);
  double deficit = 0.0;
  double magnitude = std::fabs(f_lowest);
  for (const int32_t direction : {-1, 1}) {
    for (int32_t span = 1; span <= n_; span *= 2) {
      const int32_t k = lowest + direction * span;
      if (k < 0 || k > n_) break;
      const double fk = F(k);
      if (fk < threshold) return {Certificate::kFoundCandidate, k};
      deficit = std::max(deficit, f_lowest - fk);
      magnitude = std::max(magnitude, std::fabs(fk));
    }
  }
  const double V = noise_.Magnitude(magnitude + std::fabs(threshold));
  const double width = noise_.At(V);
  const double drop = deficit + 2.0 * width + 2.0 * kUnitRoundoff * V;
  const double bound = f_lowest - width - 2.0 * (1.0 + noise_.spacing) * drop;
  return {(bound - 2.0 * width >= threshold) ? Certificate::kNoCandidate : Certificate::kUnsure};
}

// Every point the search neither evaluates nor takes is ruled out by (a),
// (c) or (d); every point it jumps over is taken by (b); every point it
// evaluates goes through the rule in grid order with the running BigD. So
// the last point taken and the final BigD are the rule's. A non-finite f
// anywhere voids the argument.
std::optional<RuleOutcome> ConvexGridSearch::Run(const GridScores& f, int32_t N, int32_t start, double BigD,
                                                 const NoiseBound& noise) {
  f_ = &f;
  n_ = N;
  noise_ = noise;
  non_finite_ = false;
  if (++stamp_ == 0) {
    cache_.fill(CacheEntry{});
    stamp_ = 1;
  }
  const double threshold = BigD + kTau;

  int32_t c = -1;
  for (const int32_t k : {start, start - 1, start + 1})
    if (k >= 0 && k <= N && F(k) < threshold) {
      c = k;
      break;
    }
  if (c < 0) {
    const int32_t lowest = LocateMinimum();
    if (F(lowest) < threshold) {
      c = lowest;
    } else {
      const CertifiedPoint certified = CertifyNoCandidate(lowest, threshold);
      switch (certified.certificate) {
        case Certificate::kNoCandidate:
          if (non_finite_) return std::nullopt;
          return RuleOutcome{-1, BigD};
        case Certificate::kUnsure:
          return std::nullopt;
        case Certificate::kFoundCandidate:
          c = certified.candidate;
          break;
      }
    }
  }

  int32_t pos = FirstCandidate(c, threshold);
  RuleOutcome outcome{pos, F(pos)};
  ++pos;
  while (pos <= N) {
    if (outcome.last == pos - 1) {
      const int32_t b = FarthestJump(outcome.last);
      if (b > outcome.last) {
        outcome = {b, F(b)};
        pos = b + 1;
        continue;
      }
    }
    const double NewBigD = F(pos);
    if (NewBigD < outcome.BigD + kTau) outcome = {pos, NewBigD};
    else if (NothingLaterTaken(pos, outcome.BigD)) break;
    ++pos;
  }
  if (non_finite_) return std::nullopt;
  return outcome;
}

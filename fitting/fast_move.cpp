#include "fitting/fast_move.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Why the fast move takes exactly what the literal move takes.
//
// Let v_0 <= v_1 <= ... <= v_N be the grid values (computed as the literal
// move computes them; rounding is monotone, so they never decrease), f(i) the
// computed D-score with x at v_i, and tau = 0.000001. The literal rule is
//
//   B = B0; for i = 0..N: if f(i) < fl(B + tau) then B = f(i), last = i.
//
// 1. Exactness of each f(i). The D-score is a sum, from 0.0 in the visiting
//    order, of addends that each depend on one pair only. The engine keeps
//    every addend of the current indices, recomputes those of the pairs that
//    contain x with the literal expressions (the same operations on the same
//    operands), and adds all of them in the literal order, skipping exactly
//    the visits where the literal adds nothing. Both visits of a pair
//    observed both ways add the same value (a + b and b + a round alike);
//    a pair in the one-way branch with both directions above the threshold
//    (possible with counts beyond 16 bits) adds its two terms in the order
//    of each visit. So f(i) has the literal bits.
//
// 2. Convexity. Let g(i) be the exact real sum in which the addends without
//    x are the constants the engine holds and the addends with x are exact
//    functions of the exact index difference d. Each of those is a count
//    times p ln p - p ln sigma(+-d), and -ln sigma is convex, so g is a
//    convex function of the index of x. On the grid this gives
//    (Q) for i < j < k: g(j) <= max(g(i), g(k));
//    (S) for i < j <= k < l: the chord slope over [v_i, v_j] is at most the
//        one over [v_k, v_l].
//    The computed grid steps differ by a relative `spacing_` at most, so by
//    (S) a rise g(j) - g(j-1) with j <= b is at most max(0, g(b) - g(b-1))
//    times (1 + spacing_).
//
// 3. Noise. |f(i) - g(i)| <= Noise(V) whenever |g(i)| <= V, where
//    Noise(V) = A + R V bounds the error of the 38 addends with x (exp, log,
//    the divisions and the rounding of d, each within a few units in the
//    last place, times the counts and the size of the logarithms) and of the
//    rounded summation (R: the number of additions times the unit roundoff,
//    the sum of magnitudes bounded by |value| plus twice the negative parts).
//    Both carry a safety factor of 8. The fast path is taken only when the
//    noise is below tau / 16 and every index difference is far inside the
//    range of exp; otherwise the move scans every grid value.
//
// 4. The steps of the search, each a claim about the literal run:
//    (a) First take. With c any candidate (f(c) < fl(B0 + tau)), a point
//        k < c with f(k) >= fl(B0 + tau) + 3 Noise has g(k) > g(c), so by (Q)
//        g(i) >= g(k) for every i < k and no i <= k can be taken while
//        B = B0, which it is until the first take. The first take is
//        therefore the first candidate after the largest such k that the
//        search has found, and the engine scans forward from there.
//    (b) Runs of takes. If a was taken and, for some b > a, the rise from
//        b - 1 to b is certified small (its computed value plus the noise,
//        scaled by 1 + spacing_, plus twice the noise and the rounding of
//        B + tau, is below tau), then by (S) every rise in (a, b] is as
//        small, so each f(j) < fl(f(j - 1) + tau): every point of (a, b] is
//        taken in turn and the state after b is (f(b), b). The engine jumps
//        there without evaluating the points between.
//    (c) End. If pos is not taken, f(pos) > f(pos - 1) + 2 Noise (so
//        g(pos) > g(pos - 1) and, by (Q), g(j) >= g(pos) for all j > pos)
//        and f(pos) >= fl(B + tau) + 3 Noise, then every later f(j) is at
//        least fl(B + tau): none of them is taken, and B no longer changes.
//    (d) Nothing taken at all. If no probe is a candidate and c is the
//        lowest point found, probes at c +- 1, 2, 4, ... bound g everywhere:
//        for j between c + 2^m and c + 2^(m+1), (S) on the chord from c to
//        c + 2^m gives g(j) >= g(c) - 2 (1 + spacing_) (g(c) - g(c + 2^m))^+.
//        When that bound minus the noise is still at least fl(B0 + tau), no
//        point is a candidate and the move leaves x and BigD as they are.
//        When it is not (a minimum within a few noise widths of the
//        threshold), the move scans every grid value.
//    Every point the engine neither evaluates nor takes is ruled out by (a),
//    (c) or (d); every point it jumps over is taken by (b); every point it
//    evaluates goes through the literal rule in grid order with the running
//    BigD. So the last point taken and the final BigD are the literal ones.
//    A non-finite D-score anywhere sends the move to the full scan, where
//    infinities compare as the literal move compares them.
//
// Compared with walking outward from the minimum until the D-score exceeds
// the starting BigD by a margin, (b) also skips the long descent that the
// first sweep of a replicate makes from a random index, where every point is
// taken; the point reached, and BigD, are the same.

namespace {

constexpr double kTau = kDScoreTolerance;
constexpr double kUnitRoundoff = 0x1p-53;
// Every error bound is taken this many times over.
constexpr double kSafety = 8.0;
// Index differences at which exp(d) leaves the normal range of doubles.
constexpr double kLargestDifference = 700.0;
// Grids with fewer steps are scanned in full: nothing to gain.
constexpr int32_t kSmallestSearchedGrid = 8;

enum Certificate { kNoCandidate, kFoundCandidate, kUnsure };

}  // namespace

MoveEngine::MoveEngine() = default;

// ---------------------------------------------------------------------------
// Tables, order and current contributions.

void MoveEngine::Load(const ObservedTables& observed) {
  observed_ = observed;
  loaded_ = true;
  orderValid_ = false;
  termsValid_ = false;
  const PairTable& PAB = observed_.PAB;
  const CountTable& NAB = observed_.NAB;
  partnerCount_.fill(0);
  movedWeight_.fill(0.0);
  movedWeightLog_.fill(0.0);
  negativeBound_ = 0.0;
  for (int a = 1; a <= 20; ++a)
    for (int b = 1; b <= 20; ++b) {
      kind_[a][b] = PairKind::kNothing;
      included_[a][b] = PAB[a][b] > kTau;
      weight_[a][b] = static_cast<double>(NAB[a][b]);
    }
  for (int lo = 1; lo <= 20; ++lo) {
    for (int hi = lo + 1; hi <= 20; ++hi) {
      const double product = PAB[lo][hi] * PAB[hi][lo];
      double pairWeight = 0.0;
      if (product > kTau) {
        kind_[lo][hi] = PairKind::kBoth;
        const int64_t total = int64_t{NAB[lo][hi]} + NAB[hi][lo];
        weight_[lo][hi] = static_cast<double>(total);
        pairWeight = std::fabs(weight_[lo][hi]);
        // A G statistic is at least (p + q) ln(p + q), p + q within a few
        // roundings of 1.
        negativeBound_ += 2.0 * pairWeight * 4.0 * kUnitRoundoff;
      } else if (product < kTau && (included_[lo][hi] || included_[hi][lo])) {
        kind_[lo][hi] = PairKind::kOneWay;
        for (const auto& [a, b] : {std::pair{lo, hi}, std::pair{hi, lo}}) {
          if (!included_[a][b]) continue;
          const double p = PAB[a][b];
          const double count = std::fabs(weight_[a][b]);
          pairWeight += count;
          // n p ln(p / E) >= n p ln p, since E <= 1.
          if (p < 1.0) negativeBound_ += 2.0 * count * p * std::fabs(std::log(p));
        }
      }
      if (kind_[lo][hi] == PairKind::kNothing) continue;
      partners_[lo][partnerCount_[lo]++] = static_cast<int8_t>(hi);
      partners_[hi][partnerCount_[hi]++] = static_cast<int8_t>(lo);
      for (const int a : {lo, hi}) {
        movedWeight_[a] += 2.0 * pairWeight;  // two visits
        movedWeightLog_[a] += 2.0 * pairWeight * std::log(pairWeight + 1.0);
      }
    }
  }
}

bool MoveEngine::BuildSlots(const AminoAcidOrder& AAOrder) {
  for (int i = 1; i <= 20; ++i)
    if (AAOrder[i] < 1 || AAOrder[i] > 20) return false;
  order_ = AAOrder;
  slotCount_ = 0;
  for (int i = 1; i <= 20; ++i) {
    for (int j = 1; j <= 20; ++j) {
      const int a = AAOrder[i];
      const int b = AAOrder[j];
      if (a == b) continue;
      const int lo = std::min(a, b);
      const int hi = std::max(a, b);
      switch (kind_[lo][hi]) {
        case PairKind::kNothing:
          break;
        case PairKind::kBoth:
          slot_[slotCount_++] = static_cast<uint16_t>(lo * 21 + hi);
          break;
        case PairKind::kOneWay:
          // The visit (a, b) adds a->b first, then b->a.
          if (included_[a][b]) slot_[slotCount_++] = static_cast<uint16_t>(a * 21 + b);
          if (included_[b][a]) slot_[slotCount_++] = static_cast<uint16_t>(b * 21 + a);
          break;
      }
    }
  }
  orderValid_ = true;
  return true;
}

// The literal expressions, operand for operand.
void MoveEngine::PairTerms(int lo, int hi, double tlo, double thi) {
  const PairTable& PAB = observed_.PAB;
  switch (kind_[lo][hi]) {
    case PairKind::kNothing:
      break;
    case PairKind::kBoth: {
      const double plh = PAB[lo][hi];
      const double phl = PAB[hi][lo];
      const double Elh = ExpectedProportion(tlo, thi);
      const double Ehl = ExpectedProportion(thi, tlo);
      value_[lo * 21 + hi] = weight_[lo][hi] * (plh * std::log(plh / Elh) + phl * std::log(phl / Ehl));
      break;
    }
    case PairKind::kOneWay:
      if (included_[lo][hi]) {
        const double p = PAB[lo][hi];
        value_[lo * 21 + hi] = weight_[lo][hi] * (p * std::log(p / ExpectedProportion(tlo, thi)));
      }
      if (included_[hi][lo]) {
        const double p = PAB[hi][lo];
        value_[hi * 21 + lo] = weight_[hi][lo] * (p * std::log(p / ExpectedProportion(thi, tlo)));
      }
      break;
  }
}

void MoveEngine::MovedTerms(int x, double value) {
  for (int k = 0; k < partnerCount_[x]; ++k) {
    const int y = partners_[x][k];
    if (x < y) PairTerms(x, y, value, termTAI_[y]);
    else PairTerms(y, x, termTAI_[y], value);
  }
}

bool MoveEngine::Sync(const ObservedTables& observed, const AminoAcidOrder& AAOrder, const AminoAcidTable& TAI) {
  if (!loaded_ || std::memcmp(&observed_.NAB, &observed.NAB, sizeof observed.NAB) != 0 ||
      std::memcmp(&observed_.PAB, &observed.PAB, sizeof observed.PAB) != 0)
    Load(observed);
  if (!orderValid_ || std::memcmp(&order_[1], &AAOrder[1], 20 * sizeof AAOrder[1]) != 0)
    if (!BuildSlots(AAOrder)) return false;
  std::array<bool, 21> changed{};
  bool any = false;
  for (int a = 1; a <= 20; ++a) {
    changed[a] = !termsValid_ || std::memcmp(&termTAI_[a], &TAI[a], sizeof TAI[a]) != 0;
    any = any || changed[a];
  }
  if (!any) return true;
  termTAI_ = TAI;
  for (int lo = 1; lo <= 20; ++lo)
    for (int hi = lo + 1; hi <= 20; ++hi)
      if (changed[lo] || changed[hi]) PairTerms(lo, hi, TAI[lo], TAI[hi]);
  termsValid_ = true;
  return true;
}

double MoveEngine::SumFrom(double start, int first) const {
  double D = start;
  for (int k = first; k < slotCount_; ++k) D = D + value_[slot_[k]];
  return D;
}

double MoveEngine::DScore(const ObservedTables& observed, const AminoAcidOrder& AAOrder,
                          const AminoAcidTable& TAI) {
  if (!Sync(observed, AAOrder, TAI)) return DScoreOf(observed, TAI, AAOrder);
  return SumFrom(0.0, 0);
}

double MoveEngine::CandidateDScore(const ObservedTables& observed, const AminoAcidOrder& AAOrder,
                                   const AminoAcidTable& TAI, int x, double value) {
  if (x < 1 || x > 20 || !Sync(observed, AAOrder, TAI)) {
    AminoAcidTable changed = TAI;
    if (x >= 1 && x <= 20) changed[x] = value;
    return DScoreOf(observed, changed, AAOrder);
  }
  SweepGrid grid;
  grid.MinTAI = value;
  grid.TAIRange = 1.0;
  grid.NumDivisions = 1;
  BeginMove(x, grid);
  const double D = EvaluateAt(value);
  MovedTerms(x, termTAI_[x]);
  return D;
}

// ---------------------------------------------------------------------------
// One move.

void MoveEngine::BeginMove(int x, const SweepGrid& grid) {
  x_ = x;
  grid_ = grid;
  nonFinite_ = false;
  if (++stamp_ == 0) {
    for (CacheEntry& entry : cache_) entry = CacheEntry{};
    stamp_ = 1;
  }
  prefixEnd_ = slotCount_;
  for (int k = 0; k < slotCount_; ++k) {
    const int a = slot_[k] / 21;
    const int b = slot_[k] % 21;
    if (a == x || b == x) {
      prefixEnd_ = k;
      break;
    }
  }
  prefix_ = 0.0;
  for (int k = 0; k < prefixEnd_; ++k) prefix_ = prefix_ + value_[slot_[k]];
}

double MoveEngine::EvaluateAt(double value) {
  ++counters_.Evaluations;
  MovedTerms(x_, value);
  return SumFrom(prefix_, prefixEnd_);
}

double MoveEngine::F(int32_t i) {
  CacheEntry& entry = cache_[static_cast<uint32_t>(i) & (kCacheSize - 1)];
  if (entry.stamp == stamp_ && entry.index == i) return entry.value;
  const double value = EvaluateAt(grid_.Value(i));
  if (!std::isfinite(value)) nonFinite_ = true;
  entry = CacheEntry{i, stamp_, value};
  return value;
}

int32_t MoveEngine::NearestIndex(double value) const {
  const double step = grid_.TAIRange / grid_.NumDivisions;
  const double position = (value - grid_.MinTAI) / step;
  if (!(position > 0.0)) return 0;
  if (!(position < grid_.NumDivisions)) return grid_.NumDivisions;
  return static_cast<int32_t>(std::floor(position + 0.5));
}

bool MoveEngine::FastPathHolds(double BigD) {
  const int32_t N = grid_.NumDivisions;
  if (N < kSmallestSearchedGrid || !std::isfinite(BigD)) return false;
  const double first = grid_.Value(0);
  const double last = grid_.Value(N);
  const double step = grid_.TAIRange / N;
  if (!std::isfinite(first) || !std::isfinite(last) || !(step > 0.0) || !(first < last)) return false;
  double widest = 0.0;
  for (int k = 0; k < partnerCount_[x_]; ++k) {
    const double t = termTAI_[partners_[x_][k]];
    widest = std::max({widest, std::fabs(t - first), std::fabs(t - last)});
  }
  if (!(widest < kLargestDifference)) return false;
  // Grid values are MinTAI + step * i, each operation rounded: the steps
  // differ from `step` by a few ulps of the largest value involved.
  const double largest = std::max({std::fabs(first), std::fabs(last), std::fabs(grid_.TAIRange)}) + 1.0;
  spacing_ = 4.0 * (8.0 * kUnitRoundoff * largest) / step + 1e-15;
  if (!(spacing_ < 1e-6)) return false;

  const double u = kUnitRoundoff;
  noiseRel_ = kSafety * 1.01 * (slotCount_ + 1) * u;
  noiseAbs_ = kSafety * 2.0 * u * ((20.0 + 6.0 * widest) * movedWeight_[x_] + 5.0 * movedWeightLog_[x_]) +
              noiseRel_ * 2.0 * negativeBound_;
  return 16.0 * Noise(std::fabs(BigD) + negativeBound_ + 1.0) < kTau;
}

double MoveEngine::FullScan(double BigD, int32_t& last) {
  ++counters_.FullScans;
  for (int32_t i = 0; i <= grid_.NumDivisions; ++i) {
    const double NewBigD = EvaluateAt(grid_.Value(i));
    if (NewBigD < BigD + kTau) {
      BigD = NewBigD;
      last = i;
    }
  }
  return BigD;
}

// (a): k lies before every point that the first take could be.
bool MoveEngine::CertainlyAbove(int32_t k, double threshold) {
  const double fk = F(k);
  const double V = std::fabs(fk) + std::fabs(threshold) + negativeBound_ + 1.0;
  return fk - 3.0 * Noise(V) >= threshold;
}

// A point near the lowest D-score: bisection on the sign of the difference
// of neighbours.
int32_t MoveEngine::LocateMinimum() {
  int32_t lo = 0;
  int32_t hi = grid_.NumDivisions;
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

// (d).
int MoveEngine::CertifyNoCandidate(int32_t c, double threshold, int32_t& candidate) {
  const int32_t N = grid_.NumDivisions;
  const double fc = F(c);
  double deficit = 0.0;
  double magnitude = std::fabs(fc);
  for (const int32_t direction : {-1, 1}) {
    for (int32_t span = 1; span <= N; span *= 2) {
      const int32_t k = c + direction * span;
      if (k < 0 || k > N) break;
      const double fk = F(k);
      if (fk < threshold) {
        candidate = k;
        return kFoundCandidate;
      }
      deficit = std::max(deficit, fc - fk);
      magnitude = std::max(magnitude, std::fabs(fk));
    }
  }
  const double V = magnitude + std::fabs(threshold) + negativeBound_ + 1.0;
  const double noise = Noise(V);
  const double drop = deficit + 2.0 * noise + 2.0 * kUnitRoundoff * V;
  const double lowest = fc - noise - 2.0 * (1.0 + spacing_) * drop;
  return (lowest - 2.0 * noise >= threshold) ? kNoCandidate : kUnsure;
}

// The first point taken, given a candidate c: gallop back from c to a point
// that (a) rules out with everything before it, bisect to the last such
// point, then scan forward.
int32_t MoveEngine::FirstCandidate(int32_t c, double threshold) {
  int32_t ruledOut = -1;
  int32_t open = c;
  for (int32_t step = 1; open > 0; step *= 2) {
    const int32_t k = std::max(c - step, 0);
    if (CertainlyAbove(k, threshold)) {
      ruledOut = k;
      break;
    }
    open = k;
  }
  while (open - ruledOut > 1) {
    const int32_t m = ruledOut + (open - ruledOut) / 2;
    if (CertainlyAbove(m, threshold)) ruledOut = m;
    else open = m;
  }
  for (int32_t j = ruledOut + 1; j < c; ++j)
    if (F(j) < threshold) return j;
  return c;
}

// (b): taking a implies taking every point up to b.
bool MoveEngine::JumpHolds(int32_t a, int32_t b) {
  const double fa = F(a);
  const double before = F(b - 1);
  const double at = F(b);
  const double V = std::fabs(fa) + std::fabs(before) + std::fabs(at) + negativeBound_ + 1.0;
  const double noise = Noise(V);
  const double rise = std::max(0.0, at - before) + 2.0 * noise + 2.0 * kUnitRoundoff * V;
  return rise * (1.0 + spacing_) + 3.0 * noise + 4.0 * kUnitRoundoff * (V + kTau) < kTau;
}

// The farthest b for which (b) holds from a just taken: double the reach,
// then bisect.
int32_t MoveEngine::FarthestJump(int32_t a) {
  const int32_t N = grid_.NumDivisions;
  if (a >= N || !JumpHolds(a, a + 1)) return a;
  int32_t reached = a + 1;
  int32_t refused = N + 1;
  for (int32_t span = 2; reached < N; span *= 2) {
    const int32_t b = std::min(a + span, N);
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

// (c).
bool MoveEngine::NothingLaterTaken(int32_t pos, double BigD) {
  if (pos < 1) return false;
  const double at = F(pos);
  const double before = F(pos - 1);
  const double V = std::fabs(at) + std::fabs(before) + std::fabs(BigD) + negativeBound_ + 1.0;
  const double noise = Noise(V);
  const bool rising = at - before > 2.0 * noise + 2.0 * kUnitRoundoff * V;
  return rising && at - 3.0 * noise >= BigD + kTau;
}

bool MoveEngine::Search(double BigD, int32_t& last, double& result) {
  const int32_t N = grid_.NumDivisions;
  const double threshold = BigD + kTau;

  // A candidate to start from: normally x's own grid value, whose D-score is
  // BigD itself.
  const int32_t s0 = NearestIndex(termTAI_[x_]);
  int32_t c = -1;
  for (const int32_t k : {s0, s0 - 1, s0 + 1})
    if (k >= 0 && k <= N && F(k) < threshold) {
      c = k;
      break;
    }
  // Otherwise (x off the grid, as in a replicate's first sweep, or a BigD
  // that is not its D-score) the lowest point, or proof that there is none.
  if (c < 0) {
    const int32_t lowest = LocateMinimum();
    if (F(lowest) < threshold) {
      c = lowest;
    } else {
      switch (CertifyNoCandidate(lowest, threshold, c)) {
        case kNoCandidate:
          last = -1;
          result = BigD;
          return !nonFinite_;
        case kUnsure:
          return false;
        case kFoundCandidate:
          break;
      }
    }
  }

  int32_t pos = FirstCandidate(c, threshold);
  double B = F(pos);
  last = pos;
  ++pos;
  while (pos <= N) {
    if (last == pos - 1) {
      const int32_t b = FarthestJump(last);
      if (b > last) {
        last = b;
        B = F(b);
        pos = b + 1;
        continue;
      }
    }
    const double NewBigD = F(pos);
    if (NewBigD < B + kTau) {
      B = NewBigD;
      last = pos;
    } else if (NothingLaterTaken(pos, B)) {
      break;
    }
    ++pos;
  }
  result = B;
  return !nonFinite_;
}

double MoveEngine::Move(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI, int x,
                        const SweepGrid& grid, double BigD) {
  if (x < 1 || x > 20 || !Sync(observed, AAOrder, TAI)) return MoveLiteral(observed, AAOrder, TAI, x, grid, BigD);
  ++counters_.Moves;
  BeginMove(x, grid);

  int32_t last = -1;
  double result = BigD;
  if (prefixEnd_ == slotCount_) {
    // No addend involves x: every grid value has the same D-score.
    ++counters_.Constant;
    const double D = (grid.NumDivisions >= 0) ? EvaluateAt(grid.Value(0)) : 0.0;
    for (int32_t i = 0; i <= grid.NumDivisions; ++i) {
      if (D < result + kTau) {
        result = D;
        last = i;
      }
    }
  } else if (!FastPathHolds(BigD) || !Search(BigD, last, result)) {
    last = -1;
    result = FullScan(BigD, last);
  }

  if (last >= 0) TAI[x] = grid.Value(last);
  // Leave the contributions those of the indices as they now stand.
  termTAI_[x] = TAI[x];
  MovedTerms(x, TAI[x]);
  return result;
}

// ---------------------------------------------------------------------------

MoveEngine& ThisThreadMoveEngine() {
  thread_local MoveEngine engine;
  return engine;
}

double MoveFast(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI, int x,
                const SweepGrid& grid, double BigD) {
  return ThisThreadMoveEngine().Move(observed, AAOrder, TAI, x, grid, BigD);
}

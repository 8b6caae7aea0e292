/*
 * Keeps every addend of the D-score in a table, together with the list of slots that gives the
 * order in which they are added. Sync aligns this state with the caller's data and recomputes only
 * what changed. Focus then sums the part of the list that the chosen amino acid cannot affect,
 * With rewrites that amino acid's addends for a trial value and adds the rest, and Settle fixes
 * the value that stays. That order of calls matters, because With leaves trial addends behind.
 */
#include "fitting/fast_move_dscore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

void IncrementalDScore::Load(const ObservedTables& observed) {
  observed_ = observed;
  loaded_ = true;
  // The slots depend on the pair kinds and the addends on the tables, so both must be rebuilt
  // after a load.
  order_valid_ = false;
  terms_valid_ = false;
  const PairTable& PAB = observed_.PAB;
  const CountTable& NAB = observed_.NAB;
  PairRules& rules = rules_;
  rules = PairRules{};
  for (int a = 1; a <= kNumAminoAcids; ++a)
    for (int b = 1; b <= kNumAminoAcids; ++b) {
      rules.included[a][b] = PAB[a][b] > kTau;
      rules.weight[a][b] = static_cast<double>(NAB[a][b]);
    }
  for (int lo = 1; lo <= kNumAminoAcids; ++lo) {
    for (int hi = lo + 1; hi <= kNumAminoAcids; ++hi) {
      const double product = PAB[lo][hi] * PAB[hi][lo];
      double pair_weight = 0.0;
      // Both directions share one addend here, weighted by the sum of the two counts, which is
      // formed in 64 bits so that it cannot overflow. Counts of 12 and 18 give a weight of 30.
      if (product > kTau) {
        rules.kind[lo][hi] = PairKind::kBoth;
        const int64_t total = int64_t{NAB[lo][hi]} + NAB[hi][lo];
        rules.weight[lo][hi] = static_cast<double>(total);
        pair_weight = std::fabs(rules.weight[lo][hi]);
        // A G statistic is at least (p + q) ln(p + q), p + q within a few
        // roundings of 1.
        rules.negative_parts += 2.0 * pair_weight * 4.0 * kUnitRoundoff;
      } else if (product < kTau && (rules.included[lo][hi] || rules.included[hi][lo])) {
        rules.kind[lo][hi] = PairKind::kOneWay;
        for (const auto& [a, b] : {std::pair{lo, hi}, std::pair{hi, lo}}) {
          if (!rules.included[a][b]) continue;
          const double p = PAB[a][b];
          const double count = std::fabs(rules.weight[a][b]);
          pair_weight += count;
          // n p ln(p / E) >= n p ln p, since E <= 1.
          if (p < 1.0) rules.negative_parts += 2.0 * count * p * std::fabs(std::log(p));
        }
      }
      if (rules.kind[lo][hi] == PairKind::kNothing) continue;
      // Listed under both members, so that a move of either one finds the pair.
      rules.partners[lo][rules.partner_count[lo]++] = static_cast<int8_t>(hi);
      rules.partners[hi][rules.partner_count[hi]++] = static_cast<int8_t>(lo);
      for (const int a : {lo, hi}) {
        rules.moved_weight[a] += 2.0 * pair_weight;  // two visits
        // The 1 added inside the logarithm keeps a pair of weight zero finite. A pair weight of 30
        // adds 60 to moved_weight and 60 ln 31 here.
        rules.moved_weight_log[a] += 2.0 * pair_weight * std::log(pair_weight + 1.0);
      }
    }
  }
}

bool IncrementalDScore::BuildSlots(const AminoAcidOrder& AAOrder) {
  // The whole order is checked before anything is overwritten, so a refused order leaves the held
  // one and its slots intact.
  for (int i = 1; i <= kNumAminoAcids; ++i)
    if (AAOrder[i] < 1 || AAOrder[i] > kNumAminoAcids) return false;
  order_ = AAOrder;
  slot_count_ = 0;
  for (int i = 1; i <= kNumAminoAcids; ++i) {
    for (int j = 1; j <= kNumAminoAcids; ++j) {
      const int a = AAOrder[i];
      const int b = AAOrder[j];
      if (a == b) continue;
      const int lo = std::min(a, b);
      const int hi = std::max(a, b);
      switch (rules_.kind[lo][hi]) {
        case PairKind::kNothing:
          break;
        case PairKind::kBoth:
          // Visits (a, b) and (b, a) both name this slot, so the addend is listed, and later
          // summed, twice. The pair 3, 7 is stored as 3 * kRow + 7, which Focus splits again by
          // division and remainder.
          slot_[slot_count_++] = static_cast<uint16_t>(lo * kRow + hi);
          break;
        case PairKind::kOneWay:
          // The visit (a, b) adds a->b first, then b->a.
          if (rules_.included[a][b]) slot_[slot_count_++] = static_cast<uint16_t>(a * kRow + b);
          if (rules_.included[b][a]) slot_[slot_count_++] = static_cast<uint16_t>(b * kRow + a);
          break;
      }
    }
  }
  order_valid_ = true;
  return true;
}

// The literal expressions, operand for operand.
void IncrementalDScore::PairTerms(int lo, int hi, double tlo, double thi) {
  const PairTable& PAB = observed_.PAB;
  switch (rules_.kind[lo][hi]) {
    case PairKind::kNothing:
      break;
    case PairKind::kBoth: {
      const double plh = PAB[lo][hi];
      const double phl = PAB[hi][lo];
      const double Elh = ExpectedProportion(tlo, thi);
      const double Ehl = ExpectedProportion(thi, tlo);
      value_[lo * kRow + hi] = rules_.weight[lo][hi] * (plh * std::log(plh / Elh) + phl * std::log(phl / Ehl));
      break;
    }
    case PairKind::kOneWay:
      if (rules_.included[lo][hi]) {
        const double p = PAB[lo][hi];
        value_[lo * kRow + hi] = rules_.weight[lo][hi] * (p * std::log(p / ExpectedProportion(tlo, thi)));
      }
      if (rules_.included[hi][lo]) {
        const double p = PAB[hi][lo];
        value_[hi * kRow + lo] = rules_.weight[hi][lo] * (p * std::log(p / ExpectedProportion(thi, tlo)));
      }
      break;
  }
}

void IncrementalDScore::FocusTerms(double value) {
  const int x = focus_;
  for (int k = 0; k < rules_.partner_count[x]; ++k) {
    const int y = rules_.partners[x][k];
    // The pair kinds are filled only for lo < hi, so the smaller code goes first and its index
    // with it.
    if (x < y) PairTerms(x, y, value, held_TAI_[y]);
    else PairTerms(y, x, held_TAI_[y], value);
  }
}

// Comparing the held state with a call's costs far less than a move, so the
// callers may bring any tables, order and indices at any time.
bool IncrementalDScore::Sync(const ObservedTables& observed, const AminoAcidOrder& AAOrder,
                             const AminoAcidTable& TAI) {
  // The comparison is of bytes, not values: 0.0 against -0.0 counts as a change, which costs a
  // recomputation but cannot leave an old addend in place.
  if (!loaded_ || std::memcmp(&observed_.NAB, &observed.NAB, sizeof observed.NAB) != 0 ||
      std::memcmp(&observed_.PAB, &observed.PAB, sizeof observed.PAB) != 0)
    Load(observed);
  if (!order_valid_ || std::memcmp(&order_[1], &AAOrder[1], kNumAminoAcids * sizeof AAOrder[1]) != 0)
    if (!BuildSlots(AAOrder)) return false;
  std::array<bool, kRow> changed{};
  bool any = false;
  for (int a = 1; a <= kNumAminoAcids; ++a) {
    // Without valid terms every index counts as changed, so the first call after a load computes
    // all pairs.
    changed[a] = !terms_valid_ || std::memcmp(&held_TAI_[a], &TAI[a], sizeof TAI[a]) != 0;
    any = any || changed[a];
  }
  if (!any) return true;
  held_TAI_ = TAI;
  for (int lo = 1; lo <= kNumAminoAcids; ++lo)
    for (int hi = lo + 1; hi <= kNumAminoAcids; ++hi)
      if (changed[lo] || changed[hi]) PairTerms(lo, hi, TAI[lo], TAI[hi]);
  terms_valid_ = true;
  return true;
}

// Floating-point addition depends on order, so the sum runs strictly left to right. Starting from
// a prefix added the same way gives the same bits as starting from zero.
double IncrementalDScore::SumFrom(double start, int first) const {
  double D = start;
  // Unrolling leaves the additions and their order as they are; it only
  // saves loop control on the path that takes most of a move's time.
#pragma GCC unroll 4
  for (int k = first; k < slot_count_; ++k) D = D + value_[slot_[k]];
  return D;
}

// Needs current addends, since it sums them up to the first slot that contains x. If that is slot
// 30, slots 0 to 29 are added once here and not again for each trial value. If no slot contains x,
// the prefix is the whole sum. It stays right while only x's index changes.
void IncrementalDScore::Focus(int x) {
  focus_ = x;
  prefix_end_ = slot_count_;
  for (int k = 0; k < slot_count_; ++k) {
    const int a = slot_[k] / kRow;
    const int b = slot_[k] % kRow;
    if (a == x || b == x) {
      prefix_end_ = k;
      break;
    }
  }
  prefix_ = 0.0;
  for (int k = 0; k < prefix_end_; ++k) prefix_ = prefix_ + value_[slot_[k]];
}

// Overwrites the addends of x but not its held index. Sync compares held indices only and would
// miss the difference, so a Settle must follow the last trial.
double IncrementalDScore::With(double value) {
  FocusTerms(value);
  return SumFrom(prefix_, prefix_end_);
}

void IncrementalDScore::Settle(double value) {
  held_TAI_[focus_] = value;
  FocusTerms(value);
}

MovedAddends IncrementalDScore::Moved() const {
  const int x = focus_;
  MovedAddends moved;
  moved.weight = rules_.moved_weight[x];
  moved.weight_log = rules_.moved_weight_log[x];
  moved.partners = rules_.partner_count[x];
  // The first partner sets both bounds, so no starting value can distort them; with no partners
  // they keep their defaults.
  for (int k = 0; k < moved.partners; ++k) {
    const double t = held_TAI_[rules_.partners[x][k]];
    moved.lowest_partner = (k == 0) ? t : std::min(moved.lowest_partner, t);
    moved.highest_partner = (k == 0) ? t : std::max(moved.highest_partner, t);
  }
  moved.negative_parts = rules_.negative_parts;
  moved.additions = slot_count_;
  return moved;
}

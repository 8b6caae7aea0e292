#pragma once
// The D-score of the fit model kept addend by addend, so that changing one
// index recomputes only the pairs that contain it, while every sum still
// carries the bits of the literal DScoreOf.
//
// Why the bits are the literal ones. The literal D-score is a sum, from 0.0
// in the visiting order, of addends that each depend on one pair only. Here
// every addend of the held indices is kept; those of the pairs that contain
// the changed amino acid are recomputed with the literal expressions (the
// same operations on the same operands); and all of them are added in the
// literal order, skipping exactly the visits where the literal adds nothing.
// Both visits of a pair observed both ways add the same value (a + b and
// b + a round alike). A pair in the one-way branch with both directions
// above the threshold (possible with counts beyond 16 bits) adds its two
// terms in the order of each visit, so each visit has a slot per term.

#include <array>
#include <cstdint>

#include "common/alphabet.h"
#include "fitting/fast_move_noise.h"
#include "fitting/fit_model.h"

class IncrementalDScore {
 public:
  /// Brings the held tables, order and indices in line with the arguments,
  /// recomputing only what differs. False when the order names something
  /// other than an amino acid; the D-score must then be formed literally.
  bool Sync(const ObservedTables& observed, const AminoAcidOrder& AAOrder, const AminoAcidTable& TAI);

  /// The D-score of the held indices.
  double Total() const { return SumFrom(0.0, 0); }

  double HeldIndex(int a) const { return held_TAI_[a]; }

  /// Makes x the amino acid whose index With and Settle change; the addends
  /// before x's first one are summed once here.
  void Focus(int x);

  /// Whether the focused amino acid has no addend: its index then changes
  /// nothing.
  bool FocusIsInert() const { return prefix_end_ == slot_count_; }

  /// The D-score with the focused amino acid's index at `value`, the others
  /// held. It overwrites the focused amino acid's addends: Settle must follow
  /// before any other call.
  double With(double value);

  /// Holds `value` as the focused amino acid's index, with its addends.
  void Settle(double value);

  MovedAddends Moved() const;

 private:
  // Per unordered pair lo < hi: how the literal D-score treats it.
  enum class PairKind : uint8_t {
    kNothing,  // never adds anything
    kBoth,     // one addend per visit, the pair's G statistic (product > tolerance)
    kOneWay,   // per visit the one-way terms of the included directions (product < tolerance)
  };

  static constexpr int kRow = kNumAminoAcids + 1;
  static constexpr int kVisits = kNumAminoAcids * (kNumAminoAcids - 1);
  static constexpr int kMaxSlots = 2 * kVisits;  // at most two addends a visit

  // The rules of the literal D-score for the observed tables.
  struct PairRules {
    std::array<std::array<PairKind, kRow>, kRow> kind{};
    std::array<std::array<bool, kRow>, kRow> included{};  // one-way direction a->b adds its term
    std::array<std::array<double, kRow>, kRow> weight{};  // the count that multiplies each term
    std::array<std::array<int8_t, kNumAminoAcids - 1>, kRow> partners{};
    std::array<int8_t, kRow> partner_count{};
    std::array<double, kRow> moved_weight{};
    std::array<double, kRow> moved_weight_log{};
    double negative_parts = 0.0;
  };

  void Load(const ObservedTables& observed);
  bool BuildSlots(const AminoAcidOrder& AAOrder);
  void PairTerms(int lo, int hi, double tlo, double thi);
  void FocusTerms(double value);
  double SumFrom(double start, int first) const;

  ObservedTables observed_{};
  bool loaded_ = false;
  PairRules rules_{};

  // The addends in the literal order, as indices into value_ (a * kRow + b).
  AminoAcidOrder order_{};
  bool order_valid_ = false;
  std::array<uint16_t, kMaxSlots> slot_{};
  int slot_count_ = 0;

  // The addends of the held indices.
  std::array<double, kRow * kRow> value_{};
  AminoAcidTable held_TAI_{};
  bool terms_valid_ = false;

  int focus_ = 0;
  double prefix_ = 0.0;  // the sum of the addends before the focus's first
  int prefix_end_ = 0;
};

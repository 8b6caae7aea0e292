#pragma once
// The grid move at full speed. It leaves the moved index and returns the
// BigD that the literal move (MoveLiteral) would, bit for bit, while doing a
// small fraction of its work:
//  - a candidate's D-score is formed from cached per-pair contributions:
//    only the pairs that contain the moved amino acid are recomputed, and
//    every addend is then added in the literal visiting order, so the sum
//    carries the same bits;
//  - only the grid values that the acceptance rule could possibly take are
//    evaluated; the others are ruled out by the convexity of the D-score in
//    the moved index (the argument is written out in fast_move.cpp).
// Moves where the argument does not pay or does not hold (an amino acid
// without substitutions, rounding noise not far below the tolerance, index
// differences near the range of exp) scan every grid value, still with the
// incremental D-score.
//
// Memory is fixed: an engine holds its tables and a small cache of the
// D-scores of the current move, and allocates nothing.

#include <array>
#include <cstdint>

#include "fitting/fit_model.h"
#include "fitting/grid_move.h"

/// What an engine has done since it was made or last reset.
struct MoveCounters {
  int64_t Moves = 0;
  int64_t Evaluations = 0;  ///< D-scores formed for grid values
  int64_t FullScans = 0;    ///< moves that evaluated every grid value
  int64_t Constant = 0;     ///< moves of an amino acid without substitutions (one evaluation)
};

/// Fast moves with state kept from one move to the next: the contributions
/// of the current indices. It picks up whatever tables, order and indices a
/// call brings (comparing them with what it holds costs far less than a
/// move), so one engine serves any sequence of moves; one engine per thread.
class MoveEngine {
 public:
  MoveEngine();

  /// MoveLiteral's contract and results: leaves TAI[x] at the value the
  /// literal scan would take (unchanged when none) and returns its BigD.
  double Move(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI, int x,
              const SweepGrid& grid, double BigD);

  /// The D-score of TAI from the cached contributions; the same bits as
  /// DScoreOf.
  double DScore(const ObservedTables& observed, const AminoAcidOrder& AAOrder, const AminoAcidTable& TAI);

  /// The D-score of TAI with TAI[x] replaced by `value`, formed as a move
  /// forms each candidate's; the same bits as DScoreOf of the changed indices.
  double CandidateDScore(const ObservedTables& observed, const AminoAcidOrder& AAOrder, const AminoAcidTable& TAI,
                         int x, double value);

  const MoveCounters& Counters() const { return counters_; }
  void ResetCounters() { counters_ = MoveCounters{}; }

 private:
  // Per unordered pair lo < hi: how the literal D-score treats it.
  enum class PairKind : uint8_t {
    kNothing,  // never adds anything
    kBoth,     // one addend per visit, the pair's G statistic (product > tolerance)
    kOneWay,   // per visit the one-way terms of the included directions (product < tolerance)
  };

  struct CacheEntry {
    int32_t index = -1;
    uint32_t stamp = 0;
    double value = 0.0;
  };
  static constexpr int kCacheSize = 1024;  // a power of two
  static constexpr int kMaxSlots = 760;    // 380 visits, at most two addends each

  bool Sync(const ObservedTables& observed, const AminoAcidOrder& AAOrder, const AminoAcidTable& TAI);
  void Load(const ObservedTables& observed);
  bool BuildSlots(const AminoAcidOrder& AAOrder);
  void PairTerms(int lo, int hi, double tlo, double thi);
  void MovedTerms(int x, double value);
  double SumFrom(double start, int first) const;

  void BeginMove(int x, const SweepGrid& grid);
  double EvaluateAt(double value);
  double F(int32_t i);
  double Noise(double magnitude) const { return noiseAbs_ + noiseRel_ * magnitude; }
  bool FastPathHolds(double BigD);
  bool Search(double BigD, int32_t& last, double& result);
  int32_t LocateMinimum();
  int CertifyNoCandidate(int32_t c, double threshold, int32_t& candidate);
  bool CertainlyAbove(int32_t k, double threshold);
  int32_t FirstCandidate(int32_t c, double threshold);
  bool JumpHolds(int32_t a, int32_t b);
  int32_t FarthestJump(int32_t a);
  bool NothingLaterTaken(int32_t pos, double BigD);
  double FullScan(double BigD, int32_t& last);
  int32_t NearestIndex(double value) const;

  // The tables the engine was loaded from, to notice when a call brings others.
  ObservedTables observed_{};
  bool loaded_ = false;
  std::array<std::array<PairKind, 21>, 21> kind_{};
  std::array<std::array<bool, 21>, 21> included_{};  // one-way direction a->b adds its term
  std::array<std::array<double, 21>, 21> weight_{};  // the count that multiplies each term
  std::array<std::array<int8_t, 19>, 21> partners_{};
  std::array<int8_t, 21> partnerCount_{};
  std::array<double, 21> movedWeight_{};     // per amino acid: sum of the counts of its addends
  std::array<double, 21> movedWeightLog_{};  // the same, each times ln(count + 1)
  double negativeBound_ = 0.0;               // bound on the sum of the negative parts of all addends

  // The addends of the D-score in the literal order, as indices into value_.
  AminoAcidOrder order_{};
  bool orderValid_ = false;
  std::array<uint16_t, kMaxSlots> slot_{};
  int slotCount_ = 0;

  // Current contributions: value_[a * 21 + b], for the indices in termTAI_.
  std::array<double, 441> value_{};
  AminoAcidTable termTAI_{};
  bool termsValid_ = false;

  // The move under way.
  int x_ = 0;
  SweepGrid grid_{};
  double prefix_ = 0.0;  // sum of the addends before the first one that involves x
  int prefixEnd_ = 0;
  double noiseAbs_ = 0.0;
  double noiseRel_ = 0.0;
  double spacing_ = 0.0;  // bound on the relative unevenness of the grid steps
  bool nonFinite_ = false;
  uint32_t stamp_ = 0;
  std::array<CacheEntry, kCacheSize> cache_{};

  MoveCounters counters_;
};

/// MoveLiteral's signature and results, through this thread's engine.
double MoveFast(const ObservedTables& observed, const AminoAcidOrder& AAOrder, AminoAcidTable& TAI, int x,
                const SweepGrid& grid, double BigD);

/// The engine MoveFast uses on the calling thread (for its counters).
MoveEngine& ThisThreadMoveEngine();

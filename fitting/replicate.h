#pragma once
// One replicate of the asymmetry-index search: its random draws, its start
// (an order of the amino acids and initial indices), the grid of each sweep,
// and the sweeps themselves, a coordinate search on a grid that is refined
// ten times at a time down to the precision asked for.
//
// Seams for faster and parallel searches:
//  - every move goes through a MoveFunction with MoveLiteral's contract, so
//    a faster move that gives bit-identical results plugs in unchanged;
//  - a replicate draws all its random numbers at its start (DrawReplicate),
//    so the draws can be handed out in replicate order whichever thread runs
//    the replicate;
//  - UnitDivisions is the only state that passes from one replicate to the
//    next (RunReplicate returns it), and it stops changing once it has
//    reached MaxUnitDivisions (normally by the end of the first replicate).

#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "common/alphabet.h"
#include "fitting/fit_model.h"
#include "fitting/grid_move.h"

/// Amino acids 2..20, which a replicate places in its order and starts at a
/// drawn index; amino acid 1 is fixed at position 1 and at kAnchorIndex.
constexpr int kPlacedAminoAcids = kNumAminoAcids - 1;
/// Random numbers a replicate draws at its start: one per placed amino acid
/// for its order, then one per placed amino acid for its initial index.
constexpr int kDrawsPerReplicate = 2 * kPlacedAminoAcids;
using ReplicateDraws = std::array<double, kDrawsPerReplicate>;

/// Largest number of grid steps a sweep may have; a sweep whose grid would
/// need more ends its replicate unfinished.
constexpr int32_t kMaxGridSteps = 32767;
/// Sweeps a replicate may run before it ends unfinished.
constexpr int16_t kMaxSweeps = 1000;
/// The grid every run starts on, in steps per index unit.
constexpr int16_t kFirstUnitDivisions = 10;
/// The index of amino acid 1, which anchors the scale of every replicate.
constexpr double kAnchorIndex = 5.0;

/// The generator's next kDrawsPerReplicate uniform draws, in the order they are used.
ReplicateDraws DrawReplicate(std::mt19937& generator);

/// A replicate's order of the amino acids and its initial indices.
struct ReplicateStart {
  AminoAcidOrder AAOrder{};  ///< position 1 is amino acid 1
  AminoAcidTable TAI{};      ///< TAI[1] = 5.0, the others 10 x draw
};

/// The order by linear probing from a start position round(19 r + 1) for
/// each amino acid 2..20 (draws 0..18; beyond position 20 comes position 2),
/// then the initial indices of amino acids 2..20 (draws 19..37).
ReplicateStart StartFromDraws(const ReplicateDraws& draws);

/// The grid of a sweep from the indices at its start: whole-number bounds
/// 10 % of the spread outside the indices (one more unit on top), cut
/// towards zero, and round(TAIRange x UnitDivisions) steps. Nothing when
/// that is more than kMaxGridSteps.
std::optional<SweepGrid> SweepGridFor(const AminoAcidTable& TAI, int16_t UnitDivisions);

/// How a replicate ended, and what the next replicate needs from it.
struct ReplicateOutcome {
  bool finished = false;      ///< false: out of sweeps, or a grid too large
  double BigD = 0.0;          ///< the D-score of the final indices
  int16_t sweeps = 0;         ///< sweeps run, the last one included
  AminoAcidTable TAI{};       ///< the final indices
  int16_t UnitDivisions = 0;  ///< the grid at the end, which the next replicate starts on
};

/// Runs the sweeps of one replicate from its order and initial indices,
/// starting on the grid of `UnitDivisions` steps per unit. Each sweep moves
/// the amino acids of positions 2..20 in turn with `move`; a sweep that
/// lowers BigD by less than the tolerance makes the grid ten times finer or,
/// once it is at MaxUnitDivisions, finishes the replicate.
ReplicateOutcome RunReplicate(const ObservedTables& observed, const ReplicateStart& start, int16_t UnitDivisions,
                              int16_t MaxUnitDivisions, const MoveFunction& move = MoveLiteral);

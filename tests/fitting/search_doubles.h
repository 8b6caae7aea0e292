#pragma once
// Test doubles of the search: moves that never settle, and an observer that
// records every call in the order it came.

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "fitting/search.h"

namespace search_doubles {

/// A move that always gains and never settles: pushes x to the top of the
/// grid, so the grid grows until it is refused and no replicate finishes.
inline double RunawayMove(const ObservedTables&, const AminoAcidOrder&, AminoAcidTable& TAI, int x,
                          const SweepGrid& grid, double BigD) {
  TAI[x] = grid.Value(grid.NumDivisions);
  return BigD - 1.0;
}

/// A move that always gains without moving anything: the grid never grows,
/// and the replicate runs out of sweeps.
inline double TirelessMove(const ObservedTables&, const AminoAcidOrder&, AminoAcidTable&, int, const SweepGrid&,
                           double BigD) {
  return BigD - 1.0;
}

/// Every observer call, in order; D-scores kept bit for bit.
struct RecordingObserver : SearchObserver {
  enum class Kind { kBegins, kFinished, kUnfinished };
  struct Event {
    Kind kind;
    int16_t RandomIndex;
    uint64_t BigD_bits;
    bool operator==(const Event&) const = default;
  };
  std::vector<Event> events;

  void ReplicateBegins(int16_t k) override { events.push_back({Kind::kBegins, k, 0}); }
  void ReplicateFinished(int16_t k, double BigD) override {
    events.push_back({Kind::kFinished, k, std::bit_cast<uint64_t>(BigD)});
  }
  void ReplicateUnfinished(int16_t k) override { events.push_back({Kind::kUnfinished, k, 0}); }

  std::vector<int16_t> Begun() const { return NumbersOf(Kind::kBegins); }
  std::vector<int16_t> Unfinished() const { return NumbersOf(Kind::kUnfinished); }
  std::vector<std::pair<int16_t, double>> Finished() const {
    std::vector<std::pair<int16_t, double>> finished;
    for (const Event& e : events)
      if (e.kind == Kind::kFinished) finished.emplace_back(e.RandomIndex, std::bit_cast<double>(e.BigD_bits));
    return finished;
  }
  /// The finished and unfinished events, in the order they came.
  std::vector<Event> Ended() const {
    std::vector<Event> ended;
    for (const Event& e : events)
      if (e.kind != Kind::kBegins) ended.push_back(e);
    return ended;
  }

 private:
  std::vector<int16_t> NumbersOf(Kind kind) const {
    std::vector<int16_t> numbers;
    for (const Event& e : events)
      if (e.kind == kind) numbers.push_back(e.RandomIndex);
    return numbers;
  }
};

}  // namespace search_doubles

#pragma once
// The fitting report: heading, one row per finished replicate, and the
// closing sections (best D-score, the indices in amino-acid and in sorted
// order, and the observed against the expected proportion of every pair).
// Every function returns the text; the caller writes it.

#include <array>
#include <cstdint>
#include <string>

#include "fitting/fit_model.h"

/// The three heading lines.
std::string ReportHeading();

/// Replicate number in 8 columns, D-score with 3 decimals in 13 columns.
std::string ReplicateRow(int16_t RandomIndex, double BigD);

/// The row of a replicate that ended unfinished, in its place among the rows:
/// replicate number in 8 columns, "not finished" in 13.
std::string UnfinishedReplicateRow(int16_t RandomIndex);

/// Positions of the sorted index list: 1..20 for the amino acids, with a
/// placeholder at 0 and at 21.
constexpr int kSortedPositions = kNumAminoAcids + 2;

/// The sorted index list, positions 0..21; positions 1..20 hold the amino
/// acids in ascending order of index, equal indices higher number first.
struct SortedIndexList {
  std::array<double, kSortedPositions> SortedTAI{};
  std::array<int16_t, kSortedPositions> SortedAA{};
};

/// Builds the list by inserting amino acids 1..20 in number order, each
/// after the first position whose index it exceeds by more than 0.00001 and
/// before one it does not. The placeholders of positions 0 and 1..21 act as
/// minus and plus infinity, so indices beyond +-99 are placed like any other.
SortedIndexList SortIndices(const AminoAcidTable& BestTAI);

/// Everything after the replicate rows: an empty line, the best D-score, the
/// two index tables and the 190-row pair table, in amino-acid pairs of the
/// sorted order.
std::string ClosingSections(double OverallBestBigD, const AminoAcidTable& BestTAI, const ObservedTables& observed);

/// What follows the replicate rows when no replicate became the best.
std::string NoBestReplicateSection();

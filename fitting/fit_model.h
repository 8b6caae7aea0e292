#pragma once
// The fit model: one asymmetry index per amino acid, the expected proportion
// of each direction of substitution, and the D-score that measures the misfit
// of the observed proportions. This is the literal form, which recomputes
// everything for every call; faster evaluators must reproduce it bit for bit.

#include <array>
#include <cstdint>

#include "common/alphabet.h"

/// Tables are 1-based (index 0 unused) so that amino acid a is entry a.
using AminoAcidTable = std::array<double, kNumAminoAcids + 1>;  ///< TAI, BestTAI
using PairTable = std::array<AminoAcidTable, kNumAminoAcids + 1>;  ///< PAB, BigPAB
using CountTable = std::array<std::array<int32_t, kNumAminoAcids + 1>, kNumAminoAcids + 1>;  ///< NAB
using AminoAcidOrder = std::array<int16_t, kNumAminoAcids + 1>;  ///< AAOrder, positions 1..20

/// The counts of the matrix file and the observed proportions formed from them.
struct ObservedTables {
  CountTable NAB{};  ///< NAB[a][b]: sites with a in sp. 1 and b in sp. 2
  PairTable PAB{};   ///< observed proportion of a->b among the pair's substitutions
};

/// D-score tolerance of the search and threshold of the model's proportion tests.
constexpr double kDScoreTolerance = 0.000001;

/// E(a->b) = exp(d) / (1 + exp(d)), d = tb - ta. When exp(d) overflows the
/// double range the limit 1 is returned.
double ExpectedProportion(double ta, double tb);

/// BigPAB[a][b] = E(a->b) for a != b, 0 on the diagonal.
void FillExpectedTable(const AminoAcidTable& TAI, PairTable& BigPAB);

/// The D-score: pairs visited for outer position i and inner position j of
/// `AAOrder`, each unordered pair twice, summed in exactly that order.
double DScore(const ObservedTables& observed, const PairTable& BigPAB, const AminoAcidOrder& AAOrder);

/// Fill and D-score in one call, as the search uses them for every candidate.
double DScoreOf(const ObservedTables& observed, const AminoAcidTable& TAI, const AminoAcidOrder& AAOrder);

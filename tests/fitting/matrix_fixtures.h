#pragma once
// Substitution matrices for the fitting tests and benchmarks: drawn from a
// seeded generator in a few characteristic shapes, or tallied from the real
// alignments of tests/data (tests/matrix_file_builder.h writes them as files).

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/alphabet.h"
#include "fitting/fit_model.h"
#include "fitting/matrix_intake.h"

namespace fixtures {

enum class MatrixKind {
  kDense,       // every pair observed, both ways, tens of substitutions
  kSparse,      // 40 % of pairs never, 30 % one way, 30 % both ways
  kOneWay,      // every pair observed in one direction only
  kAllZero,     // no substitution at all
  kSinglePair,  // one pair observed, nothing else
  kHuge,        // 32-bit counts, including pairs of 1 against 2^31 - 1
  kLopsided,    // strongly one-sided pairs with rare reverse substitutions
};

inline const char* KindName(MatrixKind kind) {
  switch (kind) {
    case MatrixKind::kDense: return "dense";
    case MatrixKind::kSparse: return "sparse";
    case MatrixKind::kOneWay: return "one-way";
    case MatrixKind::kAllZero: return "all-zero";
    case MatrixKind::kSinglePair: return "single pair";
    case MatrixKind::kHuge: return "huge counts";
    case MatrixKind::kLopsided: return "lopsided";
  }
  return "?";
}

inline ObservedTables Observed(const CountTable& NAB) { return {NAB, ObservedProportions(NAB)}; }

inline ObservedTables RandomMatrix(MatrixKind kind, std::mt19937& random) {
  CountTable NAB{};
  auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int a = 1; a <= kNumAminoAcids; ++a) NAB[a][a] = uniform(0, 500);  // read but never used
  for (int a = 1; a <= kNumAminoAcids; ++a) {
    for (int b = a + 1; b <= kNumAminoAcids; ++b) {
      int32_t forward = 0, backward = 0;
      switch (kind) {
        case MatrixKind::kDense:
          forward = uniform(0, 60);
          backward = uniform(0, 60);
          break;
        case MatrixKind::kSparse: {
          const int shape = uniform(0, 9);
          if (shape >= 4 && shape < 7) (uniform(0, 1) ? forward : backward) = uniform(1, 6);
          if (shape >= 7) {
            forward = uniform(1, 20);
            backward = uniform(1, 20);
          }
          break;
        }
        case MatrixKind::kOneWay:
          (uniform(0, 1) ? forward : backward) = uniform(1, 30);
          break;
        case MatrixKind::kAllZero:
        case MatrixKind::kSinglePair:
          break;
        case MatrixKind::kHuge: {
          // Pairs whose product of proportions falls below the threshold with
          // both directions observed: one visit adds the two one-way terms in
          // one order, the other visit in the other.
          const int shape = uniform(0, 3);
          if (shape == 0) {
            forward = uniform(1, 3);
            backward = 2147483647 - uniform(0, 1000);
          } else if (shape == 1) {
            forward = uniform(1000000, 2000000000);
            backward = uniform(1000000, 2000000000);
          } else if (shape == 2) {
            forward = uniform(0, 40);
            backward = uniform(0, 40);
          }
          break;
        }
        case MatrixKind::kLopsided:
          forward = uniform(0, 200);
          backward = uniform(0, 3) == 0 ? uniform(0, 2) : 0;
          if (uniform(0, 1)) std::swap(forward, backward);
          break;
      }
      NAB[a][b] = forward;
      NAB[b][a] = backward;
    }
  }
  if (kind == MatrixKind::kSinglePair) {
    const int a = uniform(1, kNumAminoAcids);
    const int b = 1 + (a + uniform(0, kNumAminoAcids - 2)) % kNumAminoAcids;
    NAB[a][b] = uniform(1, 9);
    NAB[b][a] = uniform(0, 9);
  }
  return Observed(NAB);
}

/// The directional counts of a two-species alignment file: per gene the
/// sp. 1 sequence then the sp. 2 sequence, residue k of one against residue k
/// of the other, amino acids only.
inline ObservedTables MatrixFromAlignment(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> sequences;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '>') sequences.emplace_back();
    else if (!sequences.empty()) sequences.back() += line;
  }
  CountTable NAB{};
  for (size_t gene = 0; gene + 1 < sequences.size(); gene += 2) {
    const std::string& one = sequences[gene];
    const std::string& two = sequences[gene + 1];
    for (size_t k = 0; k < std::min(one.size(), two.size()); ++k) {
      const int a = LetterToNumber(one[k]);
      const int b = LetterToNumber(two[k]);
      if (a <= kNumAminoAcids && b <= kNumAminoAcids) ++NAB[a][b];
    }
  }
  return Observed(NAB);
}

}  // namespace fixtures

#pragma once
// Whether the observed substitutions can bound the asymmetry indices, decided
// from the directed graph of the counts: an edge a -> b when a in sp. 1 was
// seen against b in sp. 2. The D-score pins the difference of two indices
// only when substitutions link the two amino acids both ways, directly or
// through others; so the indices are bounded exactly when that graph, over
// the amino acids with any substitution, is strongly connected. A group that
// no substitution leaves only gains, and the fit raises its indices without
// end; a group that no substitution enters only loses, and its indices fall.

#include <cstdint>
#include <string>
#include <vector>

#include "fitting/fit_model.h"

/// Amino acids that reach each other both ways through observed substitutions.
struct SubstitutionGroup {
  std::vector<int16_t> amino_acids;  ///< in number order
  bool entered = false;             ///< some substitution comes in from outside the group
  bool left = false;                ///< some substitution goes out of the group
};

struct IndexIdentifiability {
  /// Amino acids with no substitution to or from any other: the counts say
  /// nothing about their indices.
  std::vector<int16_t> without_substitutions;
  /// The strongly connected groups of the other amino acids, ordered by
  /// their lowest amino-acid number.
  std::vector<SubstitutionGroup> groups;

  /// True when at most one group holds every amino acid with substitutions.
  bool Bounded() const { return groups.size() <= 1; }
};

/// The groups of the substitution graph of NAB[1..20][1..20]; the diagonal
/// (an amino acid kept) is no substitution.
IndexIdentifiability DiagnoseIdentifiability(const CountTable& NAB);

/// The explanation that follows "No replicate finished." in the report:
/// which groups no substitution leaves or enters, which amino acids have no
/// substitutions, and what would help. Every line ends with a line feed.
std::string IdentifiabilityText(const IndexIdentifiability& diagnosis);

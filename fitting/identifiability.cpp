/*
 * Sorts the amino acids into groups linked both ways by the substitution counts and words the
 * result for the report. DiagnoseIdentifiability closes the count graph over indirect links,
 * places each amino acid in a group or in the list of those without substitutions, then marks the
 * groups that counts cross into or out of. IdentifiabilityText works from that diagnosis alone and
 * picks its paragraphs by the number of groups and those marks.
 */
#include "fitting/identifiability.h"

#include <array>

#include "common/alphabet.h"
#include "common/fields.h"
#include "fitting/replicate.h"

namespace {

using Reach = std::array<std::array<bool, kNumAminoAcids + 1>, kNumAminoAcids + 1>;

// Transitive closure of the substitution graph (Warshall): twenty nodes make
// this the plainest way to strongly connected groups.
Reach ReachableThroughSubstitutions(const CountTable& NAB) {
  Reach reach{};
  for (int a = 1; a <= kNumAminoAcids; ++a)
    for (int b = 1; b <= kNumAminoAcids; ++b) reach[a][b] = (a != b && NAB[a][b] > 0);
  // via has to be the outermost loop: after its pass, reach covers every path whose inner nodes
  // are numbered up to via. With 1 -> 2 and 2 -> 3, the pass via = 2 sets reach[1][3].
  for (int via = 1; via <= kNumAminoAcids; ++via)
    for (int a = 1; a <= kNumAminoAcids; ++a)
      if (reach[a][via])
        for (int b = 1; b <= kNumAminoAcids; ++b) reach[a][b] = reach[a][b] || reach[via][b];
  return reach;
}

// " K R W": each letter in a field of two.
std::string Letters(const std::vector<int16_t>& amino_acids) {
  std::string text;
  for (int16_t a : amino_acids) text += FormatText(NumberToLetter(a), 2);
  return text;
}

std::string GroupLines(const std::vector<const SubstitutionGroup*>& groups) {
  std::string text;
  for (const SubstitutionGroup* group : groups) text += FormatText("", 3) + Letters(group->amino_acids) + "\n";
  return text;
}

}  // namespace

IndexIdentifiability DiagnoseIdentifiability(const CountTable& NAB) {
  const Reach reach = ReachableThroughSubstitutions(NAB);
  IndexIdentifiability diagnosis;
  std::array<int, kNumAminoAcids + 1> group_of{};  // 0: not yet placed
  for (int16_t a = 1; a <= kNumAminoAcids; ++a) {
    bool substituted = false;
    // Either direction counts here, so an amino acid seen in one direction only still gets a
    // group, if need be of its own.
    for (int b = 1; b <= kNumAminoAcids; ++b) substituted = substituted || (b != a && (NAB[a][b] > 0 || NAB[b][a] > 0));
    if (!substituted) {
      diagnosis.without_substitutions.push_back(a);
      continue;
    }
    if (group_of[a] != 0) continue;
    diagnosis.groups.emplace_back();
    const int number = static_cast<int>(diagnosis.groups.size());
    // Starting at a is enough, because a lower-numbered partner would have placed a already. The
    // test b == a keeps an amino acid on no cycle, whose reach[a][a] is false, in a group of one.
    for (int16_t b = a; b <= kNumAminoAcids; ++b)
      if (b == a || (reach[a][b] && reach[b][a])) {
        group_of[b] = number;
        diagnosis.groups.back().amino_acids.push_back(b);
      }
  }
  // A count between two groups leaves one and enters the other: with counts 1 -> 2, 2 -> 1 and 2
  // -> 3, group {1, 2} is left and {3} is entered. Both ends of such a count have a group, so the
  // - 1 never meets a 0; on the diagonal the two groups are equal.
  for (int a = 1; a <= kNumAminoAcids; ++a)
    for (int b = 1; b <= kNumAminoAcids; ++b)
      if (NAB[a][b] > 0 && group_of[a] != group_of[b]) {
        diagnosis.groups[group_of[a] - 1].left = true;
        diagnosis.groups[group_of[b] - 1].entered = true;
      }
  return diagnosis;
}

std::string IdentifiabilityText(const IndexIdentifiability& diagnosis) {
  std::string text = "\n";
  if (diagnosis.groups.empty()) {
    text += "No amino acid has a substitution: the counts bound no index.\n";
    return text;
  }
  if (diagnosis.Bounded()) {
    text += "Every amino acid with substitutions is linked to every other one by\n"
            "substitutions in both directions, directly or through others, so the\n"
            "counts bound their indices. The spread of the indices needs a grid of\n"
            "more than " + FormatInteger(kMaxGridSteps, 1) + " steps at this precision, or the sweeps did not\n"
            "settle within " + FormatInteger(kMaxSweeps, 1) + "; fewer decimal places may give a fit.\n";
  } else {
    // A group both entered and left goes into none of these lists: it counts in the total but is
    // not named.
    std::vector<const SubstitutionGroup*> only_gaining, only_losing, apart;
    for (const SubstitutionGroup& group : diagnosis.groups) {
      if (group.entered && !group.left) only_gaining.push_back(&group);
      if (group.left && !group.entered) only_losing.push_back(&group);
      if (!group.left && !group.entered) apart.push_back(&group);
    }
    text += "The counts do not bound the asymmetry indices. Indices are bounded only\n"
            "when the substitutions observed (a in sp. 1 against b in sp. 2) link\n"
            "every amino acid that has any to every other one, directly or through\n"
            "others, in both directions. Here the amino acids with substitutions\n"
            "fall into " + FormatInteger(static_cast<int32_t>(diagnosis.groups.size()), 1) +
            " groups that are not linked both ways.\n";
    if (!only_gaining.empty())
      text += "No substitution leaves these groups, so the fit raises their indices\n"
              "without end:\n" + GroupLines(only_gaining);
    if (!only_losing.empty())
      text += "No substitution enters these groups, so the fit lowers their indices\n"
              "without end:\n" + GroupLines(only_losing);
    if (!apart.empty())
      text += "No substitution links these groups with the others, so the counts say\n"
              "nothing about where their indices lie against the rest:\n" + GroupLines(apart);
  }
  // Applies to bounded and unbounded counts alike; with no groups at all, the early return has
  // already answered.
  if (!diagnosis.without_substitutions.empty()) {
    text += "These amino acids have no substitutions at all, so the counts say\n"
            "nothing about their indices:\n" +
            FormatText("", 3) + Letters(diagnosis.without_substitutions) + "\n";
  }
  if (!diagnosis.Bounded())
    text += "Each replicate followed these indices until its grid needed more than\n" +
            FormatInteger(kMaxGridSteps, 1) + " steps or its " + FormatInteger(kMaxSweeps, 1) +
            " sweeps ran out. More data (more genes, or more\n"
            "distant species) are needed to bound them; with fewer decimal places\n"
            "the search may finish, but these indices remain arbitrary.\n";
  return text;
}

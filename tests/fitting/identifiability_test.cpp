// Whether the counts bound the indices: the strongly connected groups of the
// substitution graph, and the explanation the report gives from them.

#include "fitting/identifiability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/alphabet.h"
#include "tests/text_lines.h"

namespace {

// Counts of one substitution a -> b for each pair "ab" of letters.
CountTable Substitutions(std::initializer_list<const char*> pairs) {
  CountTable NAB{};
  for (const char* pair : pairs) NAB[LetterToNumber(pair[0])][LetterToNumber(pair[1])] = 1;
  return NAB;
}

// A ring over all twenty amino acids, A -> C -> ... -> Y -> A, five each;
// then the amino acids of `cut` lose every substitution, and `more` are added.
CountTable RingAnd(std::initializer_list<const char*> more, std::initializer_list<char> cut = {}) {
  CountTable NAB{};
  for (int a = 1; a <= kNumAminoAcids; ++a) NAB[a][a % kNumAminoAcids + 1] = 5;
  for (char letter : cut)
    for (int b = 1; b <= kNumAminoAcids; ++b) NAB[LetterToNumber(letter)][b] = NAB[b][LetterToNumber(letter)] = 0;
  for (const char* pair : more) NAB[LetterToNumber(pair[0])][LetterToNumber(pair[1])] = 1;
  return NAB;
}

// "K:in R:out ACD:both": each group's letters, then whether substitutions
// only come in, only go out, both, or neither.
std::string Describe(const IndexIdentifiability& diagnosis) {
  std::string text;
  for (const SubstitutionGroup& group : diagnosis.groups) {
    if (!text.empty()) text += ' ';
    for (int16_t a : group.amino_acids) text += NumberToLetter(a);
    text += group.entered ? (group.left ? ":both" : ":in") : (group.left ? ":out" : ":apart");
  }
  text += " |";
  for (int16_t a : diagnosis.without_substitutions) text += NumberToLetter(a);
  return text;
}

}  // namespace

TEST(IdentifiabilityTest, GroupsOfTheSubstitutionGraph) {
  const struct {
    const char* what;
    CountTable NAB;
    std::string groups;
    bool bounded;
  } cases[] = {
      {"strongly connected", RingAnd({"AY", "KC"}), "ACDEFGHIKLMNPQRSTVWY:apart |", true},
      // Cutting W out of the ring and letting it only gain from A and Y.
      {"one amino acid only gains", RingAnd({"VY", "AW", "YW"}, {'W'}),
       "ACDEFGHIKLMNPQRSTVY:out W:in |", false},
      {"one amino acid only loses", RingAnd({"VY", "WA", "WK"}, {'W'}),
       "ACDEFGHIKLMNPQRSTVY:in W:out |", false},
      // Two rings, A..K and L..Y, joined by substitutions from the first
      // into the second only.
      {"two groups", [] {
         CountTable NAB = Substitutions({"AC", "CD", "DE", "EF", "FG", "GH", "HI", "IK", "KA", "LM", "MN", "NP", "PQ",
                                         "QR", "RS", "ST", "TV", "VW", "WY", "YL", "AL", "KY"});
         return NAB;
       }(),
       "ACDEFGHIK:out LMNPQRSTVWY:in |", false},
      {"all zero", CountTable{}, " |ACDEFGHIKLMNPQRSTVWY", true},
      // The diagonal counts amino acids kept, not substitutions.
      {"diagonal only", [] {
         CountTable NAB{};
         for (int a = 1; a <= kNumAminoAcids; ++a) NAB[a][a] = 100;
         return NAB;
       }(),
       " |ACDEFGHIKLMNPQRSTVWY", true},
      {"two pairs apart, the rest without substitutions", Substitutions({"AC", "CA", "DE", "ED"}),
       "AC:apart DE:apart |FGHIKLMNPQRSTVWY", false},
      {"a chain", Substitutions({"AC", "CD"}), "A:out C:both D:in |EFGHIKLMNPQRSTVWY", false},
  };
  for (const auto& c : cases) {
    const IndexIdentifiability diagnosis = DiagnoseIdentifiability(c.NAB);
    EXPECT_EQ(Describe(diagnosis), c.groups) << c.what;
    EXPECT_EQ(diagnosis.Bounded(), c.bounded) << c.what;
  }
}

TEST(IdentifiabilityTest, TheExplanationNamesTheGroupsThatOnlyGainOrOnlyLose) {
  // K and R only gain, W only loses, N and Q have no substitutions.
  CountTable NAB = RingAnd({"AK", "CR", "DR", "WA", "WC"}, {'K', 'R', 'W', 'N', 'Q'});
  NAB[LetterToNumber('M')][LetterToNumber('P')] = 1;  // the ring again, around N
  NAB[LetterToNumber('P')][LetterToNumber('S')] = 1;  // and around Q and R
  NAB[LetterToNumber('V')][LetterToNumber('Y')] = 1;  // and around W
  NAB[LetterToNumber('I')][LetterToNumber('L')] = 1;  // and around K
  const IndexIdentifiability diagnosis = DiagnoseIdentifiability(NAB);
  ASSERT_EQ(Describe(diagnosis), "ACDEFGHILMPSTVY:both K:in R:in W:out |NQ");
  EXPECT_EQ(IdentifiabilityText(diagnosis),
            "\n"
            "The counts do not bound the asymmetry indices. Indices are bounded only\n"
            "when the substitutions observed (a in sp. 1 against b in sp. 2) link\n"
            "every amino acid that has any to every other one, directly or through\n"
            "others, in both directions. Here the amino acids with substitutions\n"
            "fall into 4 groups that are not linked both ways.\n"
            "No substitution leaves these groups, so the fit raises their indices\n"
            "without end:\n"
            "    K\n"
            "    R\n"
            "No substitution enters these groups, so the fit lowers their indices\n"
            "without end:\n"
            "    W\n"
            "These amino acids have no substitutions at all, so the counts say\n"
            "nothing about their indices:\n"
            "    N Q\n"
            "Each replicate followed these indices until its grid needed more than\n"
            "32767 steps or its 1000 sweeps ran out. More data (more genes, or more\n"
            "distant species) are needed to bound them; with fewer decimal places\n"
            "the search may finish, but these indices remain arbitrary.\n");
}

TEST(IdentifiabilityTest, EveryCaseExplainsInWholeLines) {
  const CountTable cases[] = {RingAnd({}), RingAnd({}, {'C', 'D'}), Substitutions({"AC", "CA", "DE", "ED"}),
                              CountTable{}};
  for (const CountTable& NAB : cases) {
    const std::string text = IdentifiabilityText(DiagnoseIdentifiability(NAB));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '\n');
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    for (const std::string& line : test_text::Lines(text)) EXPECT_LE(line.size(), 75u) << line;
  }
  // Bounded counts that still did not finish: the grid or the sweeps ran out.
  const std::vector<std::string> bounded = test_text::Lines(IdentifiabilityText(DiagnoseIdentifiability(RingAnd({}))));
  EXPECT_EQ(bounded[1], "Every amino acid with substitutions is linked to every other one by");
  EXPECT_EQ(test_text::Lines(IdentifiabilityText(IndexIdentifiability{}))[1],
            "No amino acid has a substitution: the counts bound no index.");
}

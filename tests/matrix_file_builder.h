#pragma once
// Substitution matrix files in Tessivar's layout, built for tests from any
// counts, including tokens that are no counts at all.

#include <functional>
#include <string>

#include "common/alphabet.h"
#include "common/fields.h"

namespace test_matrix {

/// Two heading lines, then for each amino acid a = 1..20 a row: its letter
/// in 6 columns and count(a, b) for b = 1..20, each right-aligned in `width`
/// columns (Tessivar writes 6; wider fields keep larger counts apart).
inline std::string MatrixFile(const std::function<std::string(int a, int b)>& count, int width = 6) {
  std::string text = "           amino acid in sp. 2\nsp. 1 ";
  for (int16_t b = 1; b <= kNumAminoAcids; ++b) text += FormatText(NumberToLetter(b), 6);
  text += "\n";
  for (int16_t a = 1; a <= kNumAminoAcids; ++a) {
    text += FormatText(NumberToLetter(a), 6);
    for (int16_t b = 1; b <= kNumAminoAcids; ++b) text += FormatText(count(a, b), width);
    text += "\n";
  }
  return text;
}

}  // namespace test_matrix

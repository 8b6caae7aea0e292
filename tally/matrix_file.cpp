#include "tally/matrix_file.h"

#include "common/alphabet.h"
#include "common/fields.h"

namespace {

constexpr int32_t kFieldWidth = 6;

// The fitting program reads the counts of a row as blank-separated integers,
// so a count that fills its field would merge with the one before it.
std::string CountField(int32_t count) {
  std::string field = FormatInteger(count, kFieldWidth);
  if (field.front() != ' ') field.insert(field.begin(), ' ');
  return field;
}

}  // namespace

std::string MatrixFileText(const AlignmentTally& tally) {
  std::string text = "           amino acid in sp. 2\n";
  text += "sp. 1 ";
  for (int16_t j = 1; j <= kNumAminoAcids; ++j) text += FormatText(NumberToLetter(j), kFieldWidth);
  text += '\n';
  for (int16_t i = 1; i <= kNumAminoAcids; ++i) {
    text += FormatText(NumberToLetter(i), kFieldWidth);
    for (int16_t j = 1; j <= kNumAminoAcids; ++j) text += CountField(tally.TotalArray[i][j]);
    text += '\n';
  }
  return text;
}

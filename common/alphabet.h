#pragma once
// The amino-acid alphabet shared by both programs: one small integer per
// symbol, used as the index of every per-amino-acid table.

#include <array>
#include <cstdint>
#include <string>

/// Indices: 1..20 the amino acids A C D E F G H I K L M N P Q R S T V W Y,
/// 21 X (not identified), 22 the gap "-", 23 any other character.
constexpr int16_t kNumAminoAcids = 20;
constexpr int16_t kIndexX = 21;
constexpr int16_t kIndexGap = 22;
constexpr int16_t kIndexOther = 23;

/// The symbols of indices 1..22, in index order ("Y" before "X" on purpose:
/// X stands behind the twenty amino acids).
inline constexpr char kIndexSymbols[] = "ACDEFGHIKLMNPQRSTVWYX-";

namespace alphabet_detail {
constexpr std::array<int16_t, 256> MakeLetterTable() {
  std::array<int16_t, 256> table{};
  for (auto& entry : table) entry = kIndexOther;
  for (int16_t index = 1; index <= kIndexGap; ++index)
    table[static_cast<unsigned char>(kIndexSymbols[index - 1])] = index;
  return table;
}
}  // namespace alphabet_detail

/// Character -> index, upper case only, no trimming; every byte has an answer.
inline constexpr std::array<int16_t, 256> kLetterTable = alphabet_detail::MakeLetterTable();

/// The amino-acid index of one character, 1..23.
inline int16_t LetterToNumber(char letter) {
  return kLetterTable[static_cast<unsigned char>(letter)];
}

/// The one-character symbol of an index; "?" for anything outside 1..22.
std::string NumberToLetter(int16_t index);

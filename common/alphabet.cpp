/*
 * Turns an index back into its symbol; indices start at 1, string positions at 0.
 */
#include "common/alphabet.h"

std::string NumberToLetter(int16_t index) {
  if (index < 1 || index > kIndexGap) return "?";
  return std::string(1, kIndexSymbols[index - 1]);
}

// Field formatting of arbitrary doubles, widths and decimal counts.
//
// Every text must obey the width rule and have the digit count its form
// asks for. Where the value is not within a hair of a rounding tie, the
// digits must also be those of a plain reference: the exact decimal
// expansion of the double rounded half up at the place the rules name. At a
// near-tie the fixed double-arithmetic procedure may come out either way
// (0.125 -> 0.13 but 0.375 -> 0.37), so only the layout is checked there.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/fields.h"
#include "fuzz/fuzz_support.h"

namespace {

// ---- exact decimal expansion -------------------------------------------

// A non-negative whole number in base 10^9 limbs, least significant first.
class BigNumber {
 public:
  explicit BigNumber(uint64_t value) {
    do {
      limbs_.push_back(static_cast<uint32_t>(value % kBase));
      value /= kBase;
    } while (value > 0);
  }
  void MultiplyBy(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs_) {
      const uint64_t product = uint64_t{limb} * factor + carry;
      limb = static_cast<uint32_t>(product % kBase);
      carry = product / kBase;
    }
    while (carry > 0) {
      limbs_.push_back(static_cast<uint32_t>(carry % kBase));
      carry /= kBase;
    }
  }
  std::string Digits() const {
    std::string text = std::to_string(limbs_.back());
    char limb[16];
    for (auto it = limbs_.rbegin() + 1; it != limbs_.rend(); ++it) {
      std::snprintf(limb, sizeof limb, "%09u", *it);
      text += limb;
    }
    return text;
  }

 private:
  static constexpr uint64_t kBase = 1000000000;
  std::vector<uint32_t> limbs_;
};

// value = digits x 10^-scale exactly; digits without leading zeros.
struct ExactDecimal {
  std::string digits;
  int scale = 0;
  int LeadingPower() const { return static_cast<int>(digits.size()) - 1 - scale; }
  int DigitAt(int power) const {  // the digit that stands for 10^power
    const int from_right = power + scale;
    if (from_right < 0 || from_right >= static_cast<int>(digits.size())) return 0;
    return digits[digits.size() - 1 - static_cast<std::size_t>(from_right)] - '0';
  }
};

ExactDecimal ExpandExactly(double magnitude) {
  if (magnitude == 0.0) return {"0", 0};
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);
  uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  while ((mantissa & 1) == 0) mantissa >>= 1, ++exponent;
  BigNumber number(mantissa);
  if (exponent >= 0) {
    for (; exponent >= 30; exponent -= 30) number.MultiplyBy(1u << 30);
    number.MultiplyBy(1u << exponent);
    return {number.Digits(), 0};
  }
  // m / 2^k = m * 5^k / 10^k
  const int scale = -exponent;
  int fives = scale;
  for (; fives >= 13; fives -= 13) number.MultiplyBy(1220703125u);  // 5^13
  uint32_t rest = 1;
  while (fives-- > 0) rest *= 5;
  number.MultiplyBy(rest);
  return {number.Digits(), scale};
}

// The magnitude rounded half up to a whole multiple of 10^place, as the
// digit string of that multiple, and how far the dropped part lies from
// the half unit, in units of 10^place.
struct Rounded {
  std::string multiple;
  long double distance_from_tie;
};

Rounded RoundHalfUp(const ExactDecimal& exact, int place) {
  std::string multiple;
  for (int power = std::max(exact.LeadingPower(), place); power >= place; --power)
    multiple += static_cast<char>('0' + exact.DigitAt(power));
  long double dropped = 0, unit = 0.1L;
  for (int power = place - 1; power >= place - 30; --power, unit /= 10) dropped += exact.DigitAt(power) * unit;
  if (exact.DigitAt(place - 1) >= 5) {
    int i = static_cast<int>(multiple.size()) - 1;
    for (; i >= 0 && multiple[static_cast<std::size_t>(i)] == '9'; --i) multiple[static_cast<std::size_t>(i)] = '0';
    if (i < 0) multiple.insert(multiple.begin(), '1');
    else ++multiple[static_cast<std::size_t>(i)];
  }
  multiple.erase(0, std::min(multiple.find_first_not_of('0'), multiple.size() - 1));
  return {multiple, std::fabs(dropped - 0.5L)};
}

// ---- the reference texts -------------------------------------------------

constexpr double kCloseness = 1e-15;  // the digit procedure's guard

// Just below 1 the procedure writes an integer digit "0" that the rounding
// then turns into "1", so the digit budget starts at the units place there.
bool JustBelowOne(double magnitude) { return magnitude > 1.0 - kCloseness && magnitude < 1.0; }

struct Reference {
  std::string text;
  bool near_tie = false;
  bool just_below_power_of_ten = false;
};

// The procedure's guard also takes a fraction within 10^-15 below 0.1 as
// 0.1, so a value that close below a power of ten is scaled as if it were
// that power: its mantissa may come out as "1.0...0" without the carry's
// extra digit, or with 15 digits even as "0.99...9" (the guard window is
// wider than half a unit of the 15th digit). Only the layout is checked there.
bool JustBelowPowerOfTen(const ExactDecimal& exact) {
  const int leading = exact.LeadingPower();
  for (int power = leading; power > leading - 14; --power)
    if (exact.DigitAt(power) != 9) return false;
  return true;
}

// How close to a tie the double procedure may land on the wrong side: a few
// roundings of the scaled value, plus one per power of ten it was scaled by.
bool NearTie(const ExactDecimal& exact, int place, long double distance) {
  const int leading = exact.LeadingPower();
  const long double tolerance = (std::abs(leading) + 10) * 2.5e-16L * std::pow(10.0L, leading + 1 - place);
  return distance < tolerance;
}

Reference ScientificReference(double value, int significant) {
  const double magnitude = std::fabs(value);
  const std::string sign = std::signbit(value) ? "-" : " ";
  if (magnitude == 0.0) return {sign + "0." + std::string(static_cast<std::size_t>(significant - 1), '0') + "E+000"};
  const ExactDecimal exact = ExpandExactly(magnitude);
  const int leading = JustBelowOne(magnitude) ? 0 : exact.LeadingPower();
  const int place = leading - (significant - 1);
  const Rounded rounded = RoundHalfUp(exact, place);
  const int exponent = leading + static_cast<int>(rounded.multiple.size()) - significant;
  char exponent_text[16];
  std::snprintf(exponent_text, sizeof exponent_text, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return {sign + rounded.multiple.substr(0, 1) + "." + rounded.multiple.substr(1) + exponent_text,
          NearTie(exact, place, rounded.distance_from_tie), JustBelowPowerOfTen(exact)};
}

Reference FixedReference(double value, int32_t decimals) {
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e36) return ScientificReference(value, 15);
  const int places = std::min<int32_t>(decimals, 15);
  const int budget = magnitude >= 1e15 ? 14 : 15;
  const ExactDecimal exact = ExpandExactly(magnitude);
  int place = -places;
  if (magnitude > 1.0 - kCloseness) {
    const int integer_digits = magnitude < 1.0 ? 1 : exact.LeadingPower() + 1;
    place = integer_digits > budget ? integer_digits - budget : -std::min(places, budget - integer_digits);
  }
  const Rounded rounded = RoundHalfUp(exact, place);
  std::string digits = rounded.multiple;
  if (place >= 0) digits += std::string(static_cast<std::size_t>(place), '0');
  const std::size_t fraction_digits = place < 0 ? static_cast<std::size_t>(-place) : 0;
  if (digits.size() < fraction_digits + 1) digits.insert(0, fraction_digits + 1 - digits.size(), '0');
  std::string text = std::signbit(value) ? "-" : "";
  text += digits.substr(0, digits.size() - fraction_digits);
  if (places > 0) {
    std::string fraction = digits.substr(digits.size() - fraction_digits);
    fraction.resize(static_cast<std::size_t>(places), '0');
    text += "." + fraction;
  }
  return {text, magnitude != 0.0 && NearTie(exact, place, rounded.distance_from_tie)};
}

// ---- the layout ----------------------------------------------------------

// The width rule: blanks in front up to the width, nothing ever cut. `text`
// is what stands behind the blanks.
void CheckWidthRule(const std::string& field, const std::string& text, int32_t width, const char* what) {
  const std::size_t expected = std::max<std::size_t>(text.size(), width > 0 ? static_cast<std::size_t>(width) : 0);
  FUZZ_CHECK(field.size() == expected && field.ends_with(text) &&
                 field.find_first_not_of(' ') >= field.size() - text.size(),
             "%s: \"%s\" in width %d holds \"%s\"", what, field.c_str(), width, text.c_str());
}

// A field whose text never begins with a blank.
std::string Unpadded(const std::string& field, int32_t width, const char* what) {
  const std::string text = field.substr(std::min(field.find_first_not_of(' '), field.size()));
  CheckWidthRule(field, text, width, what);
  return text;
}

bool AllDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void CheckFixedLayout(const std::string& text, double value, int32_t decimals) {
  const int places = std::min<int32_t>(decimals, 15);
  std::string body = text;
  FUZZ_CHECK(std::signbit(value) == (!body.empty() && body[0] == '-'), "sign of %s", text.c_str());
  if (std::signbit(value)) body.erase(0, 1);
  const std::size_t point = body.find('.');
  const std::string integer = body.substr(0, point);
  FUZZ_CHECK(!integer.empty() && AllDigits(integer) && (integer == "0" || integer[0] != '0'),
             "integer part of \"%s\"", text.c_str());
  if (places == 0) {
    FUZZ_CHECK(point == std::string::npos, "\"%s\" has a point but no decimals were asked", text.c_str());
  } else {
    FUZZ_CHECK(point != std::string::npos && AllDigits(body.substr(point + 1)) &&
                   body.size() - point - 1 == static_cast<std::size_t>(places),
               "\"%s\" should have %d decimals", text.c_str(), places);
  }
  // No more than 15 significant digits (14 from 10^15 on): every later place is 0.
  const std::string digits = integer + (point == std::string::npos ? "" : body.substr(point + 1));
  const std::size_t first = digits.find_first_not_of('0');
  const std::size_t budget = std::fabs(value) >= 1e15 ? 14 : 15;
  if (first != std::string::npos && digits.size() - first > budget)
    FUZZ_CHECK(digits.find_first_not_of('0', first + budget) == std::string::npos,
               "\"%s\" has more than %zu significant digits", text.c_str(), budget);
}

void CheckScientificLayout(const std::string& text, double value, int significant, bool just_below_power_of_ten) {
  // sign place, digit, point, digits, "E", sign, three digits; a carry into
  // a new leading digit gives "1." and one zero more.
  const std::size_t length = static_cast<std::size_t>(significant) + 7;
  FUZZ_CHECK(text.size() == length || text.size() == length + 1, "\"%s\" for %d significant digits", text.c_str(),
             significant);
  const std::size_t e = text.size() - 5;
  FUZZ_CHECK(text[0] == (std::signbit(value) ? '-' : ' '), "sign place of \"%s\"", text.c_str());
  FUZZ_CHECK(text[2] == '.' && text[e] == 'E' && (text[e + 1] == '+' || text[e + 1] == '-'), "layout of \"%s\"",
             text.c_str());
  FUZZ_CHECK(AllDigits(text.substr(1, 1)) && AllDigits(text.substr(3, e - 3)) && AllDigits(text.substr(e + 2)),
             "digits of \"%s\"", text.c_str());
  if (text.size() == length + 1)
    FUZZ_CHECK(text.substr(1, e - 1) == "1." + std::string(static_cast<std::size_t>(significant), '0'),
               "\"%s\" is one digit long without a carry", text.c_str());
  if (value != 0.0 && !just_below_power_of_ten) FUZZ_CHECK(text[1] != '0', "\"%s\" has a leading zero", text.c_str());
}

int SignificantForWidth(int32_t width, double magnitude) {
  if (width < 9) return 2;
  if (width < 22) return width - 7;
  return magnitude >= 1e15 ? 14 : 15;
}

double MakeValue(FuzzedDataProvider& provider) {
  // Any bit pattern at all comes less often than the rest: half of them lie
  // beyond 2^53, where the procedure's exact integer digits take a while.
  switch (provider.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
      return provider.ConsumeFloatingPoint<double>();
    case 1:
    case 4:
    case 5: {  // a short decimal, as report values mostly are
      const int64_t mantissa = provider.ConsumeIntegralInRange<int64_t>(-99999999999, 99999999999);
      return static_cast<double>(mantissa) / std::pow(10.0, provider.ConsumeIntegralInRange<int>(0, 22));
    }
    case 2:
    case 6: {  // an exact binary fraction: the exact ties live here
      const int32_t numerator = provider.ConsumeIntegral<int32_t>();
      return std::ldexp(static_cast<double>(numerator), -provider.ConsumeIntegralInRange<int>(0, 60));
    }
    default: {  // a few steps from a power of ten, where digits carry
      double value = std::pow(10.0, provider.ConsumeIntegralInRange<int>(-330, 310));
      const int steps = provider.ConsumeIntegralInRange<int>(-4, 4);
      for (int i = 0; i < std::abs(steps); ++i) value = std::nextafter(value, steps < 0 ? 0.0 : HUGE_VAL);
      return provider.ConsumeBool() ? -value : value;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  // Widths beyond a few thousand only make longer runs of blanks; the
  // programs' own widths are below 30.
  const int32_t width = provider.ConsumeIntegralInRange<int32_t>(-40, 4000);
  const int32_t decimals = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<int32_t>(-3, 20)
                                                  : provider.ConsumeIntegral<int32_t>();
  const double value = MakeValue(provider);

  const std::string field = FormatReal(value, width, decimals);
  if (std::isnan(value)) {
    FUZZ_CHECK(Unpadded(field, width, "NaN") == "Nan", "NaN gave \"%s\"", field.c_str());
  } else if (std::isinf(value)) {
    FUZZ_CHECK(Unpadded(field, width, "infinity") == (value > 0 ? "+Inf" : "-Inf"), "infinity gave \"%s\"",
               field.c_str());
  } else if (decimals < 0 || std::fabs(value) >= 1e36) {
    const int significant = decimals < 0 ? SignificantForWidth(width, std::fabs(value)) : 15;
    // The text brings its own sign place, a blank for a positive value, so
    // it is found from its point: sign place and one digit stand before it.
    const std::size_t point = field.rfind('.');
    FUZZ_CHECK(point != std::string::npos && point >= 2, "no mantissa in \"%s\"", field.c_str());
    const std::string text = field.substr(point - 2);
    CheckWidthRule(field, text, width, "scientific");
    const Reference reference = ScientificReference(value, significant);
    CheckScientificLayout(text, value, significant, reference.just_below_power_of_ten);
    if (!reference.near_tie && !reference.just_below_power_of_ten)
      FUZZ_CHECK(text == reference.text, "%.17g width %d decimals %d: \"%s\", reference \"%s\"", value, width,
                 decimals, field.c_str(), reference.text.c_str());
  } else {
    const std::string text = Unpadded(field, width, "fixed");
    CheckFixedLayout(text, value, decimals);
    const Reference reference = FixedReference(value, decimals);
    if (!reference.near_tie)
      FUZZ_CHECK(text == reference.text, "%.17g width %d decimals %d: \"%s\", reference \"%s\"", value, width,
                 decimals, text.c_str(), reference.text.c_str());
  }

  // Integers and texts: the plain digits, and the string unchanged.
  const int32_t integer = provider.ConsumeIntegral<int32_t>();
  const std::string integer_text = Unpadded(FormatInteger(integer, width), width, "integer");
  FUZZ_CHECK(integer_text == std::to_string(integer), "integer %d gave \"%s\"", integer, integer_text.c_str());
  const std::string word = provider.ConsumeRandomLengthString(300);
  CheckWidthRule(FormatText(word, width), word, width, "text");
  return 0;
}

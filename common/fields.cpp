#include "common/fields.h"

#include <algorithm>
#include <cmath>
#include <string>

// Reals are turned into digits by one fixed procedure in double arithmetic,
// not by the library's formatters: the reports must reproduce, digit for
// digit, how this procedure settles exact ties (0.125 -> 0.13 but
// 0.375 -> 0.37 with 2 decimals), which correctly rounding formatters do not.

namespace {

// No more significant digits than a double reliably carries.
constexpr int kMaxSignificantDigits = 15;
constexpr int kMaxDecimals = 15;

// From 10^15 on, the 15th digit is no longer trustworthy, so one fewer.
constexpr double kFewerDigitsFrom = 1e15;

// From 10^36 on, a fixed-form text would be mostly meaningless zeros.
constexpr double kScientificFrom = 1e36;

// The scientific field: sign, digit, point, n - 1 digits, "E", sign and
// three exponent digits make n + 7 characters.
constexpr int kScientificOverhead = 7;
constexpr int kScientificMinWidth = 9;
constexpr int kScientificDefaultWidth = 22;
constexpr int kExponentDigits = 3;

// A value this close below a digit boundary is treated as lying on it, so
// that the inexact results of double arithmetic (0.99999999999999989 for
// 1.0) do not lose a digit.
constexpr double kCloseness = 1e-15;

std::string PadToWidth(std::string text, int32_t width) {
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
  }
  return text;
}

// Digits of a rounded magnitude. The first digit stands for
// 10^first_power, each following one for the next lower power.
struct RoundedDigits {
  std::string digits;
  int first_power = 0;
};

// Adding one to the last digit may run through nines up to a new leading
// "1", which moves the first digit one power of ten up.
void AddOneToLastDigit(RoundedDigits& rounded) {
  for (auto digit = rounded.digits.rbegin(); digit != rounded.digits.rend(); ++digit) {
    if (*digit != '9') {
      ++*digit;
      return;
    }
    *digit = '0';
  }
  rounded.digits.insert(rounded.digits.begin(), '1');
  rounded.first_power += 1;
}

// Doubling a decimal digit string keeps it exact at any length.
void DoubleDecimal(std::string& digits) {
  int carry = 0;
  for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit) {
    const int twice = (*digit - '0') * 2 + carry;
    *digit = static_cast<char>('0' + twice % 10);
    carry = twice / 10;
  }
  if (carry > 0) digits.insert(digits.begin(), '1');
}

// The exact decimal digits of a whole, non-negative double. Above 2^53 a
// double is its 53-bit mantissa times a power of two, so the digits come
// from the mantissa's digits doubled that many times; nothing is rounded.
std::string WholeNumberDigits(double whole) {
  int binary_exponent = 0;
  const double mantissa_fraction = std::frexp(whole, &binary_exponent);
  constexpr int kMantissaBits = 53;
  unsigned long long mantissa = 0;
  int doublings = 0;
  if (binary_exponent <= kMantissaBits) {
    mantissa = static_cast<unsigned long long>(whole);
  } else {
    mantissa = static_cast<unsigned long long>(std::ldexp(mantissa_fraction, kMantissaBits));
    doublings = binary_exponent - kMantissaBits;
  }

  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + mantissa % 10));
    mantissa /= 10;
  } while (mantissa > 0);
  for (int i = 0; i < doublings; ++i) DoubleDecimal(digits);
  return digits;
}

// Which of the two forms a digit run belongs to decides how the fraction's
// leading zeros count: in the fixed form each one is one of the decimals,
// in the scientific form it only lowers the exponent.
enum class Form { kFixed, kScientific };

// The digit procedure shared by both forms. `magnitude` is finite and not
// negative; `digits_to_produce` is the budget of significant digits; in the
// fixed form `decimals` further limits the digits after the point.
RoundedDigits RunDigitProcedure(double magnitude, int digits_to_produce, Form form, int decimals) {
  RoundedDigits rounded;
  int p = digits_to_produce;
  double r = 0.0;
  bool integer_digit_written = false;

  // Integer digits. A magnitude just below 1 counts here too: its integer
  // part "0" becomes "1" when the fraction is rounded below.
  if (magnitude > 1.0 - kCloseness) {
    const double whole_part = std::trunc(magnitude);
    const std::string whole_digits = WholeNumberDigits(whole_part);
    const int whole_count = static_cast<int>(whole_digits.size());
    const int written = std::min(p, whole_count);
    rounded.digits = whole_digits.substr(0, static_cast<size_t>(written));
    rounded.first_power = whole_count - 1;
    p -= written;
    integer_digit_written = true;

    if (written < whole_count) {
      // The budget ran out inside the integer part: the first digit left
      // over rounds, and the fraction is too far down to matter.
      if (whole_digits[static_cast<size_t>(written)] >= '5') AddOneToLastDigit(rounded);
      return rounded;
    }
    r = magnitude - whole_part;
  } else {
    r = magnitude;
    // Without integer digits the first fraction digit stands for 10^-1.
    rounded.first_power = -1;
  }

  if (form == Form::kFixed) p = std::min(p, decimals);

  // Leading zeros of the fraction: scale r up into [0.1, 1).
  if (!integer_digit_written && r != 0.0) {
    while (r < 0.1 - kCloseness) {
      r = r * 10.0;
      rounded.first_power -= 1;
      if (form == Form::kFixed) p -= 1;
    }
  }

  // Round by adding half a unit of the last digit to be produced, before
  // the digits are taken; a negative p means the value lies entirely
  // below the last decimal and leaves nothing to round.
  if (p >= 0) {
    double ten_to_p = 1.0;
    for (int i = 0; i < p; ++i) ten_to_p = ten_to_p * 10.0;
    const double half_unit = 0.5 / ten_to_p;
    if (r >= half_unit) {
      r = r + half_unit;
      if (std::trunc(r) == 1.0) {
        AddOneToLastDigit(rounded);
        r = r - std::trunc(r);
      }
    }
  }

  // The fraction digits, one multiplication by ten each. This is where an
  // exact tie can fall short: 0.375 + 0.005 times ten is 3.7999999999999998.
  for (int i = 0; i < p; ++i) {
    if (r > 1.0 - kCloseness) {
      r = (r - std::trunc(r)) * 10.0;
    } else {
      r = r * 10.0;
    }
    rounded.digits.push_back(static_cast<char>('0' + static_cast<int>(std::trunc(r))));
  }
  return rounded;
}

std::string ExponentText(int exponent) {
  std::string text(1, exponent < 0 ? '-' : '+');
  int remaining = std::abs(exponent);
  std::string digits;
  for (int i = 0; i < kExponentDigits || remaining > 0; ++i) {
    digits.insert(digits.begin(), static_cast<char>('0' + remaining % 10));
    remaining /= 10;
  }
  return text + digits;
}

// Sign place (a blank when the sign bit is clear), one digit, the point,
// the other digits, and the exponent. A rounding carry into a new leading
// digit leaves one digit more than asked for.
std::string ScientificText(double value, int significant_digits) {
  const double magnitude = std::fabs(value);
  const RoundedDigits rounded =
      RunDigitProcedure(magnitude, significant_digits, Form::kScientific, 0);
  const int exponent = magnitude == 0.0 ? 0 : rounded.first_power;

  std::string text(1, std::signbit(value) ? '-' : ' ');
  text += rounded.digits.front();
  text += '.';
  text += rounded.digits.substr(1);
  text += 'E';
  text += ExponentText(exponent);
  return text;
}

int ScientificDigitsForWidth(int32_t width, double magnitude) {
  if (width < kScientificMinWidth) return kScientificMinWidth - kScientificOverhead;
  if (width < kScientificDefaultWidth) return width - kScientificOverhead;
  return magnitude >= kFewerDigitsFrom ? kMaxSignificantDigits - 1 : kMaxSignificantDigits;
}

// Minus for a set sign bit, the integer digits (at least "0"), and the
// decimals after a point. Positions past the significant digits the
// procedure produced print as "0".
std::string FixedText(double value, int32_t decimals) {
  const double magnitude = std::fabs(value);
  if (magnitude >= kScientificFrom) return ScientificText(value, kMaxSignificantDigits);

  const int places = std::min<int32_t>(decimals, kMaxDecimals);
  const int budget =
      magnitude >= kFewerDigitsFrom ? kMaxSignificantDigits - 1 : kMaxSignificantDigits;
  const RoundedDigits rounded = RunDigitProcedure(magnitude, budget, Form::kFixed, places);

  auto digit_at = [&rounded](int power) {
    const int index = rounded.first_power - power;
    if (index < 0 || index >= static_cast<int>(rounded.digits.size())) return '0';
    return rounded.digits[static_cast<size_t>(index)];
  };

  std::string text = std::signbit(value) ? "-" : "";
  for (int power = std::max(rounded.first_power, 0); power >= 0; --power) text += digit_at(power);
  if (places > 0) {
    text += '.';
    for (int power = -1; power >= -places; --power) text += digit_at(power);
  }
  return text;
}

}  // namespace

std::string FormatReal(double value, int32_t width, int32_t decimals) {
  if (std::isnan(value)) return PadToWidth("Nan", width);
  if (std::isinf(value)) return PadToWidth(value > 0 ? "+Inf" : "-Inf", width);

  if (decimals >= 0) return PadToWidth(FixedText(value, decimals), width);
  const int significant_digits = ScientificDigitsForWidth(width, std::fabs(value));
  return PadToWidth(ScientificText(value, significant_digits), width);
}

std::string FormatInteger(int32_t value, int32_t width) {
  return PadToWidth(std::to_string(value), width);
}

std::string FormatText(std::string_view text, int32_t width) {
  return PadToWidth(std::string(text), width);
}

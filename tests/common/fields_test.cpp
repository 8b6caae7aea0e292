#include "common/fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int32_t kScientific = -1;

struct RealCase {
  double value;
  int32_t width;
  int32_t decimals;
  std::string expected;
};

void ExpectRealTexts(const std::vector<RealCase>& cases) {
  for (const RealCase& c : cases) {
    std::ostringstream request;
    request << std::setprecision(17) << c.value << " width " << c.width << " decimals "
            << c.decimals;
    EXPECT_EQ(FormatReal(c.value, c.width, c.decimals), c.expected) << request.str();
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Every real field the reports write, with an ordinary value.
TEST(FormatRealTest, ReportFields) {
  ExpectRealTexts({
      {0.0523, 11, 5, "    0.05230"},
      {0.0523, 10, 5, "   0.05230"},
      {12.34567, 10, 4, "   12.3457"},
      {0.0432101, 12, 7, "   0.0432101"},
      {1.234567E-7, 12, kScientific, " 1.2346E-007"},
      {1234.5678, 13, 3, "     1234.568"},
      {0.123456, 12, 3, "       0.123"},
      {-0.0512345, 18, 5, "          -0.05123"},
      {0.03417, 6, 4, "0.0342"},
  });
}

TEST(FormatRealTest, FixedFormRoundsToTheGivenDecimals) {
  ExpectRealTexts({
      {0.05, 12, 7, "   0.0500000"},
      {1.0, 12, 7, "   1.0000000"},
      {0.00001, 12, 7, "   0.0000100"},
      {6E-8, 12, 7, "   0.0000001"},
      {1E-9, 12, 7, "   0.0000000"},
      {0.05, 0, 0, "0"},
      {0.3, 0, 0, "0"},
      {0.7, 0, 0, "1"},
      {2.0 / 3.0, 0, 5, "0.66667"},
      // Just below a tie (the double of 1.005 is 1.00499999999999989...).
      {1.005, 0, 2, "1.00"},
      {42.0, 0, 0, "42"},
      {-3.14159, 0, 3, "-3.142"},
      // More than 15 decimals asked for: 15 given.
      {0.1, 0, 20, "0.100000000000000"},
      {1.0 / 3.0, 0, 15, "0.333333333333333"},
  });
}

// Exact halves: the half unit is added and the digits are taken by repeated
// multiplication by ten in double arithmetic, so some ties go up and some
// come out below.
TEST(FormatRealTest, ExactTiesFollowDoubleArithmetic) {
  ExpectRealTexts({
      {0.125, 0, 2, "0.13"},
      {0.375, 0, 2, "0.37"},
      {-0.125, 0, 2, "-0.13"},
      {1.0 / 64.0, 0, 5, "0.01562"},
      {3.0 / 64.0, 0, 5, "0.04687"},
      {0.5, 0, 0, "1"},
      {2.5, 0, 0, "3"},
  });
}

// Rounding that runs through nines into a new leading digit.
TEST(FormatRealTest, RoundingCarriesIntoANewDigit) {
  ExpectRealTexts({
      {9.99999, 10, 4, "   10.0000"},
      {0.99999999, 12, 7, "   1.0000000"},
      {999.9996, 0, 3, "1000.000"},
      {-9.96, 0, 1, "-10.0"},
      {999999999999999.9, 0, 1, "1000000000000000.0"},
      // The scientific mantissa gains a digit and the exponent goes up.
      {9.99996E-6, 12, kScientific, " 1.00000E-005"},
      {99999.7, 12, kScientific, " 1.00000E+005"},
      {0.99999, 0, kScientific, " 1.00E+000"},
      {-9.96, 0, kScientific, "-1.00E+001"},
  });
}

TEST(FormatRealTest, NotANumberAndInfinitiesTakeNoDigits) {
  ExpectRealTexts({
      {kNaN, 12, 7, "         Nan"},
      {kNaN, 12, kScientific, "         Nan"},
      {-kNaN, 12, 4, "         Nan"},
      {kNaN, 0, 4, "Nan"},
      {kNaN, 2, 4, "Nan"},
      {kInf, 12, 7, "        +Inf"},
      {-kInf, 12, 7, "        -Inf"},
      {kInf, 12, kScientific, "        +Inf"},
      {-kInf, 0, kScientific, "-Inf"},
  });
}

// The minus sign follows the sign bit, not the rounded digits.
TEST(FormatRealTest, SignBitGivesTheMinusOfZero) {
  ExpectRealTexts({
      {-0.0, 6, 4, "-0.0000"},
      {-0.00004, 6, 4, "-0.0000"},
      {-1E-9, 12, 7, "  -0.0000000"},
      {-0.0, 0, 0, "-0"},
      {0.0, 0, 0, "0"},
      {0.0, 6, 4, "0.0000"},
      {0.0, 12, kScientific, " 0.0000E+000"},
      {-0.0, 12, kScientific, "-0.0000E+000"},
  });
}

// Nothing is ever cut; past 15 significant digits the positions are zeros,
// and from 10^36 on even a fixed-form request comes out scientific.
TEST(FormatRealTest, WideValuesAreNeverCut) {
  ExpectRealTexts({
      {12.3456, 6, 4, "12.3456"},
      {-12.3456, 0, 4, "-12.3456"},
      {123456789012345.67, 0, 2, "123456789012346.00"},
      {1234567890.123456789, 0, 9, "1234567890.123460000"},
      // From 10^15 on, 14 significant digits.
      {123456789012345678.0, 0, 2, "123456789012350000.00"},
      {1E15, 0, 1, "1000000000000000.0"},
      {9.99999999999999E35, 0, 0, "1000000000000000000000000000000000000"},
      {1E36, 12, 3, " 1.00000000000000E+036"},
      {-1.5E40, 0, 2, "-1.50000000000000E+040"},
      {1.7976931348623157E308, 22, kScientific, "  1.7976931348623E+308"},
  });
}

// Widths 0 to 8 give the nine-character text with 2 significant digits.
TEST(FormatRealTest, ScientificNarrowWidthsGiveNineCharacters) {
  ExpectRealTexts({
      {1.2345678901234567, -3, kScientific, " 1.2E+000"},
      {1.2345678901234567, 0, kScientific, " 1.2E+000"},
      {1.2345678901234567, 1, kScientific, " 1.2E+000"},
      {1.2345678901234567, 8, kScientific, " 1.2E+000"},
      {0.05, 0, kScientific, " 5.0E-002"},
      {-0.05, 4, kScientific, "-5.0E-002"},
  });
}

// Widths 9 to 21: the text fills the width with width - 7 significant digits.
TEST(FormatRealTest, ScientificMiddleWidthsFillTheField) {
  ExpectRealTexts({
      {1.2345678901234567, 9, kScientific, " 1.2E+000"},
      {1.2345678901234567, 10, kScientific, " 1.23E+000"},
      {1.2345678901234567, 11, kScientific, " 1.235E+000"},
      {1.2345678901234567, 12, kScientific, " 1.2346E+000"},
      {1.2345678901234567, 15, kScientific, " 1.2345679E+000"},
      {1.2345678901234567, 20, kScientific, " 1.234567890123E+000"},
      {1.2345678901234567, 21, kScientific, " 1.2345678901235E+000"},
      {-123.456, 12, kScientific, "-1.2346E+002"},
  });
}

// Width 22 and more: 15 significant digits (14 from 10^15 on); the width
// rule puts blanks in front of a wider field.
TEST(FormatRealTest, ScientificWideWidthsCapTheDigits) {
  ExpectRealTexts({
      {1.2345678901234567, 22, kScientific, " 1.23456789012346E+000"},
      {1.2345678901234567, 25, kScientific, "    1.23456789012346E+000"},
      {2.0 / 3.0, 22, kScientific, " 6.66666666666667E-001"},
      {1234567890123456789.0, 22, kScientific, "  1.2345678901235E+018"},
      {1E22, 22, kScientific, "  1.0000000000000E+022"},
      {-1E14, 22, kScientific, "-1.00000000000000E+014"},
  });
}

TEST(FormatRealTest, ScientificExponentHasThreeDigits) {
  ExpectRealTexts({
      {9.99994E-6, 12, kScientific, " 9.9999E-006"},
      {1.0, 12, kScientific, " 1.0000E+000"},
      {1E-100, 12, kScientific, " 1.0000E-100"},
      {-2.5E-7, 12, kScientific, "-2.5000E-007"},
      {12345.0, 12, kScientific, " 1.2345E+004"},
      {5E-324, 12, kScientific, " 4.9407E-324"},
      {2.2250738585072014E-308, 12, kScientific, " 2.2251E-308"},
  });
}

TEST(FormatIntegerTest, RightAlignsWholeNumbers) {
  struct IntegerCase {
    int32_t value;
    int32_t width;
    std::string expected;
  };
  const std::vector<IntegerCase> cases = {
      // The integer fields of the reports.
      {123456, 8, "  123456"},
      {123456, 10, "    123456"},
      {42, 5, "   42"},
      {7, 6, "     7"},
      {12, 8, "      12"},
      {5, 2, " 5"},
      {25, 3, " 25"},
      {1000, 4, "1000"},
      // Sign, zero, the extremes, and fields too narrow or without width.
      {-7, 5, "   -7"},
      {0, 3, "  0"},
      {0, 0, "0"},
      {1234567, 5, "1234567"},
      {-42, -4, "-42"},
      {std::numeric_limits<int32_t>::min(), 0, "-2147483648"},
      {std::numeric_limits<int32_t>::max(), 12, "  2147483647"},
  };
  for (const IntegerCase& c : cases) {
    EXPECT_EQ(FormatInteger(c.value, c.width), c.expected)
        << c.value << " width " << c.width;
  }
}

TEST(FormatTextTest, RightAlignsAndNeverCuts) {
  struct TextCase {
    std::string text;
    int32_t width;
    std::string expected;
  };
  const std::vector<TextCase> cases = {
      {"A", 2, " A"},
      {"A", 6, "     A"},
      {"A", 1, "A"},
      {"A", 0, "A"},
      {"-", 3, "  -"},
      {"sp. 1", 3, "sp. 1"},
      {"sp. 2", -5, "sp. 2"},
      {"", 2, "  "},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(FormatText(c.text, c.width), c.expected)
        << '"' << c.text << "\" width " << c.width;
  }
}

}  // namespace

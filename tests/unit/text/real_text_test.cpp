/*
 * Checks the reading of real numbers with a given decimal separator and the two ways of writing
 * them. ParseRealText returns a value for a complete number and nothing for any other text.
 * FormatFixed6 writes six decimals, while FormatGeneral15 writes up to 15 significant digits and
 * changes to an exponent for very large or small values. The closing test joins both directions:
 * the general text must parse again and then format to the same text.
 */
#include "text/real_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace veldrix {
namespace {

// Each character is cut to one byte, which is enough for the ASCII texts used in the messages
// here.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

struct ParseCase {
  std::u16string text;
  char16_t separator;
  std::optional<double> value;
};

// Blanks are allowed at both ends but not inside. Before the exponent there must be a digit or at
// least the separator, so "." reads as 0 while E5 is refused. A result too large for a double is
// refused, but one too small becomes 0. A zero mantissa stays 0 however large the exponent, so the
// exponent cannot be judged alone.
TEST(RealText, ParsesTheScaleGrammar) {
  const ParseCase cases[] = {
      {u"1.25", u'.', 1.25},
      {u"1", u'.', 1.0},
      {u"  1.25  ", u'.', 1.25},
      {u"+1.5", u'.', 1.5},
      {u"-0.5", u'.', -0.5},
      {u".5", u'.', 0.5},
      {u"5.", u'.', 5.0},
      {u".", u'.', 0.0},
      {u"1E3", u'.', 1000.0},
      {u"1e3", u'.', 1000.0},
      {u"1.5E-7", u'.', 1.5e-7},
      {u"2E+2", u'.', 200.0},
      {u"1E", u'.', 1.0},      // an exponent may have no digits
      {u"1E-", u'.', 1.0},
      {u"1,25", u',', 1.25},   // the regional separator
      {u"0.8", u'.', 0.8},
      {u"1.234567891", u'.', 1.234567891},
      {u"007", u'.', 7.0},
      {u"0.000", u'.', 0.0},
      {u"1E400", u'.', std::nullopt},  // beyond every double
      {u"1E-400", u'.', 0.0},
      {u"1.7976931348623157E308", u'.', 1.7976931348623157e308},
      {u"4.9406564584124654E-324", u'.', 4.9406564584124654e-324},
      {u"0.1E99999999999999999999", u'.', std::nullopt},
      {u"0.0E99999999999999999999", u'.', 0.0},
      // Refused.
      {u"", u'.', std::nullopt},
      {u"   ", u'.', std::nullopt},
      {u"+", u'.', std::nullopt},
      {u"-", u'.', std::nullopt},
      {u"E5", u'.', std::nullopt},
      {u"1,25", u'.', std::nullopt},  // another separator than the regional one
      {u"1.25", u',', std::nullopt},
      {u"1.2.3", u'.', std::nullopt},
      {u"1 .5", u'.', std::nullopt},
      {u"1.5x", u'.', std::nullopt},
      {u"1E5E5", u'.', std::nullopt},
      {u"1E 5", u'.', std::nullopt},
      {u"--1", u'.', std::nullopt},
      {u"0x10", u'.', std::nullopt},
      {u"inf", u'.', std::nullopt},
      {u"nan", u'.', std::nullopt},
      {u"1.5 2", u'.', std::nullopt},
  };
  for (const ParseCase& c : cases) {
    const std::optional<double> got = ParseRealText(c.text, c.separator);
    // The comparison is exact, with no tolerance: the parser must give the same double as the
    // compiler does for the literal.
    EXPECT_EQ(got, c.value) << Narrow(c.text) << " sep " << static_cast<char>(c.separator);
  }
}

TEST(RealText, NearestDoubleForLongDigitStrings) {
  // 0.1 written with many digits still gives the double nearest to the decimal value.
  EXPECT_EQ(ParseRealText(u"0.1000000000000000055511151231257827", u'.'), 0.1);
  // No double equals 10 to the power of 23, so this passes only if the parser rounds the whole
  // digit string to the nearest one.
  EXPECT_EQ(ParseRealText(u"100000000000000000000000", u'.'), 1e23);
  EXPECT_EQ(ParseRealText(u"0.3", u'.'), 0.3);
  const auto negZero = ParseRealText(u"-0", u'.');
  ASSERT_TRUE(negZero.has_value());
  // Minus zero compares equal to 0.0, so the sign of the result is left open.
  EXPECT_EQ(*negZero, 0.0);
}

// The last decimal is rounded, so 0.0000009 shows as 0.000001 and 0.0000004 as zero. Large values
// are written out in full without an exponent or digit grouping, as 1e20 shows.
TEST(RealText, Fixed6) {
  struct Case {
    double value;
    char16_t separator;
    std::u16string text;
  };
  const Case cases[] = {
      {1.0, u'.', u"1.000000"},      {1.0, u',', u"1,000000"},     {1.234567891, u'.', u"1.234568"},
      {1.25, u'.', u"1.250000"},     {-0.5, u'.', u"-0.500000"},   {0.0, u'.', u"0.000000"},
      {1e20, u'.', u"100000000000000000000.000000"},              {0.0000009, u'.', u"0.000001"},
      {0.0000004, u'.', u"0.000000"}, {2.5, u'.', u"2.500000"},
      {0.0000005, u'.', u"0.000000"},  // the double lies just below 5E-7, {123456.5, u',', u"123456,500000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFixed6(c.value, c.separator), c.text) << c.value;
}

TEST(RealText, Fixed6OfTheStoredValueReadsBackToIt) {
  // Second apply without editing: 1.234567891 shows as 1.234568 and then becomes 1.234568.
  const double first = ParseRealText(u"1.234567891", u'.').value();
  const std::u16string shown = FormatFixed6(first, u'.');
  EXPECT_EQ(shown, u"1.234568");
  EXPECT_EQ(ParseRealText(shown, u'.'), 1.234568);
}

TEST(RealText, General15) {
  struct Case {
    double value;
    char16_t separator;
    std::u16string text;
  };
  const Case cases[] = {
      {1.0, u'.', u"1"},
      {1.25, u'.', u"1.25"},
      {1.25, u',', u"1,25"},
      {0.8, u'.', u"0.8"},
      {0.0, u'.', u"0"},
      {-0.0, u'.', u"0"},
      {-2.5, u'.', u"-2.5"},
      {100.0, u'.', u"100"},
      {0.1 + 0.2, u'.', u"0.3"},  // 15 significant digits
      {1.0 / 3.0, u'.', u"0.333333333333333"},
      {2.0 / 3.0, u'.', u"0.666666666666667"},
      {123456789012345.0, u'.', u"123456789012345"},
      {1e15, u'.', u"1E15"},
      {1e20, u'.', u"1E20"},
      {1.5e20, u'.', u"1.5E20"},
      {0.00001, u'.', u"0.00001"},
      {0.000012, u'.', u"0.000012"},
      {1e-7, u'.', u"1E-7"},
      {-1.5e-7, u',', u"-1,5E-7"},
      {9.9999999999999999e14, u'.', u"1E15"},
      {1.7976931348623157e308, u'.', u"1.79769313486231E308"},  // rounding up would overflow
      {5e-324, u'.', u"4.94065645841247E-324"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatGeneral15(c.value, c.separator), c.text) << c.value;
}

TEST(RealText, EveryGeneral15TextReadsBack) {
  const double values[] = {1.0, 1.25, 0.8, -3.75, 1e-7, 1.5e20, 1e15, 0.00001, 123456789012345.0,
                           1.0 / 3.0, 1.7976931348623157e308, 5e-324, 2.2250738585072014e-308, 0.5e-5};
  for (const char16_t separator : {u'.', u','}) {
    for (const double v : values) {
      const std::u16string text = FormatGeneral15(v, separator);
      const std::optional<double> back = ParseRealText(text, separator);
      // An empty result ends the test here, before it is dereferenced below.
      ASSERT_TRUE(back.has_value()) << Narrow(text);
      // Equal to 15 significant digits.
      EXPECT_NEAR(*back, v, std::fabs(v) * 1e-14) << Narrow(text);
      // The first reading may differ slightly from v, but the text must not change again, so
      // repeated loading and saving does not drift.
      EXPECT_EQ(FormatGeneral15(*back, separator), text);
    }
  }
}

}  // namespace
}  // namespace veldrix

/*
 * Checks the rule that turns text into a 32-bit integer, the plain decimal output that goes with
 * it, and the conversion between bytes and UTF-16 by equal code value. IntFromText reads the whole
 * text or returns the default its caller passes, with no separate sign of failure. The accepted
 * and refused texts run through one parameterised test, and a further test feeds the output of
 * IntToText back in.
 */
#include "text/encoding.h"
#include "text/int_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace veldrix {
namespace {

struct IntCase {
  const char16_t* text;
  std::int32_t expected;  // with the default -77
};

class IntTextRule : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntTextRule, ReadsOrFallsBack) {
  const IntCase& c = GetParam();
  EXPECT_EQ(IntFromText(c.text, -77), c.expected) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

// None of the accepted cases expects -77, so a fallback cannot be mistaken for a number that was
// read.
constexpr std::int32_t kDef = -77;

// Leading blanks, one sign and leading zeros are allowed. Zeros do not count towards the size, so
// 24 digits ending in 123 are still 123.
INSTANTIATE_TEST_SUITE_P(
    Decimal, IntTextRule,
    ::testing::Values(IntCase{u"0", 0}, IntCase{u"000", 0}, IntCase{u"0115", 115}, IntCase{u" 12", 12},
                      IntCase{u"     475", 475}, IntCase{u"+5", 5}, IntCase{u"-8", -8}, IntCase{u"  -8", -8},
                      IntCase{u"2147483647", 2147483647}, IntCase{u"-2147483648", INT32_MIN},
                      IntCase{u"000000000000000000000123", 123}, IntCase{u"-0", 0}));

// The digits fill a 32-bit pattern that is then taken as signed, so $FFFFFFFF is -1. A minus sign
// is applied after that, which makes -$FFFFFFFF equal to 1.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, IntTextRule,
    ::testing::Values(IntCase{u"$1F4", 500}, IntCase{u"0x1F4", 500}, IntCase{u"0X1f4", 500}, IntCase{u"x1F4", 500},
                      IntCase{u"X1f4", 500}, IntCase{u"$ff", 255}, IntCase{u"$FFFFFFFF", -1},
                      IntCase{u"$80000000", INT32_MIN}, IntCase{u"$7FFFFFFF", 2147483647},
                      IntCase{u"$000000000001", 1}, IntCase{u"-$10", -16}, IntCase{u"+0x10", 16},
                      IntCase{u"-$FFFFFFFF", 1}, IntCase{u" $A", 10}));

// Blanks may lead but not trail, and a tab, a no-break space or a full-width digit is not accepted
// at all. 2147483648 is one above the range, and $100000000 needs a 33rd bit.
INSTANTIATE_TEST_SUITE_P(
    Refused, IntTextRule,
    ::testing::Values(IntCase{u"", kDef}, IntCase{u" ", kDef}, IntCase{u"+", kDef}, IntCase{u"-", kDef},
                      IntCase{u"$", kDef}, IntCase{u"0x", kDef}, IntCase{u"-$", kDef}, IntCase{u"12 ", kDef},
                      IntCase{u"\t12", kDef}, IntCase{u"12a", kDef}, IntCase{u"abc", kDef}, IntCase{u"+-1", kDef},
                      IntCase{u"--1", kDef}, IntCase{u"- 1", kDef}, IntCase{u"2147483648", kDef},
                      IntCase{u"-2147483649", kDef}, IntCase{u"99999999999999999999", kDef},
                      IntCase{u"$100000000", kDef}, IntCase{u"$1G", kDef}, IntCase{u"1.5", kDef},
                      IntCase{u"500 px", kDef}, IntCase{u"R010", kDef}, IntCase{u"$$1", kDef},
                      IntCase{u"0x0x1", kDef}, IntCase{u"\u00A012", kDef}, IntCase{u"\uFF11", kDef}));

TEST(IntTextRuleDefault, EachCallerNamesItsDefault) {
  EXPECT_EQ(IntFromText(u"abc", 475), 475);
  EXPECT_EQ(IntFromText(u"abc", 0), 0);
  EXPECT_EQ(IntFromText(u"7", 475), 7);
}

TEST(IntToText, PlainDecimal) {
  EXPECT_EQ(IntToText(0), u"0");
  EXPECT_EQ(IntToText(475), u"475");
  EXPECT_EQ(IntToText(-8), u"-8");
  EXPECT_EQ(IntToText(INT32_MIN), u"-2147483648");
  EXPECT_EQ(IntToText(INT64_MIN), u"-9223372036854775808");
  EXPECT_EQ(IntToText(INT64_MAX), u"9223372036854775807");
}

// 12345 is not among the values, so a refused text would show up as a mismatch.
TEST(IntToText, ReadsBackThroughTheRule) {
  for (std::int32_t v : {0, 1, -1, 475, -8, 2147483647, INT32_MIN}) {
    EXPECT_EQ(IntFromText(IntToText(v), 12345), v);
  }
}

TEST(Latin1Texts, BytesMapToCodePointsOfTheSameValue) {
  // The length is given because the second byte is zero, which would otherwise end the text after
  // the A.
  const std::string bytes("A\0\r\n\x7F\x80\xFF", 7);
  const std::u16string text = Latin1ToU16(bytes);
  ASSERT_EQ(text.size(), 7u);
  EXPECT_EQ(text[1], u'\0');
  EXPECT_EQ(text[5], u'\x80');
  EXPECT_EQ(text[6], u'\xFF');
  EXPECT_EQ(U16ToLatin1(text), bytes);
  // U+65E5 lies above FF and has no single byte, so it becomes a question mark.
  EXPECT_EQ(U16ToLatin1(u"R\u65E5"), "R?");
}

}  // namespace
}  // namespace veldrix

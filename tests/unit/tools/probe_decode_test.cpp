// The probe's reading of READ replies and of the device window.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "read_reply.h"

namespace {

// Asks the decoder about each of the 32 indices and names the lit ones through DeviceAtIndex with
// the reply's own head, so a test checks bits and naming together. Being a set, it would merge two
// indices that got the same name.
std::set<std::string> OnDevices(const probe::ReadReply& r, bool current) {
  std::set<std::string> on;
  for (int i = 0; i < 32; ++i)
    if (current ? r.CurrentOn(i) : r.PreviousOn(i)) on.insert(probe::DeviceAtIndex(r.head, i));
  return on;
}

TEST(ProbeReadReply, DecodesHeadAndBothWordPairs) {
  probe::ReadReply r;
  std::string error;
  // After the eight-character head come four words of four hex digits: two current, then two
  // previous. 0x8009 has bits 0, 3 and 15, giving R100, R103 and R115; 0x8001 in the second word
  // has bits 0 and 15, which are indices 16 and 31, giving R200 and R215.
  ASSERT_TRUE(probe::ParseReadReply("R100    8009800100010000\r\n", r, &error)) << error;
  // The raw field keeps its padding, while head drops the trailing blanks.
  EXPECT_EQ(r.headField, "R100    ");
  EXPECT_EQ(r.head, "R100");
  EXPECT_EQ(r.current[0], 0x8009);
  EXPECT_EQ(r.current[1], 0x8001);
  EXPECT_EQ(r.previous[0], 0x0001);
  EXPECT_EQ(r.previous[1], 0x0000);
  EXPECT_EQ(OnDevices(r, true), (std::set<std::string>{"R100", "R103", "R115", "R200", "R215"}));
  EXPECT_EQ(OnDevices(r, false), (std::set<std::string>{"R100"}));
}

TEST(ProbeReadReply, BitOrderWithinWords) {
  // Word 0 bit j is index j, word 1 bit j is index 16 + j; most significant digit first.
  probe::ReadReply r;
  // Current words 0002 and 4000 light bit 1 and bit 14, so indices 1 and 16 + 14 = 30; previous
  // words 0000 and 1000 light only 16 + 12 = 28.
  ASSERT_TRUE(probe::ParseReadReply("R000    0002400000001000\r\n", r));
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(r.CurrentOn(i), i == 1 || i == 30) << "current index " << i;
    EXPECT_EQ(r.PreviousOn(i), i == 28) << "previous index " << i;
  }
  // An index outside 0..31 reads as off, on either side of the range.
  EXPECT_FALSE(r.CurrentOn(-1));
  EXPECT_FALSE(r.CurrentOn(32));
}

TEST(ProbeReadReply, HeadFieldKeepsLeadingCharactersAndLongHeads) {
  probe::ReadReply r;
  ASSERT_TRUE(probe::ParseReadReply("        FFFFFFFF00000000\r\n", r));
  EXPECT_EQ(r.head, "");
  // A size of 32 also proves that no two indices share a name.
  EXPECT_EQ(OnDevices(r, true).size(), 32u);  // empty head: letterless 000..115
  EXPECT_EQ(probe::DeviceAtIndex(r.head, 31), "115");

  // A head that fills all eight characters leaves no blank before the first word, so the split
  // goes by position and not by a separator.
  ASSERT_TRUE(probe::ParseReadReply("R1234567000000000000ABCD\r\n", r));
  EXPECT_EQ(r.head, "R1234567");
  EXPECT_EQ(r.previous[1], 0xABCD);
}

TEST(ProbeReadReply, RejectsMalformedReplies) {
  const char* const bad[] = {
      "",
      "KV\r\n",
      "R100    800980010001000\r\n",     // one digit short
      "R100    80098001000100000\r\n",   // one digit long
      "R100    8009800100010000\n",      // LF only
      "R100    8009800100010000\r\r",    // no LF
      "R100    8009800100010000  ",      // no CR LF at all
      "R100    8009800100010G00\r\n",    // not hex
      "R100    8009800100010a00\r\n",    // lower-case hex
      "R100    8009 80100010000\r\n",    // blank inside a word
      "R100    -009800100010000\r\n",    // sign
      "R1\r\n   8009800100010000\r\n",   // line break in the head field
  };
  for (const char* line : bad) {
    probe::ReadReply r;
    // A marker no reply here contains: it shows that the parser leaves the head alone until the
    // whole line has passed.
    r.head = "untouched";
    std::string error;
    EXPECT_FALSE(probe::ParseReadReply(line, r, &error)) << "accepted: " << line;
    EXPECT_FALSE(error.empty()) << line;
    EXPECT_EQ(r.head, "untouched") << "output written for a rejected reply: " << line;
  }
}

TEST(ProbeDeviceWindow, ForwardMapTable) {
  // The last two digits count 0..15 and the digits before them count sixteens. R020 is 0 * 16 +
  // 20, which carries to R104; with index 31 it is 51 = 3 * 16 + 3, so R303. Number text that
  // can't be read counts as 0, as in MR010, where R010 follows the first letter.
  struct Case {
    const char* head;
    int k;
    const char* device;
  } cases[] = {
      {"R000", 0, "R000"},   {"R000", 15, "R015"},  {"R000", 16, "R100"},  {"R000", 31, "R115"},
      {"R100", 0, "R100"},   {"R100", 16, "R200"},  {"R100", 31, "R215"},
      {"R005", 10, "R015"},  {"R005", 11, "R100"},  {"R005", 26, "R115"},  {"R005", 27, "R200"},
      {"R005", 31, "R204"},  {"R020", 0, "R104"},   {"R020", 31, "R303"},  {"M1000", 17, "M1101"},
      {"R9900", 31, "R10015"}, {"R-5", 0, "R-005"}, {"R-5", 5, "R000"},    {"R", 3, "R003"},
      {"", 17, "101"},       {"MR010", 1, "M001"},  {"R 12", 0, "R012"},   {"R12 ", 0, "R000"},
      {"r100", 2, "r102"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(probe::DeviceAtIndex(c.head, c.k), c.device) << c.head << " index " << c.k;
}

TEST(ProbeDeviceWindow, IntegerTextRule) {
  // Leading blanks, one sign and a $, x or 0x prefix are taken; a trailing blank or a tab is not.
  // Hex may fill all 32 bits, so $FFFFFFFF is -1, but decimal must fit a signed int. No readable
  // text here stands for -7, so that result means the fallback was used.
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"000", 0},     {"0115", 115},   {"  12", 12},    {"12 ", -7},     {"", -7},
      {"+5", 5},      {"-5", -5},      {"+-5", -7},     {"$1F", 31},     {"x10", 16},
      {"X10", 16},    {"0x1f", 31},    {"0X10", 16},    {"$", -7},       {"0x", -7},
      {"$FFFFFFFF", -1}, {"$100000000", -7}, {"2147483647", 2147483647}, {"2147483648", -7},
      {"-2147483648", -2147483647 - 1}, {"1e3", -7}, {"\t1", -7},
  };
  for (const auto& c : cases) EXPECT_EQ(probe::IntTextOr(c.text, -7), c.value) << '"' << c.text << '"';
}

}  // namespace

#include "device/device_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "device/state_table.h"

namespace veldrix {
namespace {

// Keeps the low part of each UTF-16 unit, which is enough for the ASCII case texts. It is needed
// because a narrow stream cannot print a u16string in a failure message.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(DeviceAddress, LetterAndNumber) {
  struct Case {
    std::u16string text;
    std::u16string letter;
    std::int32_t number;
  };
  // The first character is the letter whatever it is, even a digit or a space, and the rest must
  // parse as a whole number. Leading blanks, a sign and a $ hex prefix are accepted ($10 gives
  // 16), while a trailing blank or a second letter makes the number 0.
  const Case cases[] = {
      {u"R000", u"R", 0},       {u"R115", u"R", 115},   {u"R0115", u"R", 115}, {u"R 12", u"R", 12},
      {u"R12 ", u"R", 0},       {u"R", u"R", 0},        {u"", u"", 0},         {u"MR010", u"M", 0},
      {u"R-5", u"R", -5},       {u"R10900", u"R", 10900}, {u"R$10", u"R", 16}, {u" R010", u" ", 0},
      {u"5100", u"5", 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceLetter(c.text), c.letter) << Narrow(c.text);
    EXPECT_EQ(DeviceNumber(c.text), c.number) << Narrow(c.text);
  }
}

// Padding counts digits only and the sign goes in front, so -4 becomes -004. INT32_MIN has no
// positive 32-bit counterpart, so its row guards the way the sign is split off.
TEST(DeviceAddress, TextPadsToThreeDigitsAndNeverCuts) {
  EXPECT_EQ(DeviceText(u"R", 0), u"R000");
  EXPECT_EQ(DeviceText(u"R", 7), u"R007");
  EXPECT_EQ(DeviceText(u"R", 115), u"R115");
  EXPECT_EQ(DeviceText(u"R", 1000), u"R1000");
  EXPECT_EQ(DeviceText(u"R", 10900), u"R10900");
  EXPECT_EQ(DeviceText(u"R", -4), u"R-004");
  EXPECT_EQ(DeviceText(u"R", -1234), u"R-1234");
  EXPECT_EQ(DeviceText(u"", 1), u"001");
  EXPECT_EQ(DeviceText(u"R", INT32_MIN), u"R-2147483648");
  EXPECT_EQ(DeviceText(u"R", INT32_MAX), u"R2147483647");
}

TEST(DeviceAddress, ForwardMapWindows) {
  struct Case {
    std::u16string head;
    int k;
    std::u16string device;
  };
  // The index is added to the head's bit and each full 16 carries into the channel. R005 with k =
  // 27 gives bit 32, so channel 2, bit 0: R200. A head bit above 15 carries even at k = 0: R020
  // gives 20 = 16 + 4, so R104.
  const Case cases[] = {
      {u"R000", 0, u"R000"},  {u"R000", 15, u"R015"}, {u"R000", 16, u"R100"}, {u"R000", 31, u"R115"},
      {u"R100", 0, u"R100"},  {u"R100", 31, u"R215"}, {u"R005", 10, u"R015"}, {u"R005", 11, u"R100"},
      {u"R005", 26, u"R115"}, {u"R005", 27, u"R200"}, {u"R005", 31, u"R204"}, {u"R020", 0, u"R104"},
      {u"R020", 31, u"R303"}, {u"R-5", 0, u"R-005"},  {u"R-5", 5, u"R000"},   {u"R1000", 16, u"R1100"},
      {u"MR010", 1, u"M001"}, {u"", 17, u"101"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceAtIndex(c.head, c.k), c.device) << Narrow(c.head) << " k=" << c.k;
  }
}

TEST(DeviceAddress, InverseMapExamples) {
  struct Case {
    std::u16string head, target;
    std::int32_t index;
  };
  // The index is the channel difference times 16 plus the bit difference: R005 to R100 is 16 - 5 =
  // 11. Targets below the head give negative values, and the letters are not compared, as M005
  // shows.
  const Case cases[] = {
      {u"R000", u"R115", 31}, {u"R100", u"R200", 16}, {u"R005", u"R010", 5},  {u"R005", u"R100", 11},
      {u"R100", u"R000", -16}, {u"R005", u"R004", -1}, {u"R000", u"R300", 48}, {u"R000", u"M005", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexOfDevice(c.head, c.target), c.index) << Narrow(c.head) << " " << Narrow(c.target);
  }
}

TEST(DeviceAddress, InverseMapUndoesForwardMapInsideTheWindow) {
  // Heads with a bit of 0 or more (a negative bit is not carried by the forward map).
  for (const std::u16string head : {u"R000", u"R100", u"R005", u"R015", u"R020", u"R1000", u"M"}) {
    for (int k = 0; k < 32; ++k) {
      EXPECT_EQ(IndexOfDevice(head, DeviceAtIndex(head, k)), k) << Narrow(head) << " k=" << k;
    }
  }
}

TEST(DeviceAddress, HugeNumbersWrapWithoutTrapping) {
  // The values are those of 32-bit arithmetic; the sanitizer build would trap
  // on a signed overflow inside.
  // Channel 21474836 + 1, bit 47 + 15 = 62 carries 3: 21474840 * 100 + 14 = 2147484014, wrapped.
  EXPECT_EQ(DeviceAtIndex(u"R2147483647", 31), u"R-2147483282");
  // Division truncates toward zero, so the head splits into channel -21474836 and bit -48. The
  // result, 687194847, still fits in 32 bits.
  EXPECT_EQ(IndexOfDevice(u"R-2147483648", u"R2147483647"), (21474836 + 21474836) * 16 + (47 + 48));
  // 21474846 * 100 + 47 = 2147484647, wrapped.
  EXPECT_EQ(StepHead(u"R2147483647", 1000), u"R-2147482649");
  EXPECT_EQ(StepTarget(u"R2147483647", u"R-2147483648", 1), u"R-2147483647");
  EXPECT_EQ(StepTarget(u"R-2147483648", u"R2147483647", 1), std::nullopt);  // far above the head
}

using Step = std::optional<std::u16string>;

TEST(DeviceAddress, OnlyTextsTheMonitorShowsBackAreDevices) {
  struct Case {
    std::u16string text;
    DeviceTextFault fault;
  };
  const Case cases[] = {
      {u"R000", DeviceTextFault::None},
      {u"R005", DeviceTextFault::None},
      {u"R115", DeviceTextFault::None},
      {u"R1000", DeviceTextFault::None},
      {u"M999915", DeviceTextFault::None},
      {u"", DeviceTextFault::Empty},
      {u"R", DeviceTextFault::NotCanonical},
      {u"R1", DeviceTextFault::NotCanonical},
      {u"R0100", DeviceTextFault::NotCanonical},
      {u"R00000000000000000000000000000000000000000000000001", DeviceTextFault::NotCanonical},
      {u"R-1", DeviceTextFault::NotDecimal},
      {u"R+100", DeviceTextFault::NotDecimal},
      {u"R100.", DeviceTextFault::NotDecimal},
      {u"R 100", DeviceTextFault::NotDecimal},
      {u"R$64", DeviceTextFault::NotDecimal},
      {u"R0x64", DeviceTextFault::NotDecimal},
      {u"MR010", DeviceTextFault::NotDecimal},
      {u" R100", DeviceTextFault::NoLetter},
      {u"r100", DeviceTextFault::NoLetter},
      {u"1100", DeviceTextFault::NoLetter},
      {u"R120", DeviceTextFault::BitOutOfRange},
      {u"R099", DeviceTextFault::BitOutOfRange},
      {u"R1000000", DeviceTextFault::TooLarge},
      {u"R99999999999", DeviceTextFault::TooLarge},
      {u"R" + std::u16string(50, u'9'), DeviceTextFault::TooLarge},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckDeviceText(c.text), c.fault) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(std::string(DeviceTextFaultText(c.fault)).empty(), c.fault == DeviceTextFault::None);
  }
}


TEST(DeviceAddress, TargetSteps) {
  struct Case {
    std::u16string head, target;
    int step;
    // An empty optional means that the step is refused.
    Step result;
  };
  // The freeze compares plain numbers, not indices: R199 still moves from R000 although its index
  // is 115, while R200 does not. With a head bit other than 0 the limits differ from indices 0 and
  // 31: from head R005, R115 is refused at index 26, yet R005 and R104 may both step down to R004,
  // index -1.
  const Case cases[] = {
      // Head R000: the window R000..R115.
      {u"R000", u"R015", 1, u"R100"},   {u"R000", u"R115", 1, std::nullopt},
      {u"R000", u"R100", -1, u"R015"},  {u"R000", u"R000", -1, std::nullopt},
      {u"R000", u"R005", 100, u"R105"}, {u"R000", u"R105", 100, std::nullopt},
      {u"R000", u"R105", -100, u"R005"}, {u"R000", u"R005", -100, std::nullopt},
      {u"R000", u"R005", 1, u"R006"},
      // Empty head: no letter, number 0.
      {u"", u"R000", 1, u"001"},
      // The target takes the head's letter.
      {u"R000", u"M005", 1, u"R006"},
      // A target below the head.
      {u"R100", u"R000", 1, u"R001"},   {u"R100", u"R000", 100, u"R100"},
      {u"R100", u"R000", -1, std::nullopt},
      // 200 or more above the head: frozen for all four steps.
      {u"R000", u"R250", 1, std::nullopt}, {u"R000", u"R250", 100, std::nullopt},
      {u"R000", u"R250", -1, std::nullopt}, {u"R000", u"R250", -100, std::nullopt},
      {u"R000", u"R200", -1, std::nullopt}, {u"R000", u"R199", -1, u"R198"},
      // Bits 16..99.
      {u"R000", u"R020", 1, u"R100"},   {u"R000", u"R020", 100, std::nullopt},
      {u"R000", u"R020", -1, u"R019"},  {u"R000", u"R120", -100, u"R020"},
      // Head bit not 0.
      {u"R005", u"R115", 1, std::nullopt}, {u"R005", u"R005", -1, u"R004"},
      {u"R005", u"R000", -1, std::nullopt}, {u"R005", u"R104", -100, u"R004"},
      // Negative numbers.
      {u"R-5", u"R-5", -100, std::nullopt}, {u"R000", u"R-5", 1, u"R-004"},
      // Other step values change nothing.
      {u"R000", u"R005", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StepTarget(c.head, c.target, c.step), c.result)
        << Narrow(c.head) << " " << Narrow(c.target) << " step " << c.step;
  }
}

// Each result is the next input, so the walk also crosses the channel border from R015 to R100 and
// back.
TEST(DeviceAddress, TargetWalksTheWholeWindowAndStopsAtItsEnds) {
  std::u16string target = u"R000";
  for (int k = 1; k < 32; ++k) {
    const Step next = StepTarget(u"R000", target, 1);
    // Must be a fatal assertion, because the next line dereferences the optional.
    ASSERT_TRUE(next.has_value()) << k;
    target = *next;
    EXPECT_EQ(target, DeviceAtIndex(u"R000", k));
  }
  EXPECT_EQ(StepTarget(u"R000", target, 1), std::nullopt);
  // Starts at 30 because the target already stands at index 31.
  for (int k = 30; k >= 0; --k) {
    target = StepTarget(u"R000", target, -1).value();
    EXPECT_EQ(target, DeviceAtIndex(u"R000", k));
  }
  EXPECT_EQ(StepTarget(u"R000", target, -1), std::nullopt);
}

TEST(DeviceAddress, HeadSteps) {
  struct Case {
    std::u16string head;
    int step;
    Step result;
  };
  // A step changes the channel and keeps the bit, so R-5 plus 100 is R095. A downward step whose
  // result would be negative is refused, as is a step of 1.
  const Case cases[] = {
      {u"R000", 100, u"R100"},   {u"R000", 1000, u"R1000"},      {u"R105", 100, u"R205"},
      {u"R1000", -1000, u"R000"}, {u"R500", -1000, std::nullopt}, {u"R000", -100, std::nullopt},
      {u"R9900", 1000, u"R10900"}, {u"R105", -100, u"R005"},     {u"R-5", -100, std::nullopt},
      {u"R-5", 100, u"R095"},    {u"", 100, u"100"},             {u"MR010", 100, u"M100"},
      {u"R000", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StepHead(c.head, c.step), c.result) << Narrow(c.head) << " step " << c.step;
  }
}

TEST(DeviceAddress, IntegerPower) {
  EXPECT_EQ(IntPower(2, 0), 1);
  // An exponent of zero or below yields 1.
  EXPECT_EQ(IntPower(2, -3), 1);
  EXPECT_EQ(IntPower(2, 15), 32768);
  EXPECT_EQ(IntPower(3, 4), 81);
  EXPECT_EQ(IntPower(-2, 3), -8);
  EXPECT_EQ(IntPower(0, 5), 0);
  EXPECT_EQ(IntPower(2, 31), INT32_MIN);  // 32-bit wrap, no trap
  EXPECT_EQ(IntPower(2, 32), 0);
  // With an exponent this large, one multiplication per unit would take over two billion rounds.
  EXPECT_EQ(IntPower(1, INT32_MAX), 1);
  EXPECT_EQ(IntPower(-1, INT32_MAX), -1);
}

TEST(DeviceStateTable, PackWordSetsTheBitOfEachOnEntry) {
  DeviceStateTable table;
  // A new table must read as zero without a call to Clear.
  EXPECT_EQ(table.PackWord(0), 0u);
  EXPECT_EQ(table.PackWord(1), 0u);
  table.curBits[0] = 1;
  EXPECT_EQ(table.PackWord(0), 0x0001u);
  table.curBits[0] = 0;
  table.curBits[15] = 1;
  // Entry k of a word maps to bit k, lowest first, so entry 15 is 0x8000. Word 1 starts at entry
  // 16.
  EXPECT_EQ(table.PackWord(0), 0x8000u);
  EXPECT_EQ(table.PackWord(1), 0x0000u);
  table.curBits[16] = 7;  // any non-zero value is ON
  EXPECT_EQ(table.PackWord(1), 0x0001u);
  table.curBits.fill(1);
  EXPECT_EQ(table.PackWord(0), 0xFFFFu);
  EXPECT_EQ(table.PackWord(1), 0xFFFFu);
}

TEST(DeviceStateTable, ClearZeroesBothArrays) {
  DeviceStateTable table;
  // Both arrays are dirtied first, since a new table would pass even if Clear did nothing.
  table.curBits.fill(1);
  table.prevBits[3] = 1;
  table.Clear();
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(table.curBits[static_cast<std::size_t>(k)], 0);
    EXPECT_EQ(table.prevBits[static_cast<std::size_t>(k)], 0);
  }
}

}  // namespace
}  // namespace veldrix

#include "serial/protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "text/int_text.h"

namespace veldrix {
namespace {

class FakeTexts : public DeviceTexts {
 public:
  std::u16string head = u"R000";
  std::u16string target = u"R000";
  int headWrites = 0;
  int targetWrites = 0;

  std::u16string HeadDevice() override { return head; }
  void SetHeadDevice(const std::u16string& text) override {
    head = text;
    ++headWrites;
  }
  std::u16string TargetDevice() override { return target; }
  void SetTargetDevice(const std::u16string& text) override {
    target = text;
    ++targetWrites;
  }
};

class ProtocolTest : public ::testing::Test {
 protected:
  DeviceStateTable table;
  FakeTexts texts;
  CommandProtocol protocol{table, texts};

  // One line as the link handles it: answer, (action), send, ReplySent.
  std::string Handle(const std::string& bytes, MonitorAction* action = nullptr) {
    const Answer answer = protocol.AnswerLine(Latin1ToU16(bytes));
    if (action) *action = answer.action;
    protocol.ReplySent();
    return U16ToLatin1(answer.reply);
  }
};

TEST_F(ProtocolTest, RepliesByCommand) {
  struct Case {
    std::string line;
    std::string reply;
    MonitorAction action;
  };
  const Case cases[] = {
      {"CPU\r\n", "KV\r\n", MonitorAction::None},
      {"CPU", "KV\r\n", MonitorAction::None},
      {" CPU \r\n", "KV\r\n", MonitorAction::None},
      {"CPU\t\r\n", "KV\r\n", MonitorAction::None},
      {std::string("\0\x01\x1F CPU\x7F", 8), "??\r\n", MonitorAction::None},  // DEL is above 32: not trimmed
      {std::string("\0\x01\x1F CPU\x20", 8), "KV\r\n", MonitorAction::None},
      {"\r\n", "??\r\n", MonitorAction::None},
      {"", "??\r\n", MonitorAction::None},
      {"cpu\r\n", "??\r\n", MonitorAction::None},
      {"Read\r\n", "??\r\n", MonitorAction::None},
      {"CPU1\r\n", "??\r\n", MonitorAction::None},
      {"READ 1\r\n", "??\r\n", MonitorAction::None},
      {"CP U\r\n", "??\r\n", MonitorAction::None},
      {"CPU LF READ\r\n", "??\r\n", MonitorAction::None},
      {"CPU\nREAD\r\n", "??\r\n", MonitorAction::None},
      {"BTRV R010\r\n", "OK\r\n", MonitorAction::DeviceInversion},
      {"DEVN R100\r\n", "OK\r\n", MonitorAction::HeadDeviceEntry},
      {"btrv R010\r\n", "??\r\n", MonitorAction::None},
      {"BTR\r\n", "??\r\n", MonitorAction::None},
  };
  for (const Case& c : cases) {
    MonitorAction action = MonitorAction::None;
    EXPECT_EQ(Handle(c.line, &action), c.reply) << c.line;
    EXPECT_EQ(action, c.action) << c.line;
  }
}

TEST_F(ProtocolTest, ArgumentStartsAtTheSixthCharacter) {
  struct Case {
    std::string line;
    std::u16string argument;
  };
  const Case cases[] = {
      {"BTRV R010\r\n", u"R010"},   {"BTRVxR010\r\n", u"R010"}, {"BTRV\r\n", u""},
      {"BTRV  R010\r\n", u" R010"}, {"  BTRV R010  \r\n", u"R010"}, {"BTRVR010\r\n", u"010"},
      {"BTRV R\r\n", u"R"},         {"BTRVX\r\n", u""},         {"BTRV R 01\r\n", u"R 01"},
  };
  for (const Case& c : cases) {
    texts.target = u"unchanged";
    EXPECT_EQ(Handle(c.line), "OK\r\n") << c.line;
    EXPECT_EQ(texts.target, c.argument) << c.line;
    EXPECT_EQ(texts.head, u"R000") << c.line;
  }
}

TEST_F(ProtocolTest, DevnSetsTheHeadDeviceBeforeTheActionRuns) {
  const Answer answer = protocol.AnswerLine(u"DEVN R100\r\n");
  EXPECT_EQ(answer.action, MonitorAction::HeadDeviceEntry);
  EXPECT_EQ(texts.head, u"R100");  // already set when the action would run
  EXPECT_EQ(texts.target, u"R000");
  EXPECT_EQ(answer.reply, u"OK\r\n");
}

TEST_F(ProtocolTest, UnknownLinesChangeNothing) {
  table.curBits[0] = 1;
  table.readWords = {1, 2, 3, 4};
  for (const char* line : {"cpu\r\n", "READ 1\r\n", "Read\r\n", "\r\n", "XBTRV R1\r\n"}) {
    EXPECT_EQ(Handle(line), "??\r\n");
  }
  EXPECT_EQ(table.readWords, (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(texts.headWrites + texts.targetWrites, 0);
}

TEST_F(ProtocolTest, FirstReadAfterStart) {
  EXPECT_EQ(Handle("READ\r\n"), "R000    0000000000000000\r\n");
}

TEST_F(ProtocolTest, ReadPacksCurrentAndReportsThePreviousRead) {
  texts.head = u"R100";
  table.curBits[0] = 1;
  EXPECT_EQ(Handle("READ\r\n"), "R100    0001000000000000\r\n");  // packs 0001 0000

  table.curBits.fill(0);
  for (int k : {0, 3, 15, 16, 31}) table.curBits[static_cast<std::size_t>(k)] = 1;
  const std::string reply = Handle("READ\r\n");
  EXPECT_EQ(reply, "R100    8009800100010000\r\n");
  EXPECT_EQ(reply.size(), 26u);
  EXPECT_EQ(table.readWords, (std::array<std::uint16_t, 4>{0x8009, 0x8001, 0x8009, 0x8001}));
  EXPECT_EQ(Handle("READ\r\n"), "R100    8009800180098001\r\n");
}

TEST_F(ProtocolTest, HeadFieldIsPaddedOrCutToEight) {
  struct Case {
    std::u16string head;
    std::string field;
  };
  const Case cases[] = {
      {u"R12345678", "R1234567"}, {u"", "        "}, {u"R1000", "R1000   "}, {u"ABCDEFGH", "ABCDEFGH"},
  };
  for (const Case& c : cases) {
    texts.head = c.head;
    EXPECT_EQ(Handle("READ\r\n"), c.field + "0000000000000000\r\n");
  }
}

TEST_F(ProtocolTest, AllOnWithEmptyHead) {
  texts.head = u"";
  table.curBits.fill(1);
  EXPECT_EQ(Handle("READ\r\n"), "        FFFFFFFF00000000\r\n");
}

TEST_F(ProtocolTest, PreviousWordsMoveOnlyAfterTheReplyWasSent) {
  table.curBits[5] = 1;
  const Answer first = protocol.AnswerLine(u"READ");
  EXPECT_EQ(first.reply, u"R000    0020000000000000\r\n");
  // The send failed: no ReplySent, so the next READ still reports the old previous words.
  EXPECT_EQ(table.readWords, (std::array<std::uint16_t, 4>{0x0020, 0, 0, 0}));
  table.curBits[5] = 0;
  table.curBits[16] = 1;
  EXPECT_EQ(Handle("READ"), "R000    0000000100000000\r\n");
  EXPECT_EQ(table.readWords, (std::array<std::uint16_t, 4>{0, 1, 0, 1}));
}

TEST_F(ProtocolTest, ReplySentAfterOtherLinesDoesNothing) {
  table.curBits[1] = 1;
  protocol.AnswerLine(u"READ");
  // A later non-READ line answered and sent: the READ's words stay where they are.
  Handle("CPU");
  Handle("DEVN R100");
  EXPECT_EQ(table.readWords, (std::array<std::uint16_t, 4>{2, 0, 0, 0}));
}

TEST_F(ProtocolTest, ReadAfterHeadDeviceEntryReportsTheOldPreviousWords) {
  table.curBits[2] = 1;
  EXPECT_EQ(Handle("READ"), "R000    0004000000000000\r\n");
  Handle("DEVN R100");
  table.Clear();  // what the head device entry does when it finds the monitor
  EXPECT_EQ(Handle("READ"), "R100    0000000000040000\r\n");
}

// Leading zeros are kept, which gives the words in a READ reply their fixed width: 0x0f0 becomes
// 00F0, not F0.
TEST(Hex4, FourUpperCaseDigits) {
  EXPECT_EQ(Hex4(0), u"0000");
  EXPECT_EQ(Hex4(1), u"0001");
  EXPECT_EQ(Hex4(0xABCD), u"ABCD");
  EXPECT_EQ(Hex4(0x8009), u"8009");
  EXPECT_EQ(Hex4(0xFFFF), u"FFFF");
  EXPECT_EQ(Hex4(0x0f0), u"00F0");
}

}  // namespace
}  // namespace veldrix

// The command protocol on its own: which command a line is, the reply it gets,
// what it asks of the handler, and the READ words with their previous pair.
#include "peers/line/command_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "text/encoding.h"

namespace veldrix {
namespace {

// Records what the protocol asked for; the actions succeed unless told not to.
class RecordingHandler : public CommandHandler {
 public:
  std::u16string head = u"R000";
  bool actionsSucceed = true;
  std::vector<std::u16string> calls;  // "DEVN <device>" or "BTRV <device>"

  SampleHealth health;

  std::u16string HeadDevice() override { return head; }
  SampleHealth Health() override { return health; }
  bool EnterHeadDevice(const std::u16string& device) override {
    calls.push_back(u"DEVN " + device);
    return actionsSucceed;
  }
  bool InvertDevice(const std::u16string& device) override {
    calls.push_back(u"BTRV " + device);
    return actionsSucceed;
  }
};

class ProtocolTest : public ::testing::Test {
 protected:
  DeviceStateTable table;
  RecordingHandler handler;
  CommandProtocol protocol{table};

  // One line as the link handles it: answered, then its reply sent.
  std::string Handle(const std::string& bytes) {
    const std::u16string reply = protocol.AnswerLine(Latin1ToU16(bytes), handler);
    protocol.ReplySent();
    return U16ToLatin1(reply);
  }
};

TEST(ParseCommand, TrimsControlCharactersAndMatchesCaseSensitively) {
  struct Case {
    std::string line;
    CommandKind kind;
    std::u16string device;
  };
  const Case cases[] = {
      {"CPU\r\n", CommandKind::Cpu, u""},
      {"CPU", CommandKind::Cpu, u""},
      {" CPU \r\n", CommandKind::Cpu, u""},
      {"CPU\t\r\n", CommandKind::Cpu, u""},
      {std::string("\0\x01\x1F CPU\x20", 8), CommandKind::Cpu, u""},
      {std::string("\0\x01\x1F CPU\x7F", 8), CommandKind::Unknown, u""},  // DEL is above 32: not trimmed
      {std::string("\0CPU\0\r\n", 7), CommandKind::Cpu, u""},                 // NULs at both ends
      {std::string("C\0PU\r\n", 6), CommandKind::Unknown, u""},               // a NUL inside
      {"CPU\xFF\r\n", CommandKind::Unknown, u""},                             // bytes above 0x7F stay
      {"\xFF" "CPU\r\n", CommandKind::Unknown, u""},
      {std::string("\xFF\xFE\0\r\n", 5), CommandKind::Unknown, u""},
      {std::string("\0\0\r\n", 4), CommandKind::Unknown, u""},                 // nothing left once trimmed
      {"READ\r\n", CommandKind::Read, u""},
      {" STAT\r\n", CommandKind::Stat, u""},
      {"stat\r\n", CommandKind::Unknown, u""},
      {"STAT 1\r\n", CommandKind::Unknown, u""},
      {"\r\n", CommandKind::Unknown, u""},
      {"", CommandKind::Unknown, u""},
      {"cpu\r\n", CommandKind::Unknown, u""},
      {"Read\r\n", CommandKind::Unknown, u""},
      {"CPU1\r\n", CommandKind::Unknown, u""},
      {"READ 1\r\n", CommandKind::Unknown, u""},
      {"CP U\r\n", CommandKind::Unknown, u""},
      {"CPU\nREAD\r\n", CommandKind::Unknown, u""},
      {"btrv R010\r\n", CommandKind::Unknown, u""},
      {"BTR\r\n", CommandKind::Unknown, u""},
      {"XBTRV R1\r\n", CommandKind::Unknown, u""},
      {"DEVN R100\r\n", CommandKind::EnterHead, u"R100"},
      {"BTRV R010\r\n", CommandKind::Invert, u"R010"},
      // The device starts at the sixth character, whatever the fifth is.
      {"BTRVxR010\r\n", CommandKind::Invert, u"R010"},
      {"DEVN_R100\r\n", CommandKind::EnterHead, u"R100"},
      {"BTRV\r\n", CommandKind::Invert, u""},
      {"BTRVX\r\n", CommandKind::Invert, u""},
      {"BTRV R\r\n", CommandKind::Invert, u"R"},
      {"BTRVR010\r\n", CommandKind::Invert, u"010"},
      {"BTRV  R010\r\n", CommandKind::Invert, u" R010"},
      {"  BTRV R010  \r\n", CommandKind::Invert, u"R010"},
      {"BTRV R 01\r\n", CommandKind::Invert, u"R 01"},
      {"DEVNR100\r\n", CommandKind::EnterHead, u"100"},
  };
  for (const Case& c : cases) {
    const Command command = ParseCommand(Latin1ToU16(c.line));
    EXPECT_EQ(command.kind, c.kind) << ::testing::PrintToString(c.line);
    EXPECT_EQ(command.device, c.device) << ::testing::PrintToString(c.line);
  }
}

TEST_F(ProtocolTest, RepliesByCommandAndAsksTheHandlerOnlyForItsAction) {
  struct Case {
    std::string line;
    std::string reply;
    std::vector<std::u16string> calls;
  };
  const Case cases[] = {
      {"CPU\r\n", "KV\r\n", {}},
      {" CPU \r\n", "KV\r\n", {}},
      {"cpu\r\n", "??\r\n", {}},
      {"CPU LF READ\r\n", "??\r\n", {}},
      {"\r\n", "??\r\n", {}},
      {"BTRV R010\r\n", "OK\r\n", {u"BTRV R010"}},
      {"DEVN R100\r\n", "OK\r\n", {u"DEVN R100"}},
      {"BTRVxR010\r\n", "OK\r\n", {u"BTRV R010"}},
      {"BTRV\r\n", "OK\r\n", {u"BTRV "}},
      {"btrv R010\r\n", "??\r\n", {}},
  };
  for (const Case& c : cases) {
    handler.calls.clear();
    EXPECT_EQ(Handle(c.line), c.reply) << c.line;
    EXPECT_EQ(handler.calls, c.calls) << c.line;
  }
}

TEST_F(ProtocolTest, AnActionThatFailedIsAnsweredUnknown) {
  handler.actionsSucceed = false;
  EXPECT_EQ(Handle("DEVN R100\r\n"), "??\r\n");
  EXPECT_EQ(Handle("BTRV R005\r\n"), "??\r\n");
  EXPECT_EQ(handler.calls, (std::vector<std::u16string>{u"DEVN R100", u"BTRV R005"}));
  // The other commands do not depend on an action.
  EXPECT_EQ(Handle("CPU\r\n"), "KV\r\n");
}

TEST_F(ProtocolTest, UnknownLinesChangeNothing) {
  table.curBits[0] = 1;
  Handle("READ");
  table.curBits[1] = 1;
  Handle("READ");
  const std::array<std::uint16_t, 4> words = protocol.ReadWords();
  ASSERT_EQ(words, (std::array<std::uint16_t, 4>{3, 0, 3, 0}));
  for (const char* line : {"cpu\r\n", "READ 1\r\n", "Read\r\n", "\r\n", "XBTRV R1\r\n"}) {
    EXPECT_EQ(Handle(line), "??\r\n");
  }
  EXPECT_EQ(protocol.ReadWords(), words);
  EXPECT_TRUE(handler.calls.empty());
}

// Each link keeps the chain of what its own peer received.
TEST_F(ProtocolTest, TwoProtocolsOverOneTableKeepTheirOwnPreviousWords) {
  CommandProtocol other{table};
  table.curBits[0] = 1;
  EXPECT_EQ(Handle("READ"), "R000    0001000000000000\r\n");
  table.curBits[0] = 0;
  table.curBits[2] = 1;
  EXPECT_EQ(U16ToLatin1(other.AnswerLine(u"READ", handler)), "R000    0004000000000000\r\n");
  other.ReplySent();
  EXPECT_EQ(Handle("READ"), "R000    0004000000010000\r\n");
}

TEST_F(ProtocolTest, FirstReadAfterStart) { EXPECT_EQ(Handle("READ\r\n"), "R000    0000000000000000\r\n"); }

TEST_F(ProtocolTest, ReadPacksCurrentAndReportsThePreviousRead) {
  handler.head = u"R100";
  table.curBits[0] = 1;
  EXPECT_EQ(Handle("READ\r\n"), "R100    0001000000000000\r\n");  // packs 0001 0000

  table.curBits.fill(0);
  for (int k : {0, 3, 15, 16, 31}) table.curBits[static_cast<std::size_t>(k)] = 1;
  const std::string reply = Handle("READ\r\n");
  EXPECT_EQ(reply, "R100    8009800100010000\r\n");
  EXPECT_EQ(reply.size(), 26u);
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
    handler.head = c.head;
    EXPECT_EQ(Handle("READ\r\n"), c.field + "0000000000000000\r\n");
  }
}

TEST_F(ProtocolTest, AllOnWithEmptyHead) {
  handler.head = u"";
  table.curBits.fill(1);
  EXPECT_EQ(Handle("READ\r\n"), "        FFFFFFFF00000000\r\n");
}

TEST_F(ProtocolTest, PreviousWordsMoveOnlyAfterTheReplyWasSent) {
  table.curBits[5] = 1;
  // Answered, but the reply could not be sent: no ReplySent.
  EXPECT_EQ(protocol.AnswerLine(u"READ", handler), u"R000    0020000000000000\r\n");
  table.curBits[5] = 0;
  table.curBits[16] = 1;
  // The previous words are still those the peer last received.
  EXPECT_EQ(Handle("READ"), "R000    0000000100000000\r\n");
  EXPECT_EQ(Handle("READ"), "R000    0000000100000001\r\n");
}

TEST_F(ProtocolTest, ReplySentAfterOtherLinesDoesNotMoveTheWords) {
  table.curBits[1] = 1;
  protocol.AnswerLine(u"READ", handler);  // not sent
  // Later non-READ lines answered and sent: the unsent READ's words stay unreported.
  Handle("CPU");
  Handle("DEVN R100");
  Handle("junk");
  EXPECT_EQ(Handle("READ"), "R000    0002000000000000\r\n");
}

// STAT tells a peer whether the READ words are live: the sample's age in ms,
// five digits, or why not.
TEST_F(ProtocolTest, StatSaysHowFreshTheReadWordsAre) {
  struct Case {
    bool live;
    std::uint64_t ageMs;
    HealthReason reason;
    const char* reply;
  };
  const Case cases[] = {
      {true, 0, HealthReason::Live, "OK 00000\r\n"},
      {true, 123, HealthReason::Live, "OK 00123\r\n"},
      {true, 99999, HealthReason::Live, "OK 99999\r\n"},
      {true, 5000000000ULL, HealthReason::Live, "OK 99999\r\n"},
      {false, 0, HealthReason::Stopped, "NG STOPPED\r\n"},
      {false, 0, HealthReason::Pending, "NG PENDING\r\n"},
      {false, 0, HealthReason::NoWindow, "NG NOWINDOW\r\n"},
      {false, 0, HealthReason::Hidden, "NG HIDDEN\r\n"},
      {false, 77, HealthReason::Minimized, "NG MINIMIZED\r\n"},
      {false, 0, HealthReason::Capture, "NG CAPTURE\r\n"},
      {false, 0, HealthReason::Covered, "NG COVERED\r\n"},
      {false, 0, HealthReason::Stale, "NG STALE\r\n"},
  };
  for (const Case& c : cases) {
    handler.health.live = c.live;
    handler.health.ageMs = c.ageMs;
    handler.health.reason = c.reason;
    EXPECT_EQ(Handle("STAT\r\n"), c.reply);
  }
  EXPECT_TRUE(handler.calls.empty());
}

TEST_F(ProtocolTest, StatBetweenTwoReadsLeavesThePreviousWordsAlone) {
  table.curBits[0] = 1;
  EXPECT_EQ(Handle("READ"), "R000    0001000000000000\r\n");
  table.curBits[1] = 1;
  Handle("STAT");
  EXPECT_EQ(Handle("READ"), "R000    0003000000010000\r\n");
}

TEST_F(ProtocolTest, ReadAfterHeadDeviceEntryReportsTheOldPreviousWords) {
  table.curBits[2] = 1;
  EXPECT_EQ(Handle("READ"), "R000    0004000000000000\r\n");
  Handle("DEVN R100");
  handler.head = u"R100";
  table.Clear();  // what the head device entry does when it finds the monitor
  EXPECT_EQ(Handle("READ"), "R100    0000000000040000\r\n");
}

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

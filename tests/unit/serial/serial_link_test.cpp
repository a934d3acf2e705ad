// The serial link on its own: a simulated port, a state table and small fakes
// for the commands and the link's events. What the peer sends goes in as byte
// chunks; what it gets back is read from the port.
#include "serial/serial_link.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_serial_port.h"

namespace veldrix {
namespace {

using Strings = std::vector<std::string>;

// The monitor side of the commands. Each action notes what the peer had
// received when it ran, and can do more while it runs (as a modal box or a
// long wait would), once.
class FakeCommands : public CommandHandler {
 public:
  explicit FakeCommands(SimSerialPort& port) : port_(port) {}

  struct Action {
    std::u16string command;  // "DEVN R100", "BTRV R005"
    std::string sentBefore;  // what the peer had received when it ran
  };

  std::u16string head = u"R000";
  bool actionsSucceed = true;
  std::vector<Action> actions;
  std::function<void()> duringNextAction;
  std::function<void()> duringNextRead;  // a READ asks for the head device

  std::u16string HeadDevice() override {
    RunOnce(duringNextRead);
    return head;
  }
  SampleHealth Health() override { return SampleHealth{}; }
  bool EnterHeadDevice(const std::u16string& device) override { return Act(u"DEVN " + device); }
  bool InvertDevice(const std::u16string& device) override { return Act(u"BTRV " + device); }

 private:
  bool Act(const std::u16string& command) {
    actions.push_back(Action{command, port_.Sent()});
    RunOnce(duringNextAction);
    return actionsSucceed;
  }
  static void RunOnce(std::function<void()>& work) {
    if (!work) return;
    const auto once = std::move(work);
    work = nullptr;
    once();
  }

  SimSerialPort& port_;
};

class RecordingEvents : public LinkEvents {
 public:
  std::vector<std::u16string> errors;
  std::vector<std::pair<std::string, std::string>> answered;  // line, reply
  int portsLost = 0;

  void OnLinkError(const std::u16string& message) override { errors.push_back(message); }
  void OnLineAnswered(const std::string& line, const std::string& reply) override { answered.emplace_back(line, reply); }
  void OnPortLost() override { ++portsLost; }
};

// A link on a simulated port with COM3 and COM7, its clock the port's.
struct LinkRig {
  explicit LinkRig(AnsiCodec codec = {}) : link(port, table, commands, events, [this] { return port.Now(); }, codec) {
    port.SetPorts({3, 7});
  }

  void SetOn(std::initializer_list<int> indexes) {
    for (int i : indexes) table.curBits[static_cast<std::size_t>(i)] = 1;
  }

  SimSerialPort port;
  DeviceStateTable table;
  FakeCommands commands{port};
  RecordingEvents events;
  SerialLink link;
};

class SerialLinkTest : public ::testing::Test, protected LinkRig {
 protected:
  void OpenLink() { ASSERT_TRUE(link.Open(3)); }
};

const std::string kEmptyRead = "R000    0000000000000000\r\n";

// ---------------------------------------------------------------- opening and closing

TEST_F(SerialLinkTest, OpensTheChosenPortAt9600Baud8N1) {
  ASSERT_TRUE(link.Open(7));
  EXPECT_TRUE(link.IsOpen());
  EXPECT_EQ(port.OpenedPort(), 7);
  EXPECT_EQ(link.PortNumber(), 7);
  const LineSettings& in = port.OpenedWith();
  EXPECT_EQ(in.baud, 9600);
  EXPECT_EQ(in.dataBits, 8);
  EXPECT_EQ(in.parity, Parity::None);
  EXPECT_EQ(in.stopBits, 1);
}

TEST_F(SerialLinkTest, APortThatCannotBeOpenedLeavesTheLinkClosedUntilItCan) {
  struct Case {
    const char* name;
    std::set<std::uint16_t> existing, held;
    bool openFails;
  };
  const Case cases[] = {
      {"no such port", {7}, {}, false},
      {"held by another program", {3}, {3}, false},
      {"settings refused", {3}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    rig.port.SetPorts(c.existing, c.held);
    rig.port.SetOpenFails(c.openFails);
    EXPECT_FALSE(rig.link.Open(3));
    EXPECT_FALSE(rig.link.IsOpen());

    rig.port.SetPorts({3});
    rig.port.SetOpenFails(false);
    ASSERT_TRUE(rig.link.Open(3));
    rig.port.Deliver("CPU\r\n");
    EXPECT_EQ(rig.port.Sent(), "KV\r\n");
  }
}

TEST_F(SerialLinkTest, APartialLineDoesNotOutliveTheSession) {
  const std::vector<std::pair<const char*, std::function<void(SerialLink&)>>> reopenings{
      {"closed, then opened", [](SerialLink& l) { l.Close(); ASSERT_TRUE(l.Open(3)); }},
      {"opened again while open", [](SerialLink& l) { ASSERT_TRUE(l.Open(3)); }},
  };
  for (const auto& [name, reopen] : reopenings) {
    SCOPED_TRACE(name);
    port.ClearSent();
    OpenLink();
    port.Deliver("RE");
    reopen(link);
    EXPECT_TRUE(link.IsOpen());
    port.Deliver("AD\r\n");
    EXPECT_EQ(port.Sent(), "??\r\n");
  }
}

TEST(SerialLink, ALinkThatIsGoneReceivesNothing) {
  SimSerialPort port;
  port.SetPorts({3});
  DeviceStateTable table;
  FakeCommands commands(port);
  RecordingEvents events;
  {
    SerialLink link(port, table, commands, events, [&] { return port.Now(); });
    ASSERT_TRUE(link.Open(3));
  }
  port.Deliver("CPU\r\n");
  EXPECT_EQ(port.Sent(), "");
}

// ---------------------------------------------------------------- lines and replies

TEST_F(SerialLinkTest, LinesInChunksGetOneReplyEachInOrder) {
  OpenLink();
  port.Deliver("CP");
  port.Deliver("U\r");
  EXPECT_EQ(port.Sent(), "");
  port.Deliver("\nREAD\r\nxyz\r\n\r\nCPU\nREAD\r\nDEVN R100\r\nBTRV R005\r\nREA");
  EXPECT_EQ(port.Sent(),
            "KV\r\n" + kEmptyRead +
                "??\r\n"
                "??\r\n"
                "??\r\n"  // "CPU LF READ" is one line
                "OK\r\n"
                "OK\r\n");
  EXPECT_EQ(events.answered.size(), 7u);
  EXPECT_EQ(events.answered[0], (std::pair<std::string, std::string>{"CPU\r\n", "KV\r\n"}));
  EXPECT_EQ(events.answered[5], (std::pair<std::string, std::string>{"DEVN R100\r\n", "OK\r\n"}));
  EXPECT_TRUE(events.errors.empty());
}

TEST_F(SerialLinkTest, EachReplyLeavesAfterItsAction) {
  OpenLink();
  port.Deliver("DEVN R100\r\nCPU\r\nBTRV R005\r\n");
  ASSERT_EQ(commands.actions.size(), 2u);
  EXPECT_EQ(commands.actions[0].command, u"DEVN R100");
  EXPECT_EQ(commands.actions[0].sentBefore, "");
  EXPECT_EQ(commands.actions[1].command, u"BTRV R005");
  EXPECT_EQ(commands.actions[1].sentBefore, "OK\r\nKV\r\n");
  EXPECT_EQ(port.Sent(), "OK\r\nKV\r\nOK\r\n");
}

TEST_F(SerialLinkTest, AnActionThatFailedIsAnsweredUnknownAndTheNextLineIsServed) {
  OpenLink();
  commands.actionsSucceed = false;
  port.Deliver("DEVN R100\r\nBTRV R005\r\nCPU\r\n");
  EXPECT_EQ(port.Sent(), "??\r\n??\r\nKV\r\n");
  EXPECT_EQ(commands.actions.size(), 2u);
}

TEST_F(SerialLinkTest, LinesArrivingWhileALineIsHandledAreAnsweredAfterItInOrder) {
  OpenLink();
  std::string sentInside;
  commands.duringNextAction = [&] {
    // A modal box pumps messages: more bytes arrive before the action ends.
    port.Deliver("CPU\r\nRE");
    port.Deliver("AD\r\nCPU\r\n");
    sentInside = port.Sent();
  };

  port.Deliver("DEVN R100\r\nBTRV R005\r\n");

  EXPECT_EQ(sentInside, "") << "no line is answered before the one being handled";
  // The rest of the first chunk arrived before the bytes fed meanwhile.
  EXPECT_EQ(port.Sent(), "OK\r\nOK\r\nKV\r\n" + kEmptyRead + "KV\r\n");
  ASSERT_EQ(commands.actions.size(), 2u);
  EXPECT_EQ(commands.actions[1].sentBefore, "OK\r\n");
}

TEST_F(SerialLinkTest, ReadReportsTheWordsOfTheReadBefore) {
  OpenLink();
  commands.head = u"R100";
  SetOn({0});
  port.Deliver("READ\r\n");
  SetOn({3, 15, 16, 31});
  port.Deliver("READ\r\n READ\t\r\n");
  EXPECT_EQ(port.Sent(),
            "R100    0001000000000000\r\n"
            "R100    8009800100010000\r\n"
            "R100    8009800180098001\r\n");
}

TEST_F(SerialLinkTest, OverLongLineIsAnsweredUnknownOnceWithoutReachingTheCommands) {
  struct Case {
    const char* name;
    std::string line;
    std::string reply;
  };
  // 4096 bytes with the CR LF is the longest line that is still a command.
  const Case cases[] = {
      {"at the cap", "READ" + std::string(4090, ' ') + "\r\n", "R000    0006000000020000\r\n"},
      {"one byte over", "READ" + std::string(4091, ' ') + "\r\n", "??\r\n"},
      {"at the cap, the blanks first", std::string(4090, ' ') + "READ\r\n", "R000    0006000000020000\r\n"},
      {"one byte over, the blanks first", std::string(4091, ' ') + "READ\r\n", "??\r\n"},
      {"far over", "DEVN R100" + std::string(5000, '0') + "\r\n", "??\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    ASSERT_TRUE(rig.link.Open(3));
    rig.SetOn({1});
    rig.port.Deliver("READ\r\n");  // words 0002 0000
    rig.SetOn({2});
    rig.port.ClearSent();

    rig.port.Deliver(c.line);
    EXPECT_EQ(rig.port.Sent(), c.reply);
    EXPECT_TRUE(rig.commands.actions.empty());
    ASSERT_EQ(rig.events.answered.size(), 2u);
    EXPECT_EQ(rig.events.answered[1].second, c.reply);

    // An over-long READ does not count as one: the previous words stay 0002 0000.
    rig.port.ClearSent();
    rig.port.Deliver("READ\r\n");
    const std::string previous = c.reply == "??\r\n" ? "00020000" : "00060000";
    EXPECT_EQ(rig.port.Sent(), "R000    00060000" + previous + "\r\n");
  }
}

TEST_F(SerialLinkTest, ReplyWithoutRoomIsReportedAndKeepsThePreviousWords) {
  OpenLink();
  SetOn({0});
  port.Deliver("READ\r\n");  // 0001, received
  SetOn({1});
  port.SetSendQueueFull(true);
  port.Deliver("READ\r\n");  // 0003, lost
  port.SetSendQueueFull(false);
  SetOn({2});
  port.Deliver("READ\r\n");  // 0007; the previous words are still those the peer received

  EXPECT_EQ(events.errors, (std::vector<std::u16string>{u"Output buffer too small for block"}));
  EXPECT_EQ(port.Sent(),
            "R000    0001000000000000\r\n"
            "R000    0007000000010000\r\n");
  EXPECT_TRUE(link.IsOpen());
}

TEST(SerialLink, DecodesLinesAndEncodesRepliesWithTheCodec) {
  // A double-byte code page: 0x82 0xA0 is one character, あ.
  AnsiCodec codec;
  codec.decode = [](const std::string& bytes) {
    std::u16string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (static_cast<unsigned char>(bytes[i]) == 0x82 && i + 1 < bytes.size()) {
        out.push_back(u'あ');
        ++i;
      } else {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
      }
    }
    return out;
  };
  codec.encode = [](const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
      if (c == u'あ') {
        out += "\x82\xA0";
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return out;
  };
  LinkRig rig(codec);
  ASSERT_TRUE(rig.link.Open(3));
  rig.port.Deliver("DEVN \x82\xA0" "1\r\n");
  ASSERT_EQ(rig.commands.actions.size(), 1u);
  EXPECT_EQ(rig.commands.actions[0].command, u"DEVN あ1");

  rig.commands.head = u"あ1";
  rig.port.ClearSent();
  rig.port.Deliver("READ\r\n");
  EXPECT_EQ(rig.port.Sent(), "\x82\xA0" "1      0000000000000000\r\n");
}

TEST_F(SerialLinkTest, WithoutACodecBytesAreLatin1) {
  OpenLink();
  port.Deliver("BTRV R\xE9\xFF\r\n");
  ASSERT_EQ(commands.actions.size(), 1u);
  EXPECT_EQ(commands.actions[0].command, u"BTRV R\u00E9\u00FF");
  commands.head = u"\u00C4\u3042";  // beyond Latin-1: '?'
  port.ClearSent();
  port.Deliver("READ\r\n");
  EXPECT_EQ(port.Sent(), "\xC4?      0000000000000000\r\n");
}

// ---------------------------------------------------------------- the line time-out

TEST_F(SerialLinkTest, APartialLineIsDroppedAbout27AndAHalfSecondsAfterArming) {
  struct Case {
    std::uint64_t beforeFirstBytes;  // ms from opening to "READ"
    std::uint64_t beforeCrLf;        // ms from "READ" to its CR LF
    std::string reply;
  };
  const Case cases[] = {
      {0, 27400, kEmptyRead},
      {0, 27600, "??\r\n"},  // "READ" dropped: the CR LF alone is a line
      // Counted from arming, not from the line's first byte.
      {27000, 400, kEmptyRead},
      {27000, 600, "??\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.beforeFirstBytes << " + " << c.beforeCrLf);
    port.ClearSent();
    OpenLink();
    port.Advance(c.beforeFirstBytes);
    port.Deliver("READ");
    port.Advance(c.beforeCrLf);
    port.Deliver("\r\n");
    EXPECT_EQ(port.Sent(), c.reply);
    // A line that comes later is served: the time-out armed again.
    port.Advance(60000);
    port.Deliver("CPU\r\n");
    EXPECT_EQ(port.Sent(), c.reply + "KV\r\n");
    link.Close();
  }
}

TEST_F(SerialLinkTest, TheTimeOutWaitsWhileALineIsHandledAndRestartsAfterIt) {
  OpenLink();
  commands.duringNextAction = [&] { port.Advance(100000); };  // a long monitor action
  port.Deliver("DEVN R100\r\nRE");
  port.Advance(27400);
  port.Deliver("AD\r\n");
  EXPECT_EQ(port.Sent(), "OK\r\n" + kEmptyRead);

  // The reply re-armed it: a line left unfinished for 27.6 s is dropped.
  port.Deliver("CP");
  port.Advance(27600);
  port.Deliver("U\r\n");
  EXPECT_EQ(port.Sent(), "OK\r\n" + kEmptyRead + "??\r\n");
}

// ---------------------------------------------------------------- closing from inside, a failed port

TEST_F(SerialLinkTest, CloseInsideAnActionDropsItsReplyAndTheBytesAfterIt) {
  OpenLink();
  commands.duringNextAction = [&] { link.Close(); };  // STOP or exit from a modal box

  port.Deliver("DEVN R100\r\nCPU\r\nREAD\r\n");

  EXPECT_EQ(port.Sent(), "");
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(commands.actions.size(), 1u);
  // The line still counts as answered: its reply was dropped with the port.
  ASSERT_EQ(events.answered.size(), 1u);
  EXPECT_EQ(events.answered[0].first, "DEVN R100\r\n");
  EXPECT_TRUE(events.errors.empty());

  // A new session serves only what comes after it.
  OpenLink();
  port.Deliver("CPU\r\n");
  EXPECT_EQ(port.Sent(), "KV\r\n");
}

TEST_F(SerialLinkTest, AReadWhoseReplyWasDroppedByACloseCountsAsSent) {
  OpenLink();
  SetOn({0});
  commands.duringNextRead = [&] { link.Close(); };
  port.Deliver("READ\r\n");  // 0001, dropped with the port
  EXPECT_EQ(port.Sent(), "");

  OpenLink();
  SetOn({1});
  port.Deliver("READ\r\n");
  EXPECT_EQ(port.Sent(), "R000    0003000000010000\r\n");
}

TEST_F(SerialLinkTest, AFailedPortClosesTheLinkAndIsReportedOnce) {
  OpenLink();
  port.Deliver("RE");
  port.FailReads();

  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(events.portsLost, 1);
  EXPECT_TRUE(events.errors.empty());

  // Opened again, it starts afresh.
  OpenLink();
  port.Deliver("AD\r\nCPU\r\n");
  EXPECT_EQ(port.Sent(), "??\r\nKV\r\n");
  EXPECT_EQ(events.portsLost, 1);
}

}  // namespace
}  // namespace veldrix

// The line link on its own: a simulated port, a state table and small fakes
// for the commands and the link's events. What the peer sends goes in as byte
// chunks; what it gets back is read from the port.
#include "peers/line/line_link.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/double_byte_codec.h"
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
  std::vector<std::pair<std::string, std::string>> answered;  // line, reply
  std::vector<std::size_t> dropped;                           // each OnLinesDropped
  int portsLost = 0;
  int notReading = 0;

  void OnLineAnswered(const std::string& line, const std::string& reply) override { answered.emplace_back(line, reply); }
  void OnLinesDropped(std::size_t count, LinesDropped why) override {
    dropped.push_back(count);
    whys.push_back(why);
  }
  std::vector<LinesDropped> whys;
  void OnPeerNotReading() override { ++notReading; }
  void OnPortLost() override { ++portsLost; }
};

// The turns' platform of a message loop that runs every turn asked for.
class RunEveryTurn : public TurnPlatform {
 public:
  bool due = false;      // a turn asked for now
  bool delayed = false;  // a turn asked for later (blocked peers)
  bool UserInputWaiting() override { return false; }
  void ScheduleTurn(std::uint32_t delayMs) override { (delayMs == 0 ? due : delayed) = true; }
};

// A link on a simulated port with COM3 and COM7, its clock the port's; the
// turns due after a delivery are run at once (the delayed ones by the test).
struct LinkRig {
  explicit LinkRig(AnsiCodec codec = {}, LinkPeer peer = LinkPeer::SerialLine)
      : link(port, table, commands, events, turns, [this] { return port.Now(); }, codec, peer) {
    port.SetPorts({3, 7});
    port.afterDelivery = [this] { RunTurns(); };
  }

  void RunTurns() {
    while (platform.due) {
      platform.due = false;
      turns.OnTurn();
    }
  }
  // The message loop gets to a delayed turn.
  void RunDelayedTurn() {
    ASSERT_TRUE(platform.delayed) << "no delayed turn asked for";
    platform.delayed = false;
    turns.OnTurn();
    RunTurns();
  }

  void SetOn(std::initializer_list<int> indexes) {
    for (int i : indexes) table.curBits[static_cast<std::size_t>(i)] = 1;
  }

  SimSerialPort port;
  DeviceStateTable table;
  FakeCommands commands{port};
  RecordingEvents events;
  RunEveryTurn platform;
  PeerTurns turns{platform};
  LineLink link;
};

class LineLinkTest : public ::testing::Test, protected LinkRig {
 protected:
  void OpenLink() { ASSERT_TRUE(link.Open(3)); }
};

const std::string kEmptyRead = "R000    0000000000000000\r\n";

// ---------------------------------------------------------------- opening and closing

TEST_F(LineLinkTest, OpensTheChosenPortAt9600Baud8N1) {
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

TEST_F(LineLinkTest, APortThatCannotBeOpenedLeavesTheLinkClosedUntilItCan) {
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

TEST_F(LineLinkTest, APartialLineDoesNotOutliveTheSession) {
  const std::vector<std::pair<const char*, std::function<void(LineLink&)>>> reopenings{
      {"closed, then opened", [](LineLink& l) { l.Close(); ASSERT_TRUE(l.Open(3)); }},
      {"opened again while open", [](LineLink& l) { ASSERT_TRUE(l.Open(3)); }},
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

TEST(LineLink, ALinkThatIsGoneReceivesNothing) {
  SimSerialPort port;
  port.SetPorts({3});
  DeviceStateTable table;
  FakeCommands commands(port);
  RecordingEvents events;
  RunEveryTurn platform;
  PeerTurns turns(platform);
  {
    LineLink link(port, table, commands, events, turns, [&] { return port.Now(); });
    ASSERT_TRUE(link.Open(3));
  }
  port.Deliver("CPU\r\n");
  EXPECT_EQ(port.Sent(), "");
}

// ---------------------------------------------------------------- lines and replies

TEST_F(LineLinkTest, LinesInChunksGetOneReplyEachInOrder) {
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
}

TEST_F(LineLinkTest, EachReplyLeavesAfterItsAction) {
  OpenLink();
  port.Deliver("DEVN R100\r\nCPU\r\nBTRV R005\r\n");
  ASSERT_EQ(commands.actions.size(), 2u);
  EXPECT_EQ(commands.actions[0].command, u"DEVN R100");
  EXPECT_EQ(commands.actions[0].sentBefore, "");
  EXPECT_EQ(commands.actions[1].command, u"BTRV R005");
  EXPECT_EQ(commands.actions[1].sentBefore, "OK\r\nKV\r\n");
  EXPECT_EQ(port.Sent(), "OK\r\nKV\r\nOK\r\n");
}

TEST_F(LineLinkTest, AnActionThatFailedIsAnsweredUnknownAndTheNextLineIsServed) {
  OpenLink();
  commands.actionsSucceed = false;
  port.Deliver("DEVN R100\r\nBTRV R005\r\nCPU\r\n");
  EXPECT_EQ(port.Sent(), "??\r\n??\r\nKV\r\n");
  EXPECT_EQ(commands.actions.size(), 2u);
}

TEST_F(LineLinkTest, LinesArrivingWhileALineIsHandledAreAnsweredAfterItInOrder) {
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

TEST_F(LineLinkTest, ReadReportsTheWordsOfTheReadBefore) {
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

TEST_F(LineLinkTest, OverLongLineIsAnsweredUnknownOnceWithoutReachingTheCommands) {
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

// ---------------------------------------------------------------- more than can be answered

TEST_F(LineLinkTest, AReplyWithoutRoomWaitsForItAndTheLinesAfterItWaitBehind) {
  OpenLink();
  SetOn({0});
  port.Deliver("READ\r\n");  // 0001
  SetOn({1});
  port.SetSendQueueFull(true);  // the line is slower than the peer
  port.Deliver("READ\r\nCPU\r\nREAD\r\n");
  EXPECT_EQ(port.Sent(), "R000    0001000000000000\r\n");
  EXPECT_TRUE(link.HasWaiting());

  RunDelayedTurn();  // still no room: nothing lost, nothing out of order
  EXPECT_EQ(port.Sent(), "R000    0001000000000000\r\n");
  port.SetSendQueueFull(false);
  SetOn({2});
  RunDelayedTurn();
  // The held READ went out as it was made, and counts as the peer's previous one.
  EXPECT_EQ(port.Sent(),
            "R000    0001000000000000\r\n"
            "R000    0003000000010000\r\n"
            "KV\r\n"
            "R000    0007000000030000\r\n");
  EXPECT_FALSE(link.HasWaiting());
  EXPECT_TRUE(events.dropped.empty());
  EXPECT_EQ(events.notReading, 0);
}

TEST(LineLinkFlood, ASerialLineDropsTheNewestLinesBeyondWhatMayWaitAndSaysHowMany) {
  LinkRig rig;
  ASSERT_TRUE(rig.link.Open(3));
  rig.port.SetSendQueueFull(true);  // nothing is answered meanwhile
  const std::string line = "CPU\r\n";
  const std::size_t fit = LineLink::kMaxWaitingBytes / line.size();
  std::string flood;
  for (std::size_t i = 0; i < fit + 10; ++i) flood += line;
  rig.port.Deliver(flood);
  EXPECT_LE(rig.link.WaitingBytes(), LineLink::kMaxWaitingBytes);
  EXPECT_TRUE(rig.events.dropped.empty()) << "told once the flood is over, not line by line";

  rig.port.SetSendQueueFull(false);
  rig.RunDelayedTurn();
  // Each line that waited is answered once; the ten beyond are told as a count.
  EXPECT_EQ(rig.events.answered.size(), fit);
  EXPECT_EQ(rig.events.dropped, (std::vector<std::size_t>{10}));
  EXPECT_EQ(rig.events.whys, (std::vector<LinesDropped>{LinesDropped::TooMany}));
  rig.port.Deliver("CPU\r\n");
  EXPECT_EQ(rig.events.answered.size(), fit + 1);
}

TEST(LineLinkFlood, ATcpClientIsHeldBackBeyondWhatMayWaitAndLosesNothing) {
  LinkRig rig({}, LinkPeer::TcpClient);
  ASSERT_TRUE(rig.link.Open(3));
  rig.port.SetSendQueueFull(true);
  const std::string line = "CPU\r\n";
  std::string flood;
  for (std::size_t i = 0; i < LineLink::kMaxWaitingBytes / line.size() + 10; ++i) flood += line;
  rig.commands.actionsSucceed = true;
  // Nothing answered yet: the first reply finds no room, so the client does not read.
  rig.port.Deliver(flood);
  EXPECT_EQ(rig.events.notReading, 1);
  EXPECT_FALSE(rig.link.HasWaiting()) << "what a client that does not read sent is dropped with it";
  ASSERT_EQ(rig.events.dropped.size(), 1u);
  EXPECT_EQ(rig.events.dropped[0], flood.size() / line.size());
  EXPECT_EQ(rig.events.whys, (std::vector<LinesDropped>{LinesDropped::PeerGone}));
}

TEST(LineLinkFlood, ATcpClientThatReadsIsHeldBackNotDropped) {
  LinkRig rig({}, LinkPeer::TcpClient);
  ASSERT_TRUE(rig.link.Open(3));
  // One chunk of more than may wait: the first line is answered at once, the
  // others wait for their turns (which the test runs later).
  rig.port.afterDelivery = nullptr;
  const std::string line = "CPU\r\n";
  std::string flood;
  for (std::size_t i = 0; i < LineLink::kMaxWaitingBytes / line.size() + 10; ++i) flood += line;
  rig.port.Deliver(flood);
  EXPECT_FALSE(rig.link.Accepting()) << "the socket is to hold the rest back";
  rig.RunTurns();
  EXPECT_TRUE(rig.link.Accepting());
  EXPECT_EQ(rig.events.answered.size(), flood.size() / line.size());
  EXPECT_TRUE(rig.events.dropped.empty());
  EXPECT_EQ(rig.events.notReading, 0);
}

// The port closing (STOP, or the device gone) with lines waiting: they are
// told as left by the close, not as a flood.
TEST_F(LineLinkTest, LinesLeftWaitingByACloseAreToldSo) {
  OpenLink();
  port.afterDelivery = nullptr;  // their turns do not come before the close
  port.Deliver("DEVN R100\r\nCPU\r\nCPU\r\n");
  link.Close();
  EXPECT_EQ(events.dropped, (std::vector<std::size_t>{2}));
  EXPECT_EQ(events.whys, (std::vector<LinesDropped>{LinesDropped::Closed}));
}

TEST_F(LineLinkTest, ANewPeerDropsWhatTheOneBeforeLeftWaiting) {
  OpenLink();
  commands.duringNextAction = [&] {
    // While the first line's action runs, the peer is replaced.
    port.Deliver("CPU\r\nCPU\r\n");
    link.OnPeerChanged();
  };
  port.Deliver("DEVN R100\r\nREAD\r\n");
  // The action's reply was for the peer before: not sent to the new one.
  EXPECT_EQ(port.Sent(), "");
  EXPECT_EQ(events.dropped, (std::vector<std::size_t>{3}));
  EXPECT_EQ(events.whys, (std::vector<LinesDropped>{LinesDropped::PeerGone}));
  port.Deliver("CPU\r\n");
  EXPECT_EQ(port.Sent(), "KV\r\n");
}

TEST(LineLink, DecodesLinesAndEncodesRepliesWithTheCodec) {
  LinkRig rig(DoubleByteCodec());
  ASSERT_TRUE(rig.link.Open(3));
  rig.port.Deliver("DEVN \x82\xA0" "1\r\n");
  ASSERT_EQ(rig.commands.actions.size(), 1u);
  EXPECT_EQ(rig.commands.actions[0].command, u"DEVN あ1");

  rig.commands.head = u"あ1";
  rig.port.ClearSent();
  rig.port.Deliver("READ\r\n");
  EXPECT_EQ(rig.port.Sent(), "\x82\xA0" "1      0000000000000000\r\n");
}

TEST_F(LineLinkTest, WithoutACodecBytesAreLatin1) {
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

TEST_F(LineLinkTest, APartialLineIsDroppedAbout27AndAHalfSecondsAfterArming) {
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

TEST_F(LineLinkTest, TheTimeOutWaitsWhileALineIsHandledAndRestartsAfterIt) {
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

TEST_F(LineLinkTest, CloseInsideAnActionDropsItsReplyAndTheBytesAfterIt) {
  OpenLink();
  commands.duringNextAction = [&] { link.Close(); };  // STOP or exit from a modal box

  port.Deliver("DEVN R100\r\nCPU\r\nREAD\r\n");

  EXPECT_EQ(port.Sent(), "");
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(commands.actions.size(), 1u);
  // The line still counts as answered: its reply was dropped with the port.
  ASSERT_EQ(events.answered.size(), 1u);
  EXPECT_EQ(events.answered[0].first, "DEVN R100\r\n");

  // A new session serves only what comes after it.
  OpenLink();
  port.Deliver("CPU\r\n");
  EXPECT_EQ(port.Sent(), "KV\r\n");
}

TEST_F(LineLinkTest, AReadWhoseReplyWasDroppedByACloseCountsAsSent) {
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

TEST_F(LineLinkTest, AFailedPortClosesTheLinkAndIsReportedOnce) {
  OpenLink();
  port.Deliver("RE");
  port.FailReads();

  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(events.portsLost, 1);

  // Opened again, it starts afresh.
  OpenLink();
  port.Deliver("AD\r\nCPU\r\n");
  EXPECT_EQ(port.Sent(), "??\r\nKV\r\n");
  EXPECT_EQ(events.portsLost, 1);
}

}  // namespace
}  // namespace veldrix

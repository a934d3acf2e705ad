// The protocol on TCP beside the serial port, through the window's logic:
// the same replies, each to its own sender, one client at a time: the newest
// that is live.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "main_window_fixture.h"
#include "sim/sim_client_listener.h"

namespace veldrix {
namespace {

// Copies each UTF-16 unit into one char, which is exact for ASCII only. The status texts compared
// below are ASCII, and as std::string they print readably when a check fails.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class TcpServiceTest : public MainWindowFixture {
 protected:
  TcpServiceTest() : tcpWindow_(view_, desk_, images_, port_, port_, TestEnvironment(SettingsPath(), u'.', port_), &tcp_) {
    // The view's turns are this window's.
    port_.afterDelivery = [this] { RunTcpWindowTurns(); };
    tcp_.afterDelivery = [this] { RunTcpWindowTurns(); };
  }

  void RunTcpWindowTurns() { RunScheduledTurns(view_, tcpWindow_); }

  CommandLine Tcp(const std::u16string& endpoint) {
    std::u16string error;
    CommandLine options;
    options.tcp = ParseTcpEndpoint(endpoint, error);
    return options;
  }
  void Start(const CommandLine& options) {
    port_.SetPorts({3});
    tcpWindow_.OnCreate(options);
    tcpWindow_.HandleEvent([&] { tcpWindow_.OnStartStop(); });
  }
  // What `client` gets back for these bytes.
  std::string TcpReply(ClientId client, const std::string& bytes) {
    tcp_.Take(client);
    tcp_.Deliver(client, bytes);
    return tcp_.Take(client);
  }
  std::string StatusPort() {
    tcpWindow_.HandleEvent([&] { tcpWindow_.OnSample(); });
    return Narrow(view_.status.port);
  }

  SimClientListener tcp_;
  MainWindow tcpWindow_;
  std::function<void()> commandsDuringAction_;  // run at the first input the monitor gets
};

TEST_F(TcpServiceTest, ListensWhileTheServiceRunsOnTheAddressAskedFor) {
  Start(Tcp(u"5020"));
  EXPECT_TRUE(tcp_.IsListening());
  EXPECT_EQ(tcp_.ListenPort(), 5020);
  EXPECT_EQ(tcp_.BindAddress(), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_TRUE(port_.IsOpen()) << "the serial port is served as well";
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open; TCP 127.0.0.1:5020, no client");

  tcpWindow_.HandleEvent([&] { tcpWindow_.OnStartStop(); });
  EXPECT_FALSE(tcp_.IsListening());
  EXPECT_EQ(Narrow(view_.status.port), "Port: stopped");
}

TEST_F(TcpServiceTest, TheSettingsFileCanAskForItToo) {
  // Start gets an empty command line here, so the port and the bind address can come from these
  // two keys alone.
  WriteSettings("[Service]\r\nTcpPort=6000\r\nTcpBind=0.0.0.0\r\n");
  Start(CommandLine{});
  EXPECT_EQ(tcp_.ListenPort(), 6000);
  EXPECT_EQ(tcp_.BindAddress(), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST_F(TcpServiceTest, NoTcpUnlessAskedFor) {
  Start(CommandLine{});
  EXPECT_EQ(tcp_.Listens(), 0);
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open");
}

TEST_F(TcpServiceTest, SerialAndTcpLinesGetTheSameRepliesEachToItsSender) {
  AddMonitor();
  ShowStatesOnMonitor({0, 3});
  Start(Tcp(u"5020"));
  tcpWindow_.HandleEvent([&] { tcpWindow_.OnSample(); });
  const ClientId client = tcp_.Connect("127.0.0.1:50123");
  EXPECT_EQ(StatusPort(), "Port: COM3 open; TCP 127.0.0.1:5020, client 127.0.0.1:50123")
      << "named by the tick after it connected";

  EXPECT_EQ(TcpReply(client, "CPU\r\n"), "KV\r\n");
  EXPECT_EQ(Reply("READ\r\n"), "R000    0009000000000000\r\n");
  EXPECT_EQ(TcpReply(client, "READ\r\n"), "R000    0009000000000000\r\n") << "each sender's own previous words";
  EXPECT_EQ(TcpReply(client, "STAT\r\n"), "OK 00000\r\n");
  EXPECT_EQ(TcpReply(client, "BTRV R003\r\n"), "OK\r\n");
  EXPECT_EQ(Reply("xyz\r\n"), "??\r\n");
  EXPECT_EQ(port_.Sent().find("KV"), std::string::npos) << "no TCP reply went to the serial peer";
  tcpWindow_.HandleEvent([&] { tcpWindow_.OnSample(); });
  EXPECT_EQ(Narrow(view_.status.traffic), "Lines: 6, last xyz");
}

// The newest client replaces the one before once it is live: it has sent a
// whole line. The one before is closed with its unfinished line.
TEST_F(TcpServiceTest, ANewClientThatSendsALineReplacesTheOldOneAndStartsAFreshLine) {
  Start(Tcp(u"5020"));
  const ClientId first = tcp_.Connect("127.0.0.1:1000");
  tcp_.Deliver(first, "RE");  // the first client vanishes in the middle of a line
  const ClientId second = tcp_.Connect("127.0.0.1:2000");
  EXPECT_TRUE(tcp_.Connected(first)) << "not replaced before the newcomer has sent a line";
  EXPECT_EQ(TcpReply(second, "CPU\r\n"), "KV\r\n") << "not 'RECPU'";
  EXPECT_FALSE(tcp_.Connected(first));
  EXPECT_EQ(StatusPort(), "Port: COM3 open; TCP 127.0.0.1:5020, client 127.0.0.1:2000");
  tcp_.Disconnect(second);
  EXPECT_FALSE(tcp_.Connected(second));
  EXPECT_EQ(StatusPort(), "Port: COM3 open; TCP 127.0.0.1:5020, no client");
}

// A port check (`nc -z`) or any connection that closes or resets before it
// sent a line, while a client is being served: that client keeps being
// served, and the lines it has waiting are answered.
TEST_F(TcpServiceTest, ANewcomerThatClosesBeforeItSentALineThrowsNobodyOut) {
  AddMonitor();
  Start(Tcp(u"5020"));
  const ClientId live = tcp_.Connect("127.0.0.1:1000");
  // While its head entry runs, the newcomers come and go.
  std::vector<ClientId> checks;
  commandsDuringAction_ = [&] {
    checks.push_back(tcp_.Connect("127.0.0.1:2000"));
    tcp_.Disconnect(checks.back());
    checks.push_back(tcp_.Connect("127.0.0.1:2001"));
    tcp_.Deliver(checks.back(), "CP");
    tcp_.Reset(checks.back());
    checks.push_back(tcp_.Connect("127.0.0.1:2002"));
    tcp_.Deliver(checks.back(), "REA");
    tcp_.Disconnect(checks.back());
  };
  desk_.SetInputHook([&](const SimInput&) {
    if (commandsDuringAction_) std::exchange(commandsDuringAction_, nullptr)();
  });
  tcp_.Deliver(live, "DEVN R000\r\nCPU\r\nREAD\r\n");
  ASSERT_EQ(checks.size(), 3u) << "they came during the head entry";
  EXPECT_EQ(tcp_.Take(live), "OK\r\nKV\r\nR000    0000000000000000\r\n");
  EXPECT_TRUE(tcp_.Connected(live));
  for (ClientId check : checks) EXPECT_FALSE(tcp_.Connected(check)) << check;
  EXPECT_EQ(TcpReply(live, "CPU\r\n"), "KV\r\n");
  EXPECT_EQ(StatusPort(), "Port: COM3 open; TCP 127.0.0.1:5020, client 127.0.0.1:1000");
}

// A newcomer that stays silent waits; the one served goes: the newcomer is
// served next, with what it had sent.
TEST_F(TcpServiceTest, WhenTheClientServedGoesTheNewestNewcomerIsServed) {
  Start(Tcp(u"5020"));
  const ClientId first = tcp_.Connect("127.0.0.1:1000");
  const ClientId older = tcp_.Connect("127.0.0.1:2000");
  const ClientId newer = tcp_.Connect("127.0.0.1:3000");
  tcp_.Deliver(newer, "CP");
  tcp_.Reset(first);
  EXPECT_EQ(StatusPort(), "Port: COM3 open; TCP 127.0.0.1:5020, client 127.0.0.1:3000");
  EXPECT_EQ(TcpReply(newer, "U\r\n"), "KV\r\n") << "its bytes from before it was served";
  EXPECT_TRUE(tcp_.Connected(older)) << "still waiting";
  // Newcomers that never send are bounded: the oldest goes.
  std::vector<ClientId> silent;
  for (std::size_t i = 0; i < TcpLineService::kMaxNewcomers; ++i) silent.push_back(tcp_.Connect("127.0.0.1:4000"));
  EXPECT_FALSE(tcp_.Connected(older));
  EXPECT_TRUE(tcp_.Connected(silent.front()));
  EXPECT_TRUE(tcp_.Connected(newer));
}

// A client that closes its end right after its lines is answered them all, then let go.
TEST_F(TcpServiceTest, AClientThatClosesItsEndIsAnsweredWhatItSentThenLetGo) {
  AddMonitor();
  Start(Tcp(u"5020"));
  const ClientId client = tcp_.Connect("127.0.0.1:1000");
  tcp_.afterDelivery = nullptr;  // the turns come after the close
  tcp_.Deliver(client, "DEVN R000\r\nCPU\r\n");
  tcp_.Disconnect(client);
  EXPECT_TRUE(tcp_.Connected(client));
  RunTcpWindowTurns();
  EXPECT_EQ(tcp_.Received(client), "OK\r\nKV\r\n");
  EXPECT_FALSE(tcp_.Connected(client));
}

// Each client has its own previous READ words: a new client's first READ
// reports 0000 0000 as the previous pair, not what the one before got.
TEST_F(TcpServiceTest, EachClientHasItsOwnPreviousWords) {
  AddMonitor();
  ShowStatesOnMonitor({0, 3});
  Start(Tcp(u"5020"));
  tcpWindow_.HandleEvent([&] { tcpWindow_.OnSample(); });
  const ClientId first = tcp_.Connect("127.0.0.1:1000");
  EXPECT_EQ(TcpReply(first, "READ\r\n"), "R000    0009000000000000\r\n");
  EXPECT_EQ(TcpReply(first, "READ\r\n"), "R000    0009000000090000\r\n");
  tcp_.Disconnect(first);
  const ClientId second = tcp_.Connect("127.0.0.1:2000");
  EXPECT_EQ(TcpReply(second, "READ\r\n"), "R000    0009000000000000\r\n");
  // Replaced while it is served: the same.
  const ClientId third = tcp_.Connect("127.0.0.1:3000");
  EXPECT_EQ(TcpReply(third, "READ\r\n"), "R000    0009000000000000\r\n");
  EXPECT_EQ(TcpReply(third, "READ\r\n"), "R000    0009000000090000\r\n");
}

// More than may wait: the client is held back (its bytes stay in the socket)
// and nothing is lost; once the lines are answered it is read again.
TEST_F(TcpServiceTest, AFloodingClientIsHeldBackAndLosesNothing) {
  Start(Tcp(u"5020"));
  const ClientId client = tcp_.Connect("127.0.0.1:1000");
  tcp_.afterDelivery = nullptr;
  const std::string line = "CPU\r\n";
  std::string flood;
  for (std::size_t i = 0; i < LineLink::kMaxWaitingBytes / line.size() + 10; ++i) flood += line;
  tcp_.Deliver(client, flood);
  EXPECT_TRUE(tcp_.Held(client));
  tcp_.Deliver(client, "CPU\r\n");
  EXPECT_EQ(tcp_.HeldBack(client), 5u);
  RunTcpWindowTurns();
  EXPECT_FALSE(tcp_.Held(client));
  tcp_.Pump();
  RunTcpWindowTurns();
  const std::string got = tcp_.Received(client);
  EXPECT_EQ(got.size(), (flood.size() / line.size() + 1) * 4);
  EXPECT_EQ(tcp_.HeldBack(client), 0u);
}

// The port taken by another program at START: the serial service runs, and
// the listener is tried again every 2 s until the port is free.
TEST_F(TcpServiceTest, ATcpPortThatCannotListenIsTriedAgainUntilItCan) {
  tcp_.failListen = true;
  Start(Tcp(u"5020"));
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_TRUE(view_.IsRunning());
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open; TCP 127.0.0.1:5020 failed, retrying");
  EXPECT_EQ(tcp_.RetryMs(), KeptListening::kRetryMs) << "the listener's own retry timer, as Modbus's";

  tcp_.TickRetryTimer();
  EXPECT_FALSE(tcp_.IsListening());
  tcp_.failListen = false;  // the other program let the port go
  tcp_.TickRetryTimer();
  EXPECT_TRUE(tcp_.IsListening());
  EXPECT_EQ(tcp_.RetryMs(), 0u);
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open; TCP 127.0.0.1:5020, no client");
  const ClientId client = tcp_.Connect("127.0.0.1:1000");
  EXPECT_EQ(TcpReply(client, "CPU\r\n"), "KV\r\n");
}

TEST_F(TcpServiceTest, AListenerThatFailsIsTriedAgain) {
  Start(Tcp(u"5020"));
  const ClientId client = tcp_.Connect("127.0.0.1:1000");
  tcp_.FailListener();
  EXPECT_FALSE(tcp_.IsListening());
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open; TCP 127.0.0.1:5020 failed, retrying");
  tcp_.TickRetryTimer();
  EXPECT_TRUE(tcp_.IsListening());
  EXPECT_FALSE(tcp_.Connected(client));
  const ClientId next = tcp_.Connect("127.0.0.1:2000");
  EXPECT_EQ(TcpReply(next, "CPU\r\n"), "KV\r\n");
}

// A client whose replies find no room does not read them: it is dropped (no
// box, the status bar and STAT's service go on), and the next one is served.
TEST_F(TcpServiceTest, AClientThatDoesNotReadIsDroppedAndTheNextOneServed) {
  Start(Tcp(u"5020"));
  const ClientId sleeper = tcp_.Connect("127.0.0.1:1000");
  tcp_.SetRoom(sleeper, 0);
  tcp_.Deliver(sleeper, "READ\r\nREAD\r\nREAD\r\n");
  EXPECT_FALSE(tcp_.Connected(sleeper));
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_NE(Narrow(view_.status.traffic).find("tcp client 127.0.0.1:1000 dropped: it does not read its replies"),
            std::string::npos)
      << Narrow(view_.status.traffic);
  EXPECT_EQ(Reply("CPU\r\n"), "KV\r\n") << "the serial peer is served meanwhile";

  const ClientId next = tcp_.Connect("127.0.0.1:2000");
  EXPECT_EQ(TcpReply(next, "CPU\r\n"), "KV\r\n");
}

// Lines from the serial line and a TCP client take turns, one each: a flood
// of head entries on one holds the other's reply for one action at most.
TEST_F(TcpServiceTest, SerialAndTcpLinesTakeTurns) {
  AddMonitor();
  Start(Tcp(u"5020"));
  const ClientId client = tcp_.Connect("127.0.0.1:1000");
  std::vector<std::string> order;  // who got a reply, in turn
  std::size_t serialSeen = 0, tcpSeen = 0;
  const auto note = [&] {
    for (; serialSeen < port_.Sent().size(); serialSeen += 4) order.push_back("serial");
    for (; tcpSeen < tcp_.Received(client).size(); tcpSeen += 4) order.push_back("tcp");
  };
  desk_.SetInputHook([&](const SimInput&) { note(); });
  port_.afterDelivery = nullptr;
  tcp_.afterDelivery = nullptr;
  port_.Deliver("DEVN R000\r\nDEVN R000\r\nDEVN R000\r\nDEVN R000\r\n");
  tcp_.Deliver(client, "CPU\r\nCPU\r\n");
  RunTcpWindowTurns();
  note();
  EXPECT_EQ(order, (std::vector<std::string>{"serial", "tcp", "serial", "tcp", "serial", "serial"}));
}

// With --port none there is no serial port to open: no "ComPort Open Error",
// TCP alone is served.
TEST_F(TcpServiceTest, PortNoneServesTcpAlone) {
  CommandLine options = Tcp(u"5020");
  options.noSerialPort = true;
  Start(options);
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_EQ(port_.Opens(), 0);
  EXPECT_TRUE(view_.IsRunning());
  EXPECT_EQ(Narrow(view_.status.port), "Port: none; TCP 127.0.0.1:5020, no client");
  const ClientId client = tcp_.Connect("127.0.0.1:1000");
  EXPECT_EQ(TcpReply(client, "CPU\r\n"), "KV\r\n");
}

}  // namespace
}  // namespace veldrix

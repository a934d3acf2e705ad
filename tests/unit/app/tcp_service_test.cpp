// The protocol on TCP beside the serial port, through the window's logic:
// the same replies, each to its own sender, one client at a time.
#include <gtest/gtest.h>

#include <string>

#include "main_window_fixture.h"
#include "sim/sim_tcp_listener.h"

namespace veldrix {
namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class TcpServiceTest : public MainWindowFixture {
 protected:
  TcpServiceTest() : tcpWindow_(view_, desk_, images_, port_, port_, TestEnvironment(SettingsPath(), u'.', port_), &tcp_) {
    // The view's turns are this window's.
    port_.afterDelivery = [this] { RunTcpWindowTurns(); };
    tcp_.afterDelivery = [this] { RunTcpWindowTurns(); };
  }

  void RunTcpWindowTurns() {
    while (view_.TakeScheduledTurn()) tcpWindow_.HandleServiceEvent([&] { tcpWindow_.OnTurn(); });
  }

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
  std::string TcpReply(const std::string& bytes) {
    const std::size_t before = tcp_.Received().size();
    tcp_.Deliver(bytes);
    return tcp_.Received().substr(before);
  }

  SimTcpListener tcp_;
  MainWindow tcpWindow_;
};

TEST_F(TcpServiceTest, ListensWhileTheServiceRunsOnTheAddressAskedFor) {
  Start(Tcp(u"5020"));
  EXPECT_TRUE(tcp_.Listening());
  EXPECT_EQ(tcp_.ListenPort(), 5020);
  EXPECT_EQ(tcp_.BindAddress(), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_TRUE(port_.IsOpen()) << "the serial port is served as well";
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open; TCP 127.0.0.1:5020, no client");

  tcpWindow_.HandleEvent([&] { tcpWindow_.OnStartStop(); });
  EXPECT_FALSE(tcp_.Listening());
  EXPECT_EQ(Narrow(view_.status.port), "Port: stopped");
}

TEST_F(TcpServiceTest, TheSettingsFileCanAskForItToo) {
  WriteSettings("[Service]\r\nTcpPort=6000\r\nTcpBind=0.0.0.0\r\n");
  Start(CommandLine{});
  EXPECT_EQ(tcp_.ListenPort(), 6000);
  EXPECT_EQ(tcp_.BindAddress(), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST_F(TcpServiceTest, NoTcpUnlessAskedFor) {
  Start(CommandLine{});
  EXPECT_FALSE(tcp_.Listening());
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open");
}

TEST_F(TcpServiceTest, SerialAndTcpLinesGetTheSameRepliesEachToItsSender) {
  AddMonitor();
  ShowStatesOnMonitor({0, 3});
  Start(Tcp(u"5020"));
  tcpWindow_.HandleEvent([&] { tcpWindow_.OnSample(); });
  tcp_.Connect("127.0.0.1:50123");
  tcpWindow_.HandleEvent([&] { tcpWindow_.OnSample(); });
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open; TCP 127.0.0.1:5020, client 127.0.0.1:50123")
      << "named by the tick after it connected";

  EXPECT_EQ(TcpReply("CPU\r\n"), "KV\r\n");
  EXPECT_EQ(Reply("READ\r\n"), "R000    0009000000000000\r\n");
  EXPECT_EQ(TcpReply("READ\r\n"), "R000    0009000000000000\r\n") << "each sender's own previous words";
  EXPECT_EQ(TcpReply("STAT\r\n"), "OK 00000\r\n");
  EXPECT_EQ(TcpReply("BTRV R003\r\n"), "OK\r\n");
  EXPECT_EQ(Reply("xyz\r\n"), "??\r\n");
  EXPECT_EQ(port_.Sent().find("KV"), std::string::npos) << "no TCP reply went to the serial peer";
  tcpWindow_.HandleEvent([&] { tcpWindow_.OnSample(); });
  EXPECT_EQ(Narrow(view_.status.traffic), "Lines: 6, last xyz");
}

TEST_F(TcpServiceTest, ANewClientReplacesTheOldOneAndStartsAFreshLine) {
  Start(Tcp(u"5020"));
  tcp_.Connect("127.0.0.1:1000");
  tcp_.Deliver("RE");  // the first client vanishes in the middle of a line
  tcp_.Connect("127.0.0.1:2000");
  EXPECT_EQ(TcpReply("CPU\r\n"), "KV\r\n") << "not 'RECPU'";
  tcp_.Disconnect();
  tcpWindow_.HandleEvent([&] { tcpWindow_.OnSample(); });
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open; TCP 127.0.0.1:5020, no client");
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
  EXPECT_EQ(view_.retryIntervalMs, MainWindow::kRetryMs);

  tcpWindow_.HandleServiceEvent([&] { tcpWindow_.OnRetry(); });
  EXPECT_FALSE(tcp_.Listening());
  tcp_.failListen = false;  // the other program let the port go
  tcpWindow_.HandleServiceEvent([&] { tcpWindow_.OnRetry(); });
  EXPECT_TRUE(tcp_.Listening());
  EXPECT_EQ(view_.retryIntervalMs, 0u);
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open; TCP 127.0.0.1:5020, no client");
  tcp_.Connect("127.0.0.1:1000");
  EXPECT_EQ(TcpReply("CPU\r\n"), "KV\r\n");
}

TEST_F(TcpServiceTest, AListenerThatFailsIsTriedAgain) {
  Start(Tcp(u"5020"));
  tcp_.FailListener();
  EXPECT_FALSE(tcp_.Listening());
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open; TCP 127.0.0.1:5020 failed, retrying");
  tcpWindow_.HandleServiceEvent([&] { tcpWindow_.OnRetry(); });
  EXPECT_TRUE(tcp_.Listening());
}

// A client whose replies find no room does not read them: it is dropped (no
// box, the status bar and STAT's service go on), and the next one is served.
TEST_F(TcpServiceTest, AClientThatDoesNotReadIsDroppedAndTheNextOneServed) {
  Start(Tcp(u"5020"));
  tcp_.Connect("127.0.0.1:1000");
  tcp_.clientNotReading = true;
  tcp_.Deliver("READ\r\nREAD\r\nREAD\r\n");
  EXPECT_EQ(tcp_.Drops(), 1);
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_NE(Narrow(view_.status.traffic).find("tcp client 127.0.0.1:1000 dropped: it does not read its replies"),
            std::string::npos)
      << Narrow(view_.status.traffic);
  EXPECT_EQ(Reply("CPU\r\n"), "KV\r\n") << "the serial peer is served meanwhile";

  tcp_.Connect("127.0.0.1:2000");
  EXPECT_EQ(TcpReply("CPU\r\n"), "KV\r\n");
}

// Lines from the serial line and a TCP client take turns, one each: a flood
// of head entries on one holds the other's reply for one action at most.
TEST_F(TcpServiceTest, SerialAndTcpLinesTakeTurns) {
  AddMonitor();
  Start(Tcp(u"5020"));
  tcp_.Connect("127.0.0.1:1000");
  std::vector<std::string> order;  // who got a reply, in turn
  std::size_t serialSeen = 0, tcpSeen = 0;
  const auto note = [&] {
    for (; serialSeen < port_.Sent().size(); serialSeen += 4) order.push_back("serial");
    for (; tcpSeen < tcp_.Received().size(); tcpSeen += 4) order.push_back("tcp");
  };
  desk_.SetInputHook([&](const SimInput&) { note(); });
  port_.afterDelivery = nullptr;
  tcp_.afterDelivery = nullptr;
  port_.Deliver("DEVN R000\r\nDEVN R000\r\nDEVN R000\r\nDEVN R000\r\n");
  tcp_.Deliver("CPU\r\nCPU\r\n");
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
  tcp_.Connect("127.0.0.1:1000");
  EXPECT_EQ(TcpReply("CPU\r\n"), "KV\r\n");
}

}  // namespace
}  // namespace veldrix

// The Modbus TCP server through the window's logic: listening while the
// service runs, requests of many clients each answered to its sender from the
// states the monitor shows, writes that drive the monitor, the bounds that
// keep a hostile client from growing memory or stopping anything, and what
// the status bar and the traffic log say.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../peers/hex_bytes.h"
#include "main_window_fixture.h"
#include "peers/modbus/modbus_framer.h"
#include "sim/sim_client_listener.h"

namespace veldrix {
namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A request ADU: transaction id, unit id, the PDU in hex.
std::string Request(std::uint16_t transaction, std::uint8_t unit, const std::string& pduHex) {
  return EncodeModbusAdu(ModbusAdu{transaction, unit, Hex(pduHex)});
}
std::string Response(std::uint16_t transaction, std::uint8_t unit, const std::string& pduHex) {
  return Request(transaction, unit, pduHex);
}

class ModbusServiceTest : public MainWindowFixture {
 protected:
  ModbusServiceTest()
      : env_(LoggedEnvironment()), modbusWindow_(view_, desk_, images_, port_, port_, env_, nullptr, &modbus_) {
    // The view's turns are this window's.
    port_.afterDelivery = [this] { RunModbusWindowTurns(); };
    modbus_.afterDelivery = [this] { RunModbusWindowTurns(); };
  }
  void RunModbusWindowTurns() { RunScheduledTurns(view_, modbusWindow_); }

  AppEnvironment LoggedEnvironment() {
    AppEnvironment env = TestEnvironment(SettingsPath(), u'.', port_);
    env.localTime = [] { return LocalTime{2026, 12, 16, 8, 0, 0, 0}; };
    return env;
  }
  CommandLine Modbus(const std::u16string& endpoint, bool writes = false) {
    std::u16string error;
    CommandLine options;
    options.modbus = ParseTcpEndpoint(endpoint, error);
    options.modbusWrite = writes;
    options.logFile = (dir_ / "traffic.log").u16string();
    return options;
  }
  void Start(const CommandLine& options) {
    port_.SetPorts({3});
    modbusWindow_.OnCreate(options);
    Do([](MainWindow& w) { w.OnStartStop(); });
  }
  void Do(const std::function<void(MainWindow&)>& handler) {
    modbusWindow_.HandleEvent([&] { handler(modbusWindow_); });
  }
  void Tick() { Do([](MainWindow& w) { w.OnSample(); }); }
  // The monitor with these devices ON, sampled once, the service running with writes on.
  ClientId StartReadingMonitor(std::initializer_list<int> on, bool writes = true) {
    AddMonitor();
    ShowStatesOnMonitor(on);
    Start(Modbus(u"1502", writes));
    Tick();
    return modbus_.Connect("127.0.0.1:50001");
  }
  // What the client gets back for these bytes.
  std::string Ask(ClientId client, const std::string& bytes) {
    modbus_.Take(client);
    modbus_.Deliver(client, bytes);
    return modbus_.Take(client);
  }
  std::string Log() const {
    std::ifstream in(dir_ / "traffic.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string StatusPort() {
    Tick();
    return Narrow(view_.status.port);
  }

  SimClientListener modbus_;
  AppEnvironment env_;
  MainWindow modbusWindow_;
};

TEST_F(ModbusServiceTest, ListensWhileTheServiceRunsOnTheAddressAskedFor) {
  Start(Modbus(u"1502"));
  EXPECT_TRUE(modbus_.IsListening());
  EXPECT_EQ(modbus_.ListenPort(), 1502);
  EXPECT_EQ(modbus_.BindAddress(), (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_TRUE(port_.IsOpen()) << "the serial port is served as well";
  EXPECT_EQ(StatusPort(), "Port: COM3 open; Modbus 127.0.0.1:1502, no client");
  const ClientId a = modbus_.Connect("127.0.0.1:50001");
  EXPECT_EQ(StatusPort(), "Port: COM3 open; Modbus 127.0.0.1:1502, client 127.0.0.1:50001");
  modbus_.Connect("10.0.0.7:40000");
  EXPECT_EQ(StatusPort(), "Port: COM3 open; Modbus 127.0.0.1:1502, 2 clients");
  modbus_.Disconnect(a);
  EXPECT_EQ(StatusPort(), "Port: COM3 open; Modbus 127.0.0.1:1502, client 10.0.0.7:40000");

  Do([](MainWindow& w) { w.OnStartStop(); });
  EXPECT_FALSE(modbus_.IsListening());
  EXPECT_EQ(modbus_.ClientCount(), 0u) << "STOP closes every client";
  EXPECT_EQ(Narrow(view_.status.port), "Port: stopped");
  EXPECT_NE(Log().find("! modbus listening on 127.0.0.1:1502, writes off"), std::string::npos) << Log();
}

TEST_F(ModbusServiceTest, NoModbusUnlessAskedFor) {
  Start(CommandLine{});
  EXPECT_EQ(modbus_.Listens(), 0);
  EXPECT_EQ(StatusPort(), "Port: COM3 open");
}

// The settings file's keys: a bad one is logged and not used, and every one
// stays in the file as it was written (the save adds none to a file without them).
TEST_F(ModbusServiceTest, TheSettingsFileCanAskForIt) {
  struct Case {
    std::string service;
    bool listens;
    std::array<std::uint8_t, 4> address;
    bool writes;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"ModbusPort=1503\r\nModbusBind=0.0.0.0\r\nModbusWrite=1\r\n", true, {0, 0, 0, 0}, true, "writes on"},
      {"ModbusPort=1503\r\n", true, {127, 0, 0, 1}, false, "writes off"},
      {"ModbusPort=1503\r\nModbusWrite=yes\r\n", true, {127, 0, 0, 1}, false, "writes off"},
      {"ModbusPort=1503\r\nModbusWrite=0x1\r\n", true, {127, 0, 0, 1}, false, "writes off"},
      {"ModbusPort=70000\r\n", false, {}, false, "ModbusPort and ModbusBind not used: Not a TCP port (1 to 65535): 70000"},
      {"ModbusPort=1503\r\nModbusBind=pc.local\r\n", false, {}, false,
       "ModbusPort and ModbusBind not used: Not an IPv4 address: pc.local"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    const std::filesystem::path logFile = dir_ / ("settings-" + std::to_string(++run) + ".log");
    const std::string file = "[Service]\r\n" + c.service;
    WriteSettings(file);
    SimClientListener listener;
    HeadlessView view;
    AppEnvironment env = LoggedEnvironment();
    {
      MainWindow window(view, desk_, images_, port_, port_, env, nullptr, &listener);
      port_.SetPorts({3});
      CommandLine options;
      options.logFile = logFile.u16string();
      window.OnCreate(options);
      window.HandleEvent([&] { window.OnStartStop(); });
      EXPECT_EQ(listener.IsListening(), c.listens);
      if (c.listens) {
        EXPECT_EQ(listener.ListenPort(), 1503);
        EXPECT_EQ(listener.BindAddress(), c.address);
        const ClientId client = listener.Connect("127.0.0.1:50001");
        // Write holding register 0 = 100: refused (01) with writes off; with writes on
        // it reaches the head entry, which fails (04) with no monitor on this desktop.
        listener.Deliver(client, Request(1, 1, "06 0000 0064"));
        EXPECT_EQ(listener.Received(client), Response(1, 1, c.writes ? "86 04" : "86 01"));
      }
      window.HandleEvent([&] { window.OnStartStop(); });
      window.OnDestroy();
    }
    std::ifstream in(logFile, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    std::ifstream saved(SettingsPath(), std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(after.find(c.service), std::string::npos) << after;
  }
}

TEST_F(ModbusServiceTest, TheCommandLineWinsOverTheSettingsFile) {
  WriteSettings("[Service]\r\nModbusPort=1503\r\n");
  Start(Modbus(u"0.0.0.0:1504"));
  EXPECT_EQ(modbus_.ListenPort(), 1504);
  EXPECT_EQ(modbus_.BindAddress(), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

// Every table, read as the monitor shows it: R000, R003, R017 and R031 ON.
TEST_F(ModbusServiceTest, ReadsEveryTableAsTheMonitorShowsIt) {
  const ClientId client = StartReadingMonitor({0, 3, 17, 31});
  struct Case {
    const char* what;
    std::string request;
    std::string response;
  };
  const std::vector<Case> cases = {
      {"02 discrete inputs 0..31", "02 0000 0020", "02 04 09 00 02 80"},
      {"01 coils 0..31", "01 0000 0020", "01 04 09 00 02 80"},
      {"02 discrete input 17 alone", "02 0011 0001", "02 01 01"},
      {"04 input registers 0..3: READ words, head, health OK", "04 0000 0004", "04 08 0009 8002 0000 0000"},
      {"03 holding register 0: the head's number", "03 0000 0001", "03 02 0000"},
      {"43/14 device identification, individual: the vendor", "2B 0E 04 00", "2B 0E 04 81 00 00 01 00 07 56454C44524958"},
  };
  std::uint16_t transaction = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Any unit id is answered, and echoed with the transaction id.
    const std::uint8_t unit = static_cast<std::uint8_t>(transaction * 7);
    EXPECT_EQ(Ask(client, Request(transaction, unit, c.request)), Response(transaction, unit, c.response));
    ++transaction;
  }
  // The sample's age (register 4) is the clock's time since the tick that read the monitor.
  port_.Advance(250);
  EXPECT_EQ(Ask(client, Request(1, 1, "04 0004 0001")), Response(1, 1, "04 02 00FA"));
}

TEST_F(ModbusServiceTest, HealthIsStatsWordAsANumber) {
  Start(Modbus(u"1502"));
  const ClientId client = modbus_.Connect("127.0.0.1:50001");
  // START's head entry found no monitor on the desktop: no age, and STAT's word.
  EXPECT_EQ(Ask(client, Request(1, 1, "04 0003 0002")), Response(1, 1, "04 04 0003 FFFF")) << "NOWINDOW, no age";
  Tick();
  EXPECT_EQ(Ask(client, Request(2, 1, "04 0003 0001")), Response(2, 1, "04 02 0003")) << "NOWINDOW";
}

TEST_F(ModbusServiceTest, WritesDriveTheMonitorAndAreAnsweredOnceItHasRun) {
  const ClientId client = StartReadingMonitor({0, 3});
  std::string typed;
  std::vector<ScreenPoint> clicks;
  std::size_t receivedDuringInput = 0;
  desk_.SetInputHook([&](const SimInput& in) {
    receivedDuringInput += modbus_.Received(client).size();
    if (in.kind == SimInput::Kind::KeyDown) typed.push_back(static_cast<char>(in.vk));
    if (in.kind == SimInput::Kind::MouseDown) clicks.push_back(in.pointer);
  });

  // 06: holding register 0 = 100, the head device entry as DEVN R100.
  EXPECT_EQ(Ask(client, Request(1, 1, "06 0000 0064")), Response(1, 1, "06 0000 0064"));
  EXPECT_EQ(typed, "\rR100\r");
  EXPECT_EQ(view_.headDevice, u"R100");
  EXPECT_EQ(receivedDuringInput, 0u) << "answered after the action, not during it";
  // 16: back to R000.
  typed.clear();
  EXPECT_EQ(Ask(client, Request(2, 1, "10 0000 0001 02 0000")), Response(2, 1, "10 0000 0001"));
  EXPECT_EQ(typed, "\rR000\r");
  Tick();

  // 05: R003 is ON; made OFF, it is inverted: one click on its row. R004 is
  // OFF already: OFF sends nothing.
  clicks.clear();
  EXPECT_EQ(Ask(client, Request(3, 1, "05 0003 0000")), Response(3, 1, "05 0003 0000"));
  EXPECT_EQ(clicks, (std::vector<ScreenPoint>{{774, 194}})) << "pane at (50, 40): y = 40 + 46 + 36 * 3";
  EXPECT_EQ(view_.targetDevice, u"R003");
  clicks.clear();
  EXPECT_EQ(Ask(client, Request(4, 1, "05 0004 0000")), Response(4, 1, "05 0004 0000"));
  EXPECT_TRUE(clicks.empty());
  // 15: coils 0..4 = 1 0 0 1 1 against what the monitor shows, 1 0 0 0 0:
  // R003 and R004 inverted, in address order.
  EXPECT_EQ(Ask(client, Request(5, 1, "0F 0000 0005 01 19")), Response(5, 1, "0F 0000 0005"));
  EXPECT_EQ(clicks, (std::vector<ScreenPoint>{{774, 194}, {774, 230}}));
  EXPECT_EQ(Ask(client, Request(6, 1, "01 0000 0005")), Response(6, 1, "01 01 19")) << "what the monitor shows";
  EXPECT_TRUE(view_.Boxes().empty());
}

TEST_F(ModbusServiceTest, ExceptionsForWhatCannotBeDone) {
  struct Case {
    const char* what;
    bool writes;
    bool monitor;
    std::string request;
    std::string response;
  };
  const std::vector<Case> cases = {
      {"01 a write with writes off", false, true, "05 0003 FF00", "85 01"},
      {"01 a register write with writes off", false, true, "10 0000 0001 02 0064", "90 01"},
      {"01 a function not served", true, true, "07", "87 01"},
      {"02 discrete inputs past 31", true, true, "02 0010 0011", "82 02"},
      {"02 input register 6", true, true, "04 0006 0001", "84 02"},
      {"03 a quantity of 0", true, true, "01 0000 0000", "81 03"},
      {"03 a head number whose bit part is over 15", true, true, "06 0000 0074", "86 03"},
      {"04 a head entry without a monitor", true, false, "06 0000 0064", "86 04"},
      {"04 an inversion without a monitor", true, false, "05 0000 FF00", "85 04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimClientListener listener;
    SimDesktop desk;
    HeadlessView view;
    MainWindow window(view, desk, images_, port_, port_, LoggedEnvironment(), nullptr, &listener);
    if (c.monitor) {
      const Hwnd monitor = desk.AddWindow(0, kMonitorTitle, ScreenRect{0, 0, 1000, 1360});
      desk.AddWindow(monitor, u"", ScreenRect{0, 0, 1000, 30});
      const Hwnd frame = desk.AddWindow(monitor, u"", ScreenRect{0, 30, 1000, 1360});
      desk.AddWindow(frame, u"", ScreenRect{50, 40, 1000, 1350});
    }
    port_.SetPorts({3});
    window.OnCreate(Modbus(u"1502", c.writes));
    window.HandleEvent([&] { window.OnStartStop(); });
    window.HandleEvent([&] { window.OnSample(); });
    const std::size_t inputs = desk.Log().size();
    const ClientId client = listener.Connect("127.0.0.1:50001");
    listener.Deliver(client, Request(9, 3, c.request));
    EXPECT_EQ(listener.Received(client), Response(9, 3, c.response));
    if (c.monitor) {
      EXPECT_EQ(std::count_if(desk.Log().begin() + static_cast<std::ptrdiff_t>(inputs), desk.Log().end(),
                              [](const std::string& e) { return e.rfind("mouse_event", 0) == 0 || e.rfind("keybd_event", 0) == 0; }),
                0)
          << "nothing reached the monitor";
    }
    EXPECT_TRUE(view.Boxes().empty());
    window.HandleEvent([&] { window.OnStartStop(); });
  }
}

TEST_F(ModbusServiceTest, EachClientGetsItsOwnResponsesAndTheSerialPeerItsReplies) {
  const ClientId a = StartReadingMonitor({1});
  const ClientId b = modbus_.Connect("127.0.0.1:50002");
  // Each sends a request cut in two, the other's bytes in between, with a serial line among them.
  const std::string readA = Request(1, 1, "02 0000 0008");
  const std::string readB = Request(2, 2, "04 0000 0001");
  modbus_.Deliver(a, readA.substr(0, 5));
  modbus_.Deliver(b, readB.substr(0, 9));
  EXPECT_EQ(Reply("CPU\r\n"), "KV\r\n");
  modbus_.Deliver(a, readA.substr(5));
  modbus_.Deliver(b, readB.substr(9));
  EXPECT_EQ(modbus_.Received(a), Response(1, 1, "02 01 02"));
  EXPECT_EQ(modbus_.Received(b), Response(2, 2, "04 02 0002"));
  EXPECT_EQ(port_.Sent().find('\x02'), std::string::npos) << "no Modbus byte on the serial line";
}

TEST_F(ModbusServiceTest, ANinthClientIsClosedAtOnceAndLogged) {
  Start(Modbus(u"1502"));
  std::vector<ClientId> clients;
  for (int i = 0; i < 9; ++i) clients.push_back(modbus_.Connect("127.0.0.1:" + std::to_string(50001 + i)));
  EXPECT_FALSE(modbus_.Connected(clients[8]));
  EXPECT_NE(Log().find("! modbus client 127.0.0.1:50009 refused: 8 clients already"), std::string::npos) << Log();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Ask(clients[static_cast<std::size_t>(i)], Request(7, 1, "03 0000 0001")), Response(7, 1, "03 02 0000"));
  }
  EXPECT_EQ(StatusPort(), "Port: COM3 open; Modbus 127.0.0.1:1502, 8 clients");
  // One leaves: the next that comes is served.
  modbus_.Disconnect(clients[0]);
  const ClientId next = modbus_.Connect("127.0.0.1:50010");
  EXPECT_EQ(Ask(next, Request(8, 1, "03 0000 0001")), Response(8, 1, "03 02 0000"));
}

// A frame with an impossible length (or protocol id) closes its client, logged
// with what was wrong; the other clients and the serial peer go on.
TEST_F(ModbusServiceTest, ABadHeaderClosesOnlyItsClient) {
  struct Case {
    std::string header;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"0001 0000 012C 01", "closed: length 300, not 2 to 254"},
      {"0001 0000 0001 01", "closed: length 1, not 2 to 254"},
      {"0001 0001 0006 01", "closed: protocol id 1, not 0"},
  };
  Start(Modbus(u"1502"));
  const ClientId good = modbus_.Connect("127.0.0.1:50001");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    const ClientId bad = modbus_.Connect("127.0.0.1:50002");
    EXPECT_EQ(Ask(bad, Request(5, 1, "03 0000 0001")), Response(5, 1, "03 02 0000"));
    // A bad header, and a request in the same bytes after it: what follows a
    // bad header cannot be framed, so nothing of it is answered.
    modbus_.Deliver(bad, Hex(c.header) + std::string(5, '\0') + Request(6, 1, "03 0000 0001"));
    EXPECT_FALSE(modbus_.Connected(bad));
    EXPECT_TRUE(modbus_.Take(bad).empty());
    EXPECT_NE(Log().find("! modbus client 127.0.0.1:50002 " + c.logged), std::string::npos) << Log();
    EXPECT_EQ(Ask(good, Request(6, 1, "03 0000 0001")), Response(6, 1, "03 02 0000"));
  }
  EXPECT_EQ(Reply("CPU\r\n"), "KV\r\n");
}

TEST_F(ModbusServiceTest, AClientThatReadsNoResponsesIsClosedOnceItsSendBufferIsFull) {
  Start(Modbus(u"1502"));
  const ClientId reader = modbus_.Connect("127.0.0.1:50001");
  const ClientId sleeper = modbus_.Connect("127.0.0.1:50002");
  const std::string request = Request(1, 1, "03 0000 0001");
  const std::size_t responseSize = Response(1, 1, "03 02 0000").size();
  modbus_.SetRoom(sleeper, 3 * responseSize);
  std::string flood;
  for (int i = 0; i < 10; ++i) flood += request;
  modbus_.Deliver(sleeper, flood);
  EXPECT_EQ(modbus_.Received(sleeper).size(), 3 * responseSize) << "what fitted went out";
  EXPECT_FALSE(modbus_.Connected(sleeper));
  EXPECT_NE(Log().find("! modbus client 127.0.0.1:50002 closed: 16 KiB of responses not read"), std::string::npos)
      << Log();
  EXPECT_EQ(Ask(reader, request), Response(1, 1, "03 02 0000"));
}

// Requests wait for their turns among the peers: one a turn, the clients in
// turn, each its own in order.
TEST_F(ModbusServiceTest, RequestsWaitForTheirTurnsAndAreAnsweredOneATurnInRoundRobin) {
  SimClientListener listener;
  PeerTurns turns(view_);
  ModbusService service(listener, window_.States(), window_, turns);
  ModbusOptions options;
  options.endpoint.port = 1502;
  service.Start(options, nullptr);
  const ClientId a = listener.Connect("127.0.0.1:50001");
  const ClientId b = listener.Connect("127.0.0.1:50002");
  view_.userInputWaiting = true;  // the user's click goes first: the turns wait
  listener.Deliver(a, Request(1, 1, "03 0000 0001") + Request(2, 1, "03 0000 0001") + Request(3, 1, "03 0000 0001"));
  listener.Deliver(b, Request(11, 1, "03 0000 0001"));
  EXPECT_TRUE(listener.Received(a).empty()) << "nothing answered before its turn";
  view_.userInputWaiting = false;
  const auto transactions = [&](ClientId id) {
    std::string ids;
    const std::string got = listener.Received(id);
    for (std::size_t at = 0; at + 7 <= got.size(); at += 9 + 2) ids += std::to_string(static_cast<unsigned char>(got[at + 1])) + " ";
    return ids;
  };
  std::vector<std::string> order;
  while (view_.TakeScheduledTurn()) {
    turns.OnTurn();
    order.push_back(transactions(a) + "| " + transactions(b));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"1 | ", "1 | 11 ", "1 2 | 11 ", "1 2 3 | 11 "}));
  EXPECT_FALSE(service.HasWaiting());
  EXPECT_EQ(listener.Received(a).size(), 3 * 11u);
}

// Through the window, Modbus requests take turns with the serial lines: a
// flood of head entries on the line holds a Modbus read for one action at most.
TEST_F(ModbusServiceTest, ModbusRequestsTakeTurnsWithTheSerialLines) {
  const ClientId scada = StartReadingMonitor({0, 3});
  std::vector<std::string> order;  // who got an answer, in turn
  std::size_t serialSeen = 0;
  bool modbusSeen = false;
  const auto note = [&] {
    for (; serialSeen < port_.Sent().size(); serialSeen += 4) order.push_back("serial");
    if (!modbusSeen && !modbus_.Received(scada).empty()) {
      modbusSeen = true;
      order.push_back("modbus");
    }
  };
  desk_.SetInputHook([&](const SimInput&) { note(); });
  port_.afterDelivery = nullptr;
  modbus_.afterDelivery = nullptr;
  port_.ClearSent();
  port_.Deliver("DEVN R000\r\nDEVN R000\r\nDEVN R000\r\n");
  modbus_.Deliver(scada, Request(1, 1, "04 0003 0001"));  // health
  RunModbusWindowTurns();
  note();
  EXPECT_EQ(order, (std::vector<std::string>{"serial", "modbus", "serial", "serial"}));
  // Asked between two head entries: the first one's own look read the rows, live.
  EXPECT_EQ(modbus_.Received(scada), Response(1, 1, "04 02 0000"));
}

TEST_F(ModbusServiceTest, AClientWithMoreThan64KiBOfRequestsWaitingIsClosed) {
  SimClientListener listener;
  PeerTurns turns(view_);
  ModbusService service(listener, window_.States(), window_, turns);
  ModbusOptions options;
  options.endpoint.port = 1502;
  service.Start(options, nullptr);
  view_.userInputWaiting = true;  // the turns wait
  const ClientId patient = listener.Connect("127.0.0.1:50001");
  const ClientId flooder = listener.Connect("127.0.0.1:50002");
  listener.Deliver(patient, Request(1, 1, "03 0000 0001"));
  const std::string request = Request(2, 1, "03 0000 0001");  // 12 bytes
  std::string flood;
  while (flood.size() <= ModbusService::kMaxWaitingBytes) flood += request;
  listener.Deliver(flooder, flood.substr(0, ModbusService::kMaxWaitingBytes / 12 * 12));
  EXPECT_TRUE(listener.Connected(flooder)) << "64 KiB may wait";
  listener.Deliver(flooder, request);
  EXPECT_FALSE(listener.Connected(flooder));
  EXPECT_EQ(service.ClientCount(), 1u);
  view_.userInputWaiting = false;
  RunScheduledTurns(view_, turns);
  EXPECT_EQ(listener.Received(patient), Response(1, 1, "03 02 0000"));
}

TEST_F(ModbusServiceTest, APortThatCannotBeListenedOnIsTriedAgainEveryTwoSeconds) {
  modbus_.failListen = true;
  Start(Modbus(u"1502"));
  EXPECT_TRUE(view_.IsRunning());
  EXPECT_TRUE(port_.IsOpen()) << "the serial port is served all the same";
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_EQ(StatusPort(), "Port: COM3 open; Modbus 127.0.0.1:1502 failed, retrying");
  EXPECT_EQ(modbus_.RetryMs(), 2000u);
  EXPECT_NE(Log().find("! modbus cannot listen on 127.0.0.1:1502 (bind failed (error 10048)), retrying every 2 s"),
            std::string::npos)
      << "the system's reason in the log" << Log();

  modbus_.TickRetryTimer();
  EXPECT_EQ(modbus_.Listens(), 2);
  modbus_.failListen = false;
  modbus_.TickRetryTimer();
  EXPECT_TRUE(modbus_.IsListening());
  EXPECT_EQ(modbus_.RetryMs(), 0u) << "the timer stops once it listens";
  EXPECT_EQ(StatusPort(), "Port: COM3 open; Modbus 127.0.0.1:1502, no client");

  // Listening fails later on (the network went down): the same again.
  modbus_.FailListener();
  EXPECT_EQ(StatusPort(), "Port: COM3 open; Modbus 127.0.0.1:1502 failed, retrying");
  EXPECT_EQ(modbus_.RetryMs(), 2000u);
  modbus_.TickRetryTimer();
  EXPECT_TRUE(modbus_.IsListening());

  // STOP while retrying ends the retries.
  modbus_.FailListener();
  Do([](MainWindow& w) { w.OnStartStop(); });
  EXPECT_EQ(modbus_.RetryMs(), 0u);
  EXPECT_FALSE(modbus_.IsListening());
}

// A client whose connection reset is freed at once, waiting requests or not;
// one that closed its end is freed once nothing of it waits: whatever came
// before, the place is free for the next master.
TEST_F(ModbusServiceTest, AClientThatResetOrClosedIsFreedWhateverCameBefore) {
  struct Case {
    const char* what;
    std::string sent;  // before it goes
    bool reset;
  };
  const std::string request = Request(1, 1, "03 0000 0001");
  const std::vector<Case> cases = {
      {"reset with nothing sent", "", true},
      {"reset with requests waiting", request + request, true},
      {"reset with half a request", request.substr(0, 5), true},
      {"closed with nothing sent", "", false},
      {"closed with half a request", request.substr(0, 9), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimClientListener listener;
    PeerTurns turns(view_);
    ModbusService service(listener, window_.States(), window_, turns);
    view_.userInputWaiting = true;  // nothing is answered before it goes
    ModbusOptions options;
    options.endpoint.port = 1502;
    service.Start(options, nullptr);
    std::vector<ClientId> masters;
    for (std::size_t i = 0; i < ModbusService::kMaxClients; ++i) masters.push_back(listener.Connect("127.0.0.1:50001"));
    listener.Deliver(masters[3], c.sent);
    if (c.reset) {
      listener.Reset(masters[3]);
    } else {
      listener.Disconnect(masters[3]);
    }
    EXPECT_EQ(service.ClientCount(), ModbusService::kMaxClients - 1);
    EXPECT_FALSE(listener.Connected(masters[3]));
    EXPECT_FALSE(service.HasWaiting());
    const ClientId next = listener.Connect("127.0.0.1:50009");
    EXPECT_TRUE(listener.Connected(next)) << "its place is free";
    service.Stop();
    view_.userInputWaiting = false;
    RunScheduledTurns(view_, turns);
  }
}

// A master that half-closes after its requests (it sends no more, but reads):
// what it asked is answered, then its place is freed.
TEST_F(ModbusServiceTest, AHalfClosedClientIsAnsweredWhatItAskedThenFreed) {
  const ClientId master = StartReadingMonitor({1});
  modbus_.afterDelivery = nullptr;  // the turns come after the close
  modbus_.Deliver(master, Request(1, 1, "02 0000 0008") + Request(2, 1, "04 0000 0001"));
  modbus_.Disconnect(master);
  EXPECT_TRUE(modbus_.Connected(master)) << "kept while its requests wait";
  RunModbusWindowTurns();
  EXPECT_EQ(modbus_.Received(master), Response(1, 1, "02 01 02") + Response(2, 1, "04 02 0002"));
  EXPECT_FALSE(modbus_.Connected(master));
  EXPECT_EQ(StatusPort(), "Port: COM3 open; Modbus 127.0.0.1:1502, no client");
  EXPECT_NE(Log().find("! modbus client 127.0.0.1:50001 gone"), std::string::npos) << Log();
}

// All places taken: a ninth master takes the place of the one idle longest,
// only once that one has sent nothing for more than ModbusIdleSeconds (an
// HMI switched off without a close).
TEST_F(ModbusServiceTest, ANinthMasterTakesTheIdlePlaceOnlyPastTheIdleTime) {
  WriteSettings("[Service]\r\nModbusIdleSeconds=30\r\n");
  Start(Modbus(u"1502"));
  std::vector<ClientId> masters;
  for (std::size_t i = 0; i < ModbusService::kMaxClients; ++i) {
    masters.push_back(modbus_.Connect("127.0.0.1:" + std::to_string(50001 + i)));
    port_.Advance(1000);
  }
  // The first is switched off; the others poll now and then.
  port_.Advance(22000);
  for (std::size_t i = 1; i < masters.size(); ++i) Ask(masters[i], Request(1, 1, "03 0000 0001"));
  const ClientId early = modbus_.Connect("127.0.0.1:50100");
  EXPECT_FALSE(modbus_.Connected(early)) << "the first has been idle for 30 s, not more";
  EXPECT_NE(Log().find("! modbus client 127.0.0.1:50100 refused: 8 clients already"), std::string::npos) << Log();

  port_.Advance(1);
  const ClientId rebooted = modbus_.Connect("127.0.0.1:50101");
  EXPECT_TRUE(modbus_.Connected(rebooted));
  EXPECT_FALSE(modbus_.Connected(masters[0])) << "the one idle longest";
  EXPECT_NE(Log().find("! modbus client 127.0.0.1:50001 closed: idle for more than 30 s, its place given to "
                       "127.0.0.1:50101"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Ask(rebooted, Request(2, 1, "03 0000 0001")), Response(2, 1, "03 02 0000"));
  for (std::size_t i = 1; i < masters.size(); ++i) EXPECT_TRUE(modbus_.Connected(masters[i]));
}

// Without the key, 60 s; and a master whose request waits for its turn is
// not idle, however long ago it asked.
TEST_F(ModbusServiceTest, AMasterWaitingForItsAnswerIsNotIdle) {
  std::uint64_t now = 0;
  SimClientListener listener;
  PeerTurns turns(view_);
  ModbusService service(listener, window_.States(), window_, turns, [&] { return now; });
  view_.userInputWaiting = true;  // nobody takes the turns yet
  ModbusOptions options;
  options.endpoint.port = 1502;
  service.Start(options, nullptr);
  std::vector<ClientId> masters;
  for (std::size_t i = 0; i < ModbusService::kMaxClients; ++i) masters.push_back(listener.Connect("127.0.0.1:50001"));
  listener.Deliver(masters[0], Request(1, 1, "03 0000 0001"));  // waits: nobody takes the turns
  now = 60000;
  EXPECT_FALSE(listener.Connected(listener.Connect("127.0.0.1:50100"))) << "60 s is not more than 60 s";
  now = 60001;
  const ClientId next = listener.Connect("127.0.0.1:50101");
  EXPECT_TRUE(listener.Connected(next));
  EXPECT_TRUE(listener.Connected(masters[0])) << "it waits for its answer";
  EXPECT_FALSE(listener.Connected(masters[1]));
  view_.userInputWaiting = false;
  RunScheduledTurns(view_, turns);
  EXPECT_EQ(listener.Received(masters[0]), Response(1, 1, "03 02 0000"));
}

TEST_F(ModbusServiceTest, TheTrafficLogShowsRequestsAndResponsesReadably) {
  const ClientId client = StartReadingMonitor({0, 3}, false);
  Ask(client, Request(7, 1, "02 0000 0020"));
  Ask(client, Request(8, 17, "06 0000 0064"));
  modbus_.Disconnect(client);
  const std::string log = Log();
  const std::vector<std::string> lines = {
      " ! modbus client 127.0.0.1:50001\r\n",
      " > modbus 127.0.0.1:50001 #7 unit 1: read discrete inputs 0..31\r\n",
      " < modbus 127.0.0.1:50001 #7: discrete inputs 0..31 = 1001 0000 0000 0000 0000 0000 0000 0000\r\n",
      " > modbus 127.0.0.1:50001 #8 unit 17: write holding register 0 = 100\r\n",
      " < modbus 127.0.0.1:50001 #8: exception 01 illegal function\r\n",
      " ! modbus client 127.0.0.1:50001 gone\r\n",
  };
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << line << "\n" << log;
    if (found != std::string::npos) at = found;
  }
}

// ---------------------------------------------------------------- writes as the monitor shows them

// A write is a state the monitor then shows, once: a master's retry, a
// cyclic write or a second master writing the same value turns nothing more.
TEST_F(ModbusServiceTest, AWriteOfTheValueAlreadyShownOrAskedForTurnsNothingMore) {
  const ClientId a = StartReadingMonitor({});
  const ClientId b = modbus_.Connect("127.0.0.1:50002");
  // Twice in one segment, as a master that retries sends it.
  EXPECT_EQ(Ask(a, Request(1, 1, "05 0000 FF00") + Request(2, 1, "05 0000 FF00")),
            Response(1, 1, "05 0000 FF00") + Response(2, 1, "05 0000 FF00"));
  EXPECT_EQ(grid_->Inversions(), 1);
  EXPECT_TRUE(grid_->IsOn(0));
  EXPECT_EQ(Ask(a, Request(3, 1, "01 0000 0001")), Response(3, 1, "01 01 01")) << "read right after the echo";
  // Two masters at the same moment.
  modbus_.afterDelivery = nullptr;
  modbus_.Deliver(a, Request(4, 1, "05 0001 FF00"));
  modbus_.Deliver(b, Request(9, 1, "05 0001 FF00"));
  RunModbusWindowTurns();
  EXPECT_EQ(modbus_.Take(a), Response(4, 1, "05 0001 FF00"));
  EXPECT_EQ(modbus_.Take(b), Response(9, 1, "05 0001 FF00"));
  EXPECT_EQ(grid_->Inversions(), 2);
  EXPECT_TRUE(grid_->IsOn(1));
  // And back OFF: one more each.
  modbus_.afterDelivery = [this] { RunModbusWindowTurns(); };
  EXPECT_EQ(Ask(a, Request(5, 1, "0F 0000 0002 01 00")), Response(5, 1, "0F 0000 0002"));
  EXPECT_EQ(grid_->Inversions(), 4);
  EXPECT_FALSE(grid_->IsOn(0) || grid_->IsOn(1));
}

// A head entry makes the table of the rows before it stale: a write right
// after it compares with what the monitor shows of the new rows.
TEST_F(ModbusServiceTest, AWriteRightAfterAHeadEntryComparesWithTheNewRows) {
  const ClientId client = StartReadingMonitor({});
  ShowStatesOnMonitor({0, 1});  // what the monitor shows once it took R100 (R100, R101 ON)
  EXPECT_EQ(Ask(client, Request(1, 1, "06 0000 0064") + Request(2, 1, "05 0001 FF00")),
            Response(1, 1, "06 0000 0064") + Response(2, 1, "05 0001 FF00"));
  EXPECT_EQ(grid_->Head(), u"R100");
  EXPECT_EQ(grid_->Inversions(), 0) << "R101 was ON already";
  // A serial DEVN and a write that waits behind it.
  modbus_.afterDelivery = nullptr;
  port_.afterDelivery = nullptr;
  port_.Deliver("DEVN R200\r\n");
  modbus_.Deliver(client, Request(3, 1, "05 0000 FF00"));
  RunModbusWindowTurns();
  EXPECT_EQ(port_.Sent(), "OK\r\n");
  EXPECT_EQ(modbus_.Take(client), Response(3, 1, "05 0000 FF00"));
  EXPECT_EQ(grid_->Head(), u"R200");
  EXPECT_EQ(grid_->Inversions(), 0) << "R200 was ON already";
  EXPECT_TRUE(grid_->IsOn(0));
}

// The head the monitor shows already is not entered again by a master that
// writes it cyclically; another head is.
TEST_F(ModbusServiceTest, AHeadRegisterWriteOfTheHeadShownOnlyAnswers) {
  const ClientId client = StartReadingMonitor({});
  std::size_t keys = 0;
  desk_.SetInputHook([&](const SimInput& in) { keys += in.kind == SimInput::Kind::KeyDown ? 1 : 0; });
  for (std::uint16_t t = 1; t <= 3; ++t) {
    EXPECT_EQ(Ask(client, Request(t, 1, "06 0000 0000")), Response(t, 1, "06 0000 0000"));
  }
  EXPECT_EQ(Ask(client, Request(4, 1, "10 0000 0001 02 0000")), Response(4, 1, "10 0000 0001"));
  EXPECT_EQ(keys, 0u);
  EXPECT_EQ(Ask(client, Request(5, 1, "06 0000 0064")), Response(5, 1, "06 0000 0064"));
  EXPECT_EQ(keys, 6u) << "Return, R, 1, 0, 0, Return";
}

// A write of 32 coils that all differ takes 32 turns: between two inversions
// the serial line is served, and STOP answers the write with 04, the coils
// after it left as they were.
TEST_F(ModbusServiceTest, AMultipleCoilWriteTakesATurnACoilAndStopEndsIt) {
  const ClientId client = StartReadingMonitor({});
  std::vector<std::size_t> kvBeforeEachInversion;
  desk_.SetInputHook([&](const SimInput& in) {
    if (in.kind == SimInput::Kind::KeyDown && in.vk == 0x20) kvBeforeEachInversion.push_back(port_.Sent().size() / 4);
  });
  modbus_.afterDelivery = nullptr;
  port_.afterDelivery = nullptr;
  modbus_.Deliver(client, Request(1, 1, "0F 0000 0020 04 FF FF FF FF"));
  port_.Deliver("CPU\r\nCPU\r\nCPU\r\n");
  // Turns as the message loop runs them, the user's STOP after the fifth inversion.
  while (kvBeforeEachInversion.size() < 5 && view_.TakeScheduledTurn())
    modbusWindow_.HandleServiceEvent([&] { modbusWindow_.OnTurn(); });
  EXPECT_EQ(kvBeforeEachInversion, (std::vector<std::size_t>{0, 1, 2, 3, 3})) << "a CPU between two inversions";
  EXPECT_EQ(modbus_.Take(client), "") << "not answered while coils are left";
  EXPECT_EQ(port_.Sent(), "KV\r\nKV\r\nKV\r\n");
  Do([](MainWindow& w) { w.OnStartStop(); });
  EXPECT_EQ(modbus_.Take(client), Response(1, 1, "8F 04"));
  EXPECT_EQ(grid_->Inversions(), 5);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(grid_->IsOn(k), k < 5) << k;
}

// The monitor took the click and the key and did nothing (busy, or the row
// is not its to change): the write fails, and the status bar and the log say
// which device.
TEST_F(ModbusServiceTest, ADeviceThatDoesNotFollowIsAServerDeviceFailureThatNamesIt) {
  const ClientId client = StartReadingMonitor({});
  grid_->takesInput = false;
  EXPECT_EQ(Ask(client, Request(1, 1, "05 0003 FF00")), Response(1, 1, "85 04"));
  const std::string told = "R003 did not follow: the monitor still shows it OFF 2 s after the inversion";
  EXPECT_NE(Narrow(view_.status.traffic).find(told), std::string::npos) << Narrow(view_.status.traffic);
  EXPECT_NE(Log().find(told), std::string::npos);
  EXPECT_EQ(Ask(client, Request(2, 1, "01 0003 0001")), Response(2, 1, "01 01 00")) << "what the monitor shows";
}

}  // namespace
}  // namespace veldrix

// Nothing stops the service: no box from a tick, a line or an unattended
// start; STAT calls an old sample stale; the peers' lines take turns with
// each other and with the user; a monitor reopened gets the head entered.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "main_window_fixture.h"

namespace veldrix {
namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class NothingStopsTest : public MainWindowFixture {
 protected:
  // START by hand with the traffic log on.
  void StartWithLog() {
    port_.SetPorts({3});
    CommandLine options;
    options.logFile = (dir_ / "rig.log").u16string();
    window_.OnCreate(options);
    PressStartStop();
    ASSERT_TRUE(port_.IsOpen());
  }
  // The log's event lines ("! ...") that contain `text`.
  std::size_t LoggedEvents(const std::string& text) const {
    std::ifstream in(dir_ / "rig.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t count = 0;
    for (std::size_t at = log.find(" ! "); at != std::string::npos; at = log.find(" ! ", at + 1)) {
      const std::size_t end = log.find("\r\n", at);
      if (log.substr(at, end - at).find(text) != std::string::npos) ++count;
    }
    return count;
  }
  // What reaches the monitor from now on, as it would be typed: the keys
  // pressed, and "[click]" for each press of the button.
  std::string& RecordInputs() {
    desk_.SetInputHook([this](const SimInput& in) {
      if (in.kind == SimInput::Kind::KeyDown) inputs_.push_back(static_cast<char>(in.vk));
      if (in.kind == SimInput::Kind::MouseDown) inputs_ += "[click]";
    });
    return inputs_;
  }

 private:
  std::string inputs_;
};

// ---------------------------------------------------------------- no box from the service

// A capture scale of 1000 (typed for 1.000) asks for a capture image that
// cannot be made, at every tick: no box, every tick tries again, the status
// bar and STAT tell, the log tells once; fixed, the next tick reads.
TEST_F(NothingStopsTest, AnErrorAtEveryTickIsNeverBoxedAndSamplingGoesOnByItself) {
  struct Case {
    const char* fix;
    std::function<void()> fixIt;
    int rowOn;
    std::string read;
  };
  const Case cases[] = {
      {"scale typed again", [this] { ApplyScale(u"1.000"); }, 3, "R000    0008000000000000\r\n"},
      {"defaults restored", [this] { Click([&] { window_.OnRestoreGeometry(); }); }, 4,
       "R000    0010000000080000\r\n"},
  };
  AddMonitor();
  StartWithLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fix);
    ApplyScale(u"1000");
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_TRUE(view_.Boxes().empty());
    EXPECT_TRUE(view_.IsRunning());
    EXPECT_EQ(Reply("STAT\r\n"), "NG CAPTURE\r\n");
    EXPECT_NE(Narrow(view_.status.traffic).find("; last problem 08:00:00: Out of system resources"),
              std::string::npos)
        << Narrow(view_.status.traffic);

    c.fixIt();
    ShowStatesOnMonitor({c.rowOn});
    Tick();
    EXPECT_EQ(Reply("READ\r\n"), c.read);
    EXPECT_EQ(Reply("STAT\r\n"), "OK 00000\r\n");
  }
  // Told once each time it came, not once a tick.
  EXPECT_EQ(LoggedEvents("Out of system resources"), 2u);
  EXPECT_TRUE(view_.Boxes().empty());
}

// While a box of the user's is open (its modal loop runs), ticks sample and
// lines are answered: a BTRV made meanwhile shows in READ.
TEST_F(NothingStopsTest, TicksAndLinesGoOnWhileTheUsersBoxIsOpen) {
  AddMonitor();
  CreateAndStart();
  ShowStatesOnMonitor({});
  Tick();
  std::string inside;
  view_.onBox = [&](const HeadlessView::Box&) {
    view_.onBox = nullptr;
    EXPECT_EQ(Reply("BTRV R005\r\n"), "OK\r\n");
    Tick();
    inside = Reply("READ\r\n");
  };
  TypeHead(u"R1");  // no device address: 先頭デバイス shows one box
  Click([&] { window_.OnEnterHead(); });
  ASSERT_EQ(view_.Boxes().size(), 1u);
  EXPECT_EQ(inside, "R000    0020000000000000\r\n");
}

TEST_F(NothingStopsTest, AnUnattendedStartBoxesNothingAndOpensThePortOnceItIsThere) {
  port_.SetPorts({});  // COM3 not plugged in yet
  window_.OnCreate();
  view_.portText = u"COM3.";
  Click([&] { window_.OnStartAtOnce(); });

  EXPECT_TRUE(view_.Boxes().empty()) << "nobody is there to close a box";
  EXPECT_TRUE(view_.IsRunning());
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 cannot be opened, retrying");
  EXPECT_EQ(view_.retryIntervalMs, MainWindow::kRetryMs);

  window_.HandleServiceEvent([&] { window_.OnRetry(); });
  EXPECT_FALSE(port_.IsOpen());
  port_.SetPorts({3});
  window_.HandleServiceEvent([&] { window_.OnRetry(); });
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_EQ(view_.retryIntervalMs, 0u);
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open");
  EXPECT_EQ(Reply("CPU\r\n"), "KV\r\n");
}

TEST_F(NothingStopsTest, AnUnattendedStartWithNoPortChosenAsksNobody) {
  port_.SetPorts({3});
  window_.OnCreate();
  view_.portText = u"COM0.";
  Click([&] { window_.OnStartAtOnce(); });
  EXPECT_TRUE(view_.portDialogs.empty());
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_TRUE(view_.IsRunning());
  EXPECT_NE(Narrow(view_.status.traffic).find("last problem 08:00:00: no COM port to open"), std::string::npos)
      << Narrow(view_.status.traffic);
}

TEST_F(NothingStopsTest, AnErrorThatEscapesAServiceEventGoesToTheStatusBarNotABox) {
  CreateAndStart();
  window_.HandleServiceEvent([] { throw std::runtime_error("Something broke"); });
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_NE(Narrow(view_.status.traffic).find("last problem 08:00:00: Something broke"), std::string::npos)
      << Narrow(view_.status.traffic);
  // One that is no std::exception is told all the same, with a text of its own.
  window_.HandleServiceEvent([] { throw 42; });
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_NE(Narrow(view_.status.traffic).find("last problem 08:00:00: An unknown error occurred"), std::string::npos)
      << Narrow(view_.status.traffic);
}

// ---------------------------------------------------------------- STAT and an old sample

TEST_F(NothingStopsTest, ASampleOlderThanThreeIntervalsIsStale) {
  struct Case {
    std::uint32_t intervalMs;
    std::uint64_t staleAfterMs;
  };
  const Case cases[] = {{500, 2000}, {100, 2000}, {1000, 3000}};
  AddMonitor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intervalMs);
    // Without point reads, which would read the rows again between the cycles.
    WriteSettings("[Service]\r\nIntervalMs=" + std::to_string(c.intervalMs) + "\r\nPointIntervalMs=0\r\n");
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    other.CreateAndStart();
    other.Tick();
    other.port.Advance(c.staleAfterMs);
    other.port.Deliver("STAT\r\n");
    other.port.Advance(1);
    other.port.Deliver("STAT\r\n");
    EXPECT_EQ(other.port.Sent(), "OK " + std::string(c.staleAfterMs < 10000 ? "0" : "") +
                                     std::to_string(c.staleAfterMs) + "\r\nNG STALE\r\n");
    // The watch between cycles shows it when it happens.
    other.window.HandleServiceEvent([&] { other.window.OnWatch(); });
    EXPECT_EQ(Narrow(other.view.status.monitor).rfind("Monitor: stale, read ", 0), 0u)
        << Narrow(other.view.status.monitor);
    other.Tick();
    other.port.ClearSent();
    other.port.Deliver("STAT\r\n");
    EXPECT_EQ(other.port.Sent(), "OK 00000\r\n");
  }
}

// ---------------------------------------------------------------- turns

// Posted messages would come before the user's click: with input waiting,
// lines wait for their turn, and STOP pressed then drops them unanswered.
TEST_F(NothingStopsTest, TheUsersClickGoesBeforeTheNextLine) {
  AddMonitor();
  CreateAndStart();
  view_.userInputWaiting = true;
  port_.afterDelivery = nullptr;
  port_.Deliver("DEVN R100\r\nDEVN R200\r\n");
  EXPECT_EQ(port_.Sent(), "") << "not even the first line goes before the click";
  EXPECT_TRUE(view_.TurnScheduled());

  // The message loop takes the click first: STOP.
  PressStartStop();
  view_.userInputWaiting = false;
  RunTurns();
  EXPECT_EQ(port_.Sent(), "");
  EXPECT_EQ(view_.headDevice, u"R000") << "no line was answered after STOP";
}

// A flood of BTRV lines restarts the sampling timer with every action, so
// the timer would never tick: a cycle runs between two lines once it is due.
TEST_F(NothingStopsTest, AFloodOfActionsStillLetsSamplingRun) {
  AddMonitor();
  CreateAndStart();
  Tick();
  const std::size_t cyclesBefore = Logged("BitBlt");
  // Each inversion takes 0.6 s here, longer than the 500 ms interval.
  desk_.SetInputHook([&](const SimInput& in) {
    if (in.kind == SimInput::Kind::KeyUp && in.vk == ' ') port_.Advance(600);
  });
  std::string flood;
  for (int i = 0; i < 6; ++i) flood += "BTRV R005\r\n";
  EXPECT_EQ(Reply(flood), "OK\r\nOK\r\nOK\r\nOK\r\nOK\r\nOK\r\n");
  // Each inversion looks at the monitor before and after it, as fresh as a
  // cycle: none is due between them.
  EXPECT_EQ(Logged("BitBlt"), cyclesBefore + 12);
  EXPECT_EQ(Reply("STAT\r\n"), "OK 00000\r\n");
}

// A flood of head entries takes no cycle either: each one's own look reads
// the device window it entered.
TEST_F(NothingStopsTest, AFloodOfHeadEntriesTakesNoCycleBetweenThem) {
  AddMonitor();
  CreateAndStart();
  Tick();
  desk_.SetInputHook([&](const SimInput& in) {
    if (in.kind == SimInput::Kind::KeyUp && in.vk == '\r') port_.Advance(400);
  });
  const std::size_t capturesBefore = Logged("BitBlt");
  EXPECT_EQ(Reply("DEVN R000\r\nDEVN R100\r\nDEVN R200\r\nSTAT\r\n"), "OK\r\nOK\r\nOK\r\nOK 00000\r\n");
  EXPECT_EQ(Logged("BitBlt"), capturesBefore + 3) << "the three entries' looks only";
}

// ---------------------------------------------------------------- a monitor reopened

// A monitor window opened anew shows its own head device (R000): its rows
// would be read, and clicked, as VELDRIX's head's. The head is entered first.
TEST_F(NothingStopsTest, AMonitorOpenedAnewGetsTheHeadEnteredBeforeItIsRead) {
  const Hwnd first = AddMonitor();
  CreateAndStart();
  EXPECT_EQ(Reply("DEVN R100\r\n"), "OK\r\n");
  Tick();
  desk_.DestroyWindow(first);
  Tick();
  EXPECT_EQ(Reply("STAT\r\n"), "NG NOWINDOW\r\n");

  AddMonitor();  // the monitor's program opened it again
  ShowStatesOnMonitor({2});
  std::string typed;
  desk_.SetInputHook([&](const SimInput& in) {
    if (in.kind == SimInput::Kind::KeyDown) typed.push_back(static_cast<char>(in.vk));
  });
  Tick();
  EXPECT_EQ(typed, "\rR100\r");
  EXPECT_EQ(Reply("STAT\r\n"), "NG PENDING\r\n") << "the device window just entered is read by the next cycle";
  // A window just opened is read once it has had time to paint.
  Tick();
  EXPECT_EQ(Reply("STAT\r\n"), "NG PENDING\r\n");
  port_.Advance(kRowSettleMs);
  Tick();
  EXPECT_EQ(Reply("READ\r\n"), "R100    0004000000000000\r\n");
  typed.clear();
  Tick();
  EXPECT_EQ(typed, "") << "entered once";
}

// The monitor's program restarted: until the new window has been read, READ
// and the coils keep the last states read, with STAT saying why they are not
// live; never a table of OFFs.
TEST_F(NothingStopsTest, AMonitorRestartedKeepsTheLastStatesUntilTheNewOneIsRead) {
  const Hwnd first = AddMonitor();
  ShowStatesOnMonitor({0, 3});
  CreateAndStart();
  Tick();
  EXPECT_EQ(Reply("READ\r\n").substr(0, 16), "R000    00090000");
  desk_.DestroyWindow(first);
  Tick();
  EXPECT_EQ(Reply("STAT\r\n"), "NG NOWINDOW\r\n");
  EXPECT_EQ(Reply("READ\r\n").substr(0, 16), "R000    00090000");

  AddMonitor();
  ShowStatesOnMonitor({0, 3, 5});
  Tick();  // the head entered into the new window; it has not painted for long enough yet
  EXPECT_EQ(Reply("STAT\r\n"), "NG PENDING\r\n");
  EXPECT_EQ(Reply("READ\r\n").substr(0, 16), "R000    00090000");
  port_.Advance(kRowSettleMs);
  Tick();
  EXPECT_EQ(Reply("STAT\r\n"), "OK 00000\r\n");
  EXPECT_EQ(Reply("READ\r\n").substr(0, 16), "R000    00290000");
}

TEST_F(NothingStopsTest, ABtrvIntoAMonitorOpenedAnewEntersTheHeadFirst) {
  const Hwnd first = AddMonitor();
  CreateAndStart();
  EXPECT_EQ(Reply("DEVN R100\r\n"), "OK\r\n");
  desk_.DestroyWindow(first);
  AddMonitor();
  // A window just opened is read once it has had time to paint: the BTRV
  // waits for that, looking again every 100 ms.
  desk_.SetCallHook([&](const std::string& call) {
    if (call == "Sleep(100)") port_.Advance(100);
  });
  std::string inputs;
  std::vector<ScreenPoint> clicks;
  desk_.SetInputHook([&](const SimInput& in) {
    if (in.kind == SimInput::Kind::KeyDown) inputs.push_back(static_cast<char>(in.vk));
    if (in.kind == SimInput::Kind::MouseDown) {
      inputs += "[click]";
      clicks.push_back(in.pointer);
    }
  });
  EXPECT_EQ(Reply("BTRV R105\r\n"), "OK\r\n");
  EXPECT_EQ(inputs, "[click]\rR100\r[click] ");
  // The head cell, then R105's row (index 5), not the head's: the entry before
  // it made the head the target, and the inversion's own target is kept.
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[1].y, 40 + 46 + 5 * 36);
  EXPECT_EQ(view_.targetDevice, u"R105");
}

// A DEVN that did not reach the monitor leaves it on the head before: its rows
// are not read under the new head, nor clicked for it, and the head is entered
// as soon as the monitor can take it.
TEST_F(NothingStopsTest, AHeadTheMonitorDidNotTakeIsEnteredOnceItCan) {
  const Hwnd monitor = AddMonitor();
  ShowStatesOnMonitor({0, 3});
  CreateAndStart();
  Tick();
  EXPECT_EQ(Reply("READ\r\n"), "R000    0009000000000000\r\n");

  desk_.SetMinimized(monitor, true);
  EXPECT_EQ(Reply("DEVN R200\r\n"), "??\r\n");
  EXPECT_EQ(Reply("READ\r\n"), "R000    0009000000090000\r\n") << "the head the monitor shows, its last states";
  EXPECT_EQ(Reply("STAT\r\n"), "NG MINIMIZED\r\n");
  const std::string& inputs = RecordInputs();
  EXPECT_EQ(Reply("BTRV R205\r\n"), "??\r\n") << "no row clicked for a head the monitor does not show";
  Tick();
  EXPECT_EQ(inputs, "");
  EXPECT_EQ(Reply("STAT\r\n"), "NG MINIMIZED\r\n");

  // Restored: the next tick enters R200 first, then the monitor is read again.
  desk_.SetMinimized(monitor, false);
  Tick();
  EXPECT_EQ(inputs, "[click]\rR200\r");
  port_.Advance(kRowSettleMs);
  Tick();
  EXPECT_EQ(Reply("STAT\r\n"), "OK 00000\r\n");
  EXPECT_EQ(Reply("BTRV R205\r\n"), "OK\r\n");
}

TEST_F(NothingStopsTest, AHeadEntryRefusedIsTriedAgainAndItsRefusalLoggedOnce) {
  AddMonitor();
  port_.SetPorts({3});
  CommandLine options;
  options.logFile = (dir_ / "rig.log").u16string();
  window_.OnCreate(options);
  PressStartStop();
  // Another program's window over the head cell (420, 86) only.
  const Hwnd note = desk_.AddWindow(0, u"Note", ScreenRect{400, 70, 460, 100});
  EXPECT_EQ(Reply("DEVN R100\r\n"), "??\r\n");
  for (int i = 0; i < 4; ++i) {
    port_.Advance(MainWindow::kRetryMs);
    Tick();
  }
  EXPECT_EQ(Reply("STAT\r\n"), "NG PENDING\r\n");
  EXPECT_EQ(LoggedEvents("input refused (head entry):"), 1u);
  EXPECT_EQ(LoggedEvents("input refused (head entry again):"), 1u) << "tried four times, told once";
  desk_.DestroyWindow(note);
  port_.Advance(MainWindow::kRetryMs);
  Tick();
  EXPECT_EQ(view_.headDevice, u"R100");
  EXPECT_EQ(Narrow(view_.status.monitor), "Monitor: read 0 ms ago") << "read by the entry's own look";
  EXPECT_EQ(Reply("READ\r\n").substr(0, 8), "R100    ");
}

TEST_F(NothingStopsTest, ADevnBackToTheMonitorsOwnHeadWhileAnotherWaitsIsTheOneThatWaits) {
  AddMonitor();
  ShowStatesOnMonitor({0, 3});
  CreateAndStart();
  Tick();
  // Another program's window over the head cell (420, 86) only: R100 is
  // refused, then R000, the head the monitor still shows, is refused too.
  const Hwnd note = desk_.AddWindow(0, u"Note", ScreenRect{400, 70, 460, 100});
  EXPECT_EQ(Reply("DEVN R100\r\n"), "??\r\n");
  EXPECT_EQ(Reply("DEVN R000\r\n"), "??\r\n");
  Tick();
  EXPECT_EQ(Narrow(view_.status.monitor).rfind("Monitor: head device R000 not entered yet;", 0), 0u)
      << Narrow(view_.status.monitor);
  EXPECT_EQ(Reply("STAT\r\n"), "NG PENDING\r\n");
  EXPECT_EQ(Reply("READ\r\n"), "R000    0009000000000000\r\n") << "the last states read, never a table of OFFs";

  desk_.DestroyWindow(note);
  const std::string& inputs = RecordInputs();
  port_.Advance(MainWindow::kRetryMs);
  Tick();
  EXPECT_EQ(inputs, "[click]\rR000\r");
  port_.Advance(kRowSettleMs);
  Tick();
  EXPECT_EQ(Reply("STAT\r\n"), "OK 00000\r\n");
  EXPECT_EQ(Reply("READ\r\n"), "R000    0009000000090000\r\n");
}

// ---------------------------------------------------------------- the settings file

TEST_F(NothingStopsTest, SettingsThatCannotBeUsedShowInTheStatusBar) {
  struct Case {
    const char* settings;
    const char* shown;
  };
  const Case cases[] = {
      {"IntervalMs=20", "settings: IntervalMs=20 is not 50 to 10000 (500 used)"},
      {"TcpPort=abc", "settings: TcpPort and TcpBind not used: "},
      {"ModbusPort=99999", "settings: ModbusPort and ModbusBind not used: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    WriteSettings(std::string("[Service]\r\n") + c.settings + "\r\n");
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    other.port.SetPorts({3});
    other.window.OnCreate();
    EXPECT_NE(Narrow(other.view.status.traffic).find(c.shown), std::string::npos) << Narrow(other.view.status.traffic);
  }
}

}  // namespace
}  // namespace veldrix

// What an unattended rig relies on, through the main window's logic: STAT,
// a port that comes back by itself, the traffic log, start without a click,
// the status bar and the calibration view.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "main_window_fixture.h"

namespace veldrix {
namespace {

// Drives the main window's logic with a simulated desktop, serial port and view, and checks both
// the replies on the line and what the view was told to show. A typical test puts a monitor on the
// desktop, starts a session, then calls Tick, Click and Reply in the order the events would
// arrive. Tests that need their own settings or clock build a second window, since those must be
// in place before OnCreate. Narrow cuts each UTF-16 unit down to one char, so it suits ASCII text
// only.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

using UnattendedTest = MainWindowFixture;

TEST_F(UnattendedTest, StatFollowsTheMonitorThroughASession) {
  const Hwnd monitor = AddMonitor();
  // Each row is one bit of a word: rows 0 and 3 give 1 + 8 = 0009, the first word in the READ
  // reply below.
  ShowStatesOnMonitor({0, 3});
  port_.SetPorts({3});
  window_.OnCreate();
  EXPECT_EQ(window_.Health().reason, HealthReason::Stopped);
  PressStartStop();
  EXPECT_EQ(Reply("STAT\r\n"), "OK 00000\r\n") << "START's head entry read the rows";
  Tick();
  EXPECT_EQ(Reply("STAT\r\n"), "OK 00000\r\n");
  EXPECT_EQ(Reply("READ\r\n"), "R000    0009000000000000\r\n");
  // Time passes without a tick, so the last reading grows old: the five digits of STAT are its age
  // in milliseconds.
  port_.Advance(1234);
  EXPECT_EQ(Reply("STAT\r\n"), "OK 01234\r\n");

  struct Step {
    const char* name;
    std::function<void()> change;
    std::string reply;
  };
  // Back in view, the rows are read once the monitor has had time to repaint them.
  const auto repainted = [&] { port_.Advance(kRowSettleMs); };
  // Declared outside the steps because one step opens this window and a later one destroys it; the
  // lambdas share it by reference.
  Hwnd note = 0;
  // The steps depend on their order, as each starts from the desktop the one before left. An
  // obstacle is set, then removed, which gives PENDING, and then the settling time passes. Closing
  // the monitor comes last because nothing brings it back.
  const Step steps[] = {
      {"hidden", [&] { desk_.SetVisible(pane_, false); }, "NG HIDDEN\r\n"},
      {"shown again", [&] { desk_.SetVisible(pane_, true); }, "NG PENDING\r\n"},
      {"repainted", repainted, "OK 00000\r\n"},
      {"minimized", [&] { desk_.SetMinimized(monitor, true); }, "NG MINIMIZED\r\n"},
      {"restored", [&] { desk_.SetMinimized(monitor, false); }, "NG PENDING\r\n"},
      {"repainted", repainted, "OK 00000\r\n"},
      {"a window over some rows", [&] { note = desk_.AddWindow(0, u"Note", ScreenRect{500, 300, 900, 400}); },
       "NG COVERED\r\n"},
      {"the window gone", [&] { desk_.DestroyWindow(note); }, "NG PENDING\r\n"},
      {"repainted", repainted, "OK 00000\r\n"},
      {"closed", [&] { desk_.DestroyWindow(monitor); }, "NG NOWINDOW\r\n"},
  };
  for (const Step& s : steps) {
    s.change();
    // The tick lets sampling meet the changed desktop before STAT is asked.
    Tick();
    EXPECT_EQ(Reply("STAT\r\n"), s.reply) << s.name;
  }
  // The last words read stay what READ serves meanwhile.
  EXPECT_EQ(Reply("READ\r\n"), "R000    0009000000090000\r\n");
}

TEST_F(UnattendedTest, StatAfterStopAndStartWaitsForTheNextCycle) {
  const Hwnd monitor = AddMonitor();
  CreateAndStart();
  Tick();
  // Makes sure there is a good sample to forget; without it the last check would prove little.
  ASSERT_EQ(Reply("STAT\r\n"), "OK 00000\r\n");
  PressStartStop();
  desk_.DestroyWindow(monitor);  // no head entry at the next START: nothing reads the rows
  PressStartStop();
  EXPECT_EQ(Reply("STAT\r\n"), "NG NOWINDOW\r\n") << "not the sample of the session before";
}

// A head entry reads the device window it entered: READ right after it gives
// what the monitor shows, not a table of OFFs.
TEST_F(UnattendedTest, AHeadEntryReadsTheNewRowsAtOnce) {
  AddMonitor();
  ShowStatesOnMonitor({1});
  CreateAndStart();
  Tick();
  ASSERT_EQ(Reply("STAT\r\n"), "OK 00000\r\n");
  // The picture changes before DEVN because the entry itself reads the rows, and no tick follows.
  // Row 2 gives 0004 in the first word; row 17 is bit 1 of the second, 0002. A reading left from
  // before would show 0002 in the first word.
  ShowStatesOnMonitor({2, 17});  // what the monitor shows of R100..R215 once it took R100
  EXPECT_EQ(Reply("DEVN R100\r\n"), "OK\r\n");
  EXPECT_EQ(Reply("STAT\r\n"), "OK 00000\r\n");
  EXPECT_EQ(Reply("READ\r\n"), "R100    0004000200000000\r\n");
}

TEST_F(UnattendedTest, StatSaysCaptureWhileTheCaptureFails) {
  AddMonitor();
  CreateAndStart();
  // Set after the start, whose head entry reads the rows too, so that the failure falls on the
  // capture made by the tick.
  images_.failNextWith = "Out of system resources";
  Tick();
  EXPECT_EQ(Reply("STAT\r\n"), "NG CAPTURE\r\n");
  EXPECT_EQ(Narrow(view_.status.monitor), "Monitor: capture failed");
}

// A pulled USB adapter: the port closes, is opened again every 2 s while
// sampling goes on, and lines are served again with no click.
TEST_F(UnattendedTest, AVanishedPortIsOpenedAgainBySelf) {
  AddMonitor();
  CreateAndStart(7);
  ASSERT_EQ(Reply("CPU\r\n"), "KV\r\n");

  port_.FailReads();
  EXPECT_FALSE(port_.IsOpen());
  // The view keeps the interval of the retry timer it was asked for; 0 means that no timer runs.
  EXPECT_EQ(view_.retryIntervalMs, 2000u);
  EXPECT_TRUE(view_.IsRunning()) << "sampling never stops";
  EXPECT_EQ(view_.startStopCaption, u"STOP");
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM7 gone, retrying");

  port_.SetOpenFails(true);  // Windows refuses the re-plugged adapter for a moment
  // The test calls the timer's handler itself. A refused attempt must leave the interval as it
  // was, or the port would never be tried again.
  Click([&] { window_.OnRetry(); });
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(view_.retryIntervalMs, 2000u);

  port_.SetOpenFails(false);
  Click([&] { window_.OnRetry(); });
  // An assertion that ends the test, since the replies below need an open port.
  ASSERT_TRUE(port_.IsOpen());
  EXPECT_EQ(port_.OpenedPort(), 7);
  EXPECT_EQ(view_.retryIntervalMs, 0u) << "no more retries";
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM7 open");
  EXPECT_EQ(Reply("CPU\r\n"), "KV\r\n");
  // The session went on throughout, so the port choice stays locked as in any running session.
  EXPECT_FALSE(view_.portChoiceEnabled);
}

TEST_F(UnattendedTest, StopEndsTheRetries) {
  CreateAndStart(7);
  port_.FailReads();
  // The session still counts as running although its port is closed, so this press means STOP and
  // not START.
  PressStartStop();
  EXPECT_EQ(view_.retryIntervalMs, 0u);
  EXPECT_TRUE(view_.portChoiceEnabled);
  EXPECT_EQ(Narrow(view_.status.port), "Port: stopped");
  // The number of attempts is compared, because a closed port alone could also mean that an
  // attempt was made and refused.
  const int opens = port_.Opens();
  Click([&] { window_.OnRetry(); });  // a tick already on its way
  EXPECT_EQ(port_.Opens(), opens);
  EXPECT_FALSE(port_.IsOpen());
}

TEST_F(UnattendedTest, APortThatFailsAtStartIsNotRetried) {
  port_.SetPorts({7}, {7});  // held by another program
  // Unlike a port that vanishes in use, one that fails at START gives a message box and no retry
  // timer, while the session itself still runs.
  CommandLine options;
  options.logFile = (dir_ / "rig.log").u16string();
  window_.OnCreate(options);
  view_.ShowPortText(u"COM7.");
  PressStartStop();
  ASSERT_EQ(BoxTexts(), std::vector<std::u16string>{u"ComPort Open Error"});
  EXPECT_EQ(view_.retryIntervalMs, 0u);
  EXPECT_TRUE(view_.IsRunning());
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM7 open failed");
  // The window is still alive here, so the line must have reached the file without waiting for the
  // log to close.
  std::ifstream in(dir_ / "rig.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("! port COM7 open failed: COM7: CreateFileW failed (error 5)"), std::string::npos)
      << "the system's reason, for whoever reads the log" << log;
}

TEST_F(UnattendedTest, TheStatusBarCountsTheLinesSinceStartAndNamesTheLastCommand) {
  AddMonitor();
  CreateAndStart();
  Tick();
  EXPECT_EQ(Narrow(view_.status.monitor), "Monitor: read 0 ms ago");
  EXPECT_EQ(Narrow(view_.status.port), "Port: COM3 open");
  // One delivery carries three lines, and each is counted. The last has spaces around it, which
  // the status bar leaves out.
  Reply("CPU\r\nREAD\r\n  BTRV R005 \r\n");
  Tick();  // the bar is refreshed every tick, not with every line
  EXPECT_EQ(Narrow(view_.status.traffic), "Lines: 3, last BTRV R005");
  // STOP and then START, with no tick after them: the start itself clears the count and the last
  // command on the bar.
  PressStartStop();
  PressStartStop();
  EXPECT_EQ(Narrow(view_.status.traffic), "Lines: 0");
}

TEST_F(UnattendedTest, CommandLineAndServiceKeysStartItWithoutAClick) {
  struct Case {
    const char* name;
    std::string settings;
    CommandLine options;
    bool startsAtOnce;
    std::u16string portText;
    std::uint32_t interval;
  };
  CommandLine listed;
  listed.port = 5;
  listed.start = true;
  CommandLine typed;
  typed.port = 12;
  // With nothing asked, the first listed port and 500 ms apply. A port given without a start
  // request only fills in the text, so the COM12 case does not start at once.
  const Case cases[] = {
      {"nothing asked", "", CommandLine{}, false, u"COM3.", 500},
      {"--port of a listed port, --start", "", listed, true, u"COM5.", 500},
      {"--port of a port not listed: typed", "", typed, false, u"COM12.", 500},
      {"AutoStart=1 and a shorter interval", "[Service]\r\nAutoStart=1\r\nIntervalMs=100\r\n", CommandLine{}, true,
       u"COM3.", 100},
  };
  for (const Case& c : cases) {
    WriteSettings(c.settings);
    // A new window for each case, made after the settings are written, so that nothing carries
    // over from the case before.
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    other.port.SetPorts({3, 5});
    other.window.OnCreate(c.options);
    EXPECT_EQ(other.window.StartsAtOnce(), c.startsAtOnce) << c.name;
    EXPECT_EQ(other.view.portText, c.portText) << c.name;
    EXPECT_EQ(other.view.samplingIntervalMs, c.interval) << c.name;
  }
}

TEST_F(UnattendedTest, AWindowStoredOnAMonitorThatIsGoneOpensOnTheScreen) {
  // Left=2500 is off the screen, so the window is moved to 1600 - 456 = 1144. Top=264 fits and is
  // kept.
  WriteSettings("[Form]\r\nLeft=2500\r\nTop=264\r\n");
  window_.OnCreate();
  EXPECT_EQ(view_.Position().x, 1600 - 456);
  EXPECT_EQ(view_.Position().y, 264);
  // The position is saved on destroy, so the settings file is read only after this call.
  window_.OnDestroy();
  std::ifstream in(SettingsPath(), std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("Left=1144\r\n"), std::string::npos) << "the position in force at exit";
}

TEST_F(UnattendedTest, TheCalibrationViewFollowsEveryTickOnceOpen) {
  AddMonitor();
  ShowStatesOnMonitor({2});
  CreateAndStart();
  Tick();
  EXPECT_TRUE(view_.calibrations.empty()) << "closed until asked for";
  // Opening the view fills it at once: the first entry is there before another tick has run.
  Click([&] { window_.ShowCalibration(); });
  ASSERT_EQ(view_.calibrations.size(), 1u);
  EXPECT_TRUE(view_.calibrations.back().rows[2].on);
  ShowStatesOnMonitor({});
  Tick();
  ASSERT_EQ(view_.calibrations.size(), 2u);
  EXPECT_FALSE(view_.calibrations.back().rows[2].on);
  view_.calibrationOpen = false;  // the user closed it
  // With the view closed a tick must add nothing, so the count stays at 2.
  Tick();
  EXPECT_EQ(view_.calibrations.size(), 2u);
}

TEST_F(UnattendedTest, TheTrafficLogRecordsASession) {
  AddMonitor();
  ShowStatesOnMonitor({3});
  AppEnvironment env = TestEnvironment(SettingsPath(), u'.', port_);
  // A fixed clock gives every line the same stamp, so the expected lines can be written out in
  // full.
  env.localTime = [] { return LocalTime{2026, 12, 16, 8, 0, 0, 5}; };
  SimSerialPort port;
  HeadlessView view;
  MainWindow window(view, desk_, images_, port, port, env);
  port.SetPorts({3});
  // Runs the turns the window has scheduled after each delivery, which this separate port and view
  // would not get from the fixture.
  port.afterDelivery = [&] { RunScheduledTurns(view, window); };
  CommandLine options;
  options.logFile = (dir_ / "rig.log").u16string();
  window.OnCreate(options);
  window.HandleEvent([&] { window.OnStartStop(); });
  window.HandleEvent([&] { window.OnSample(); });
  // Two lines in one delivery. The hex escape ends at 01 because R is no hex digit, so the byte
  // 0x01 stands where a space would be, and the log must show it as \x01.
  port.Deliver("CPU\r\nDEVN\x01R1\r\n");
  port.FailReads();
  // Destroying the window writes the closing line, so this comes before the file is read.
  window.HandleEvent([&] { window.OnDestroy(); });

  std::ifstream in(dir_ / "rig.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The entry about the head device has no line end, so it matches however the message goes on.
  const char* expected[] = {
      "2026-12-16 08:00:00.005 ! VELDRIX started\r\n",
      "2026-12-16 08:00:00.005 * R003 ON\r\n",  // read by START's head entry
      "2026-12-16 08:00:00.005 ! port COM3 open\r\n",
      "2026-12-16 08:00:00.005 > CPU\\r\\n\r\n",
      "2026-12-16 08:00:00.005 < KV\\r\\n\r\n",
      "2026-12-16 08:00:00.005 > DEVN\\x01R1\\r\\n\r\n",
      "2026-12-16 08:00:00.005 ! head device not entered: \"R1\" is not a device address",
      "2026-12-16 08:00:00.005 < ??\\r\\n\r\n",
      "2026-12-16 08:00:00.005 ! port COM3 gone, retrying\r\n",
      "2026-12-16 08:00:00.005 ! VELDRIX ended\r\n",
  };
  // Each search starts just past the beginning of the last match, which enforces the order but
  // allows other lines between. A missing line leaves the position alone, so the ones after it are
  // still checked.
  std::size_t at = 0;
  for (const char* line : expected) {
    const std::size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << log;
    if (found != std::string::npos) at = found + 1;
  }
}

}  // namespace
}  // namespace veldrix

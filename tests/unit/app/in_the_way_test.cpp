// Another window in the way of the monitor: what the peer, the status bar, the
// traffic log and the user's boxes say when input was refused or rows could
// not be seen.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "main_window_fixture.h"

namespace veldrix {
namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The main window on a desktop of its own with the monitor (its grid pane at
// (50, 40)), a traffic log, and a tally of what reached which program.
struct Rig {
  Rig() {
    AppEnvironment env = TestEnvironment(folder.Path() / "VELDRIX.ini", u'.', port);
    env.localTime = [] { return LocalTime{2026, 12, 16, 8, 0, 0, 0}; };
    window = std::make_unique<MainWindow>(view, desk, images, port, port, env);
    monitor = desk.AddWindow(0, kMonitorTitle, ScreenRect{0, 0, 1000, 1360});
    desk.AddWindow(monitor, u"", ScreenRect{0, 0, 1000, 30});
    frame = desk.AddWindow(monitor, u"", ScreenRect{0, 30, 1000, 1360});
    pane = desk.AddWindow(frame, u"", ScreenRect{50, 40, 1000, 1350});
    desk.SetInputHook([this](const SimInput& in) {
      const bool key = in.kind == SimInput::Kind::KeyDown || in.kind == SimInput::Kind::KeyUp;
      ++(desk.TopLevelOf(key ? in.focus : in.underPointer) == monitor ? toMonitor : toOthers);
    });
    port.SetPorts({3});
    CommandLine options;
    options.logFile = (folder.Path() / "rig.log").u16string();
    window->OnCreate(options);
  }

  void Do(const std::function<void(MainWindow&)>& handler) { window->HandleEvent([&] { handler(*window); }); }
  void Start() { Do([](MainWindow& w) { w.OnStartStop(); }); }
  void Tick() { Do([](MainWindow& w) { w.OnSample(); }); }
  std::string Reply(const std::string& bytes) {
    const std::size_t before = port.Sent().size();
    port.Deliver(bytes);
    return port.Sent().substr(before);
  }
  std::string Log() const {
    std::ifstream in(folder.Path() / "rig.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::size_t Logged(const std::string& text) const {
    const std::string log = Log();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  std::vector<std::u16string> BoxTexts() const {
    std::vector<std::u16string> texts;
    for (const HeadlessView::Box& box : view.Boxes()) texts.push_back(box.text);
    return texts;
  }
  // Another program's always-on-top window over the pane (its corner aside):
  // it is back in front as soon as anything else is.
  Hwnd Pin(ScreenRect rect = ScreenRect{30, 60, 1600, 1400}) {
    const Hwnd pin = desk.AddWindow(0, u"Pinned", rect);
    desk.SetClass(pin, u"PinFrame");
    desk.SetProgram(pin, u"C:\\Tools\\pin.exe");
    desk.SetCallHook([this, pin](const std::string& call) {
      if (call.rfind("SetForegroundWindow", 0) == 0) desk.Raise(pin);
    });
    return pin;
  }
  // A program that takes the keyboard back as soon as anything is clicked.
  void Stealer() {
    const Hwnd chat = desk.AddWindow(0, u"Chat", ScreenRect{1100, 1100, 1500, 1300});
    desk.SetCallHook([this, chat](const std::string& call) {
      if (call.rfind("mouse_event", 0) == 0) desk.TakeForeground(chat);
    });
  }
  // The rows as the monitor shows them for the default geometry.
  void ShowStates(std::initializer_list<int> on) {
    PaintRows(desk.Screen(), 320, 40, CaptureGeometry{}, BitsOf(on));
  }

  TempFolder folder{"veldrix_in_the_way_"};
  SimDesktop desk;
  LimitedImageFacility images;
  SimSerialPort port;
  HeadlessView view;
  std::unique_ptr<MainWindow> window;
  Hwnd monitor = 0, frame = 0, pane = 0;
  int toMonitor = 0;
  int toOthers = 0;
};

const char kPinned[] = "\"Pinned\" (PinFrame, pin.exe)";

// A line whose action sent nothing to the monitor, or not all of it, is
// answered "??": the peer must not take it as done. Its text is set all the
// same, no box holds up the lines behind it, and the log says why.
TEST(InTheWay, LinesThatDidNotReachTheMonitorAreAnsweredUnknown) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> scene;  // after START
    std::string line;
    std::string logged;  // the traffic log's line for it
    bool refused;        // the status bar tells of it too
  };
  const Case cases[] = {
      {"DEVN, no monitor", [](Rig& r) { r.desk.DestroyWindow(r.monitor); }, "DEVN R100",
       "! head entry not sent: the monitor is not found", false},
      // A row that cannot be read is not clicked: nothing would tell whether it turned.
      {"BTRV, monitor hidden", [](Rig& r) { r.desk.SetVisible(r.monitor, false); }, "BTRV R005",
       "! nothing sent: the row of R005 cannot be read (Monitor: hidden)", false},
      {"BTRV, beyond the device window", [](Rig&) {}, "BTRV R300",
       "! inversion not sent: R300 is not among the 32 devices from R000", false},
      {"DEVN, a window over the head cell", [](Rig& r) { r.Pin(); }, "DEVN R100",
       std::string("! input refused (head entry): ") + kPinned + " is over the click point", true},
      {"BTRV, a window over the row", [](Rig& r) { r.Pin(); }, "BTRV R005",
       std::string("! nothing sent: the row of R005 cannot be read (Monitor: 32 rows covered by ") + kPinned + ")",
       false},
      {"DEVN, the keyboard taken back at once", [](Rig& r) { r.Stealer(); }, "DEVN R100",
       "! input refused (head entry): the keyboard went to \"Chat\" (SimWindow, sim.exe)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Start();
    c.scene(rig);
    rig.toMonitor = rig.toOthers = 0;
    EXPECT_EQ(rig.Reply(c.line + "\r\n"), "??\r\n");
    EXPECT_EQ(rig.toOthers, 0);
    if (c.line[0] == 'D') {
      EXPECT_EQ(Narrow(rig.view.headDevice), c.line.substr(5));
    } else {
      EXPECT_EQ(Narrow(rig.view.targetDevice), c.line.substr(5));
    }
    EXPECT_TRUE(rig.view.Boxes().empty());
    EXPECT_EQ(rig.Logged(c.logged), 1u) << rig.Log();
    EXPECT_EQ(Narrow(rig.view.status.monitor).find("input refused") != std::string::npos, c.refused)
        << Narrow(rig.view.status.monitor);
    EXPECT_EQ(rig.Reply("CPU\r\n"), "KV\r\n");
  }
}

// The user's own actions whose input was refused: one box, saying what was
// in the way. START by the command line shows none (nobody is there to close
// it); the status bar tells either way, until an action goes through.
TEST(InTheWay, AUsersRefusedActionShowsOneBox) {
  struct Case {
    const char* name;
    std::function<void(MainWindow&)> act;
    bool boxed;
  };
  const Case cases[] = {
      {"先頭デバイス", [](MainWindow& w) { w.OnEnterHead(); }, true},
      {"反転", [](MainWindow& w) { w.OnInvert(); }, true},
      {"+100 beside the head device", [](MainWindow& w) { w.OnStepHead(100); }, true},
      {"START", [](MainWindow& w) { w.OnStartStop(); }, true},
      {"START by --start", [](MainWindow& w) { w.OnStartAtOnce(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Pin();
    rig.Do(c.act);
    EXPECT_EQ(rig.toMonitor + rig.toOthers, 0);
    const std::u16string text =
        u"Input to the monitor was refused: \"Pinned\" (PinFrame, pin.exe) is over the click point.";
    EXPECT_EQ(rig.BoxTexts(), c.boxed ? std::vector<std::u16string>{text} : std::vector<std::u16string>{});
    EXPECT_NE(Narrow(rig.view.status.monitor).find("input refused: \"Pinned\""), std::string::npos);

    // Gone: the next action goes through, and the status bar says no more of it.
    rig.desk.SetCallHook(nullptr);
    rig.desk.Raise(rig.monitor);
    rig.Do([](MainWindow& w) { w.OnEnterHead(); });
    EXPECT_EQ(rig.view.status.monitor.find(u"input refused"), std::u16string::npos);
    EXPECT_EQ(rig.toOthers, 0);
  }
}

// Rows under another window keep their states: STAT says COVERED, the status
// bar names the window, the log tells once when it came and once when it went,
// and no box is shown however long it stays.
TEST(InTheWay, CoveredRowsAreToldButNeverBoxed) {
  Rig rig;
  rig.ShowStates({0, 6});
  rig.Start();
  rig.Tick();
  ASSERT_EQ(rig.Reply("READ\r\n"), "R000    0041000000000000\r\n");

  const Hwnd note = rig.desk.AddWindow(0, u"Note", ScreenRect{700, 260, 900, 340});  // rows 5 to 7
  rig.desk.SetClass(note, u"NoteWindow");
  rig.desk.SetProgram(note, u"C:\\Tools\\note.exe");
  rig.desk.FillScreen(ScreenRect{700, 260, 900, 340}, 255, 255, 255);
  for (int i = 0; i < 4; ++i) rig.Tick();
  EXPECT_EQ(rig.Reply("STAT\r\n"), "NG COVERED\r\n");
  EXPECT_EQ(rig.Reply("READ\r\n"), "R000    0041000000410000\r\n");
  EXPECT_EQ(Narrow(rig.view.status.monitor), "Monitor: 3 rows covered by \"Note\" (NoteWindow, note.exe)");
  EXPECT_TRUE(rig.view.Boxes().empty());
  EXPECT_EQ(rig.Logged("! monitor: rows covered by \"Note\" (NoteWindow, note.exe)"), 1u) << rig.Log();
  EXPECT_EQ(rig.Logged(" * "), 2u) << "only the first read's R000 and R006 ON: " << rig.Log();
  // The calibration view marks them.
  rig.Do([](MainWindow& w) { w.ShowCalibration(); });
  ASSERT_FALSE(rig.view.calibrations.empty());
  EXPECT_EQ(rig.view.calibrations.back().rows[6].sight, RowSight::Covered);
  EXPECT_EQ(rig.view.calibrations.back().rows[4].sight, RowSight::Seen);

  rig.desk.DestroyWindow(note);
  rig.ShowStates({0, 6});
  rig.Tick();
  EXPECT_EQ(rig.Reply("STAT\r\n"), "NG PENDING\r\n");
  rig.port.Advance(kRowSettleMs);
  rig.Tick();
  EXPECT_EQ(rig.Reply("STAT\r\n"), "OK 00000\r\n");
  EXPECT_EQ(rig.Logged("! monitor: all rows in view again"), 1u) << rig.Log();
  EXPECT_EQ(rig.Logged(" * "), 2u) << "no state changed since: " << rig.Log();
}

// Part of the pane lies below the screen's edge (a small screen): its rows
// are kept, and the status bar says how many.
TEST(InTheWay, RowsOffTheScreenAreCounted) {
  Rig rig;
  rig.desk.MoveWindow(rig.monitor, ScreenRect{0, 500, 1000, 1860});
  rig.desk.MoveWindow(rig.frame, ScreenRect{0, 530, 1000, 1860});
  rig.desk.MoveWindow(rig.pane, ScreenRect{50, 540, 1000, 1850});
  rig.Start();
  rig.Tick();
  // Row lines 540 + 46 + 36 i below 1400 for i = 0 to 22.
  EXPECT_EQ(Narrow(rig.view.status.monitor), "Monitor: 9 rows off the screen");
  EXPECT_EQ(rig.Reply("STAT\r\n"), "NG COVERED\r\n");
  EXPECT_EQ(rig.Logged("! monitor: 9 rows off the screen"), 1u) << rig.Log();
}

TEST(InTheWay, TheMonitorIsWatchedBetweenCyclesWhileTheServiceRuns) {
  Rig rig;
  EXPECT_EQ(rig.view.watchIntervalMs, 0u);
  rig.Start();
  // At the point interval: each look then reads the sample points too.
  EXPECT_EQ(rig.view.watchIntervalMs, ServiceSettings::kDefaultPointIntervalMs);
  rig.Do([](MainWindow& w) { w.OnStartStop(); });
  EXPECT_EQ(rig.view.watchIntervalMs, 0u);
}

}  // namespace
}  // namespace veldrix

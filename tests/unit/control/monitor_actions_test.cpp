#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/action_guards.h"
#include "control/action_result.h"
#include "control/head_entry.h"
#include "control/inversion.h"
#include "control/monitor_state.h"
#include "control/sampling_cycle.h"
#include "screen/monitor_input.h"
#include "screen/pane_view.h"
#include "device/state_table.h"
#include "sim/sim_desktop.h"
#include "sim/sim_images.h"
#include "sim/sim_monitor.h"

namespace veldrix {
namespace {

using Log = std::vector<std::string>;
using Bits = std::array<std::uint8_t, 32>;

const ScreenRect kPane{50, 40, 950, 1290};  // capture rectangle (320, 40), 475 x 1188
const ScreenPoint kUserPointer{5, 5};
constexpr std::int32_t kScreenHeight = 1400;  // the rig's screen is 1600 x this

// Window handles stand in the log as decimal numbers, so expected entries need the same form.
std::string H(Hwnd w) { return std::to_string(static_cast<unsigned long long>(w)); }

// Takes zero-based row indices from 0 to 31; there is no bounds check, and a larger one would
// write past the array.
Bits BitsOf(std::initializer_list<int> on) {
  Bits bits{};
  for (int i : on) bits[static_cast<std::size_t>(i)] = 1;
  return bits;
}

std::array<int, 3> PixelOf(const MemoryImage& image, std::int32_t x, std::int32_t y) {
  std::uint8_t r, g, b;
  image.GetPixel(x, y, r, g, b);
  return {r, g, b};
}

// Hands out MemoryImages, notes their creation and release in the desktop's
// log, and can fail a creation.
class NotingImageFacility : public ImageFacility {
 public:
  explicit NotingImageFacility(SimDesktop& desk) : desk_(desk) {}
  std::unique_ptr<Image24> CreateImage() override {
    // Noted before the failure is raised, so an attempt that fails is in the log too.
    desk_.Note("CreateImage()");
    if (failNext) {
      // Reset before throwing: one failure per request, so the next cycle in the same test can
      // succeed.
      failNext = false;
      throw std::runtime_error("out of resources");
    }
    return std::make_unique<Noted>(*this);
  }
  // Images handed out and not yet destroyed. Zero after an action means that its image was
  // released, on the error paths as well.
  int live = 0;
  bool failNext = false;

 private:
  // Counts itself in its constructor and out in its destructor, so the log shows the exact moment
  // of release. It refers back to the facility, which therefore has to outlive it.
  class Noted : public MemoryImage {
   public:
    explicit Noted(NotingImageFacility& f) : f_(f) { ++f_.live; }
    ~Noted() override {
      --f_.live;
      f_.desk_.Note("ReleaseImage()");
    }

   private:
    NotingImageFacility& f_;
  };
  SimDesktop& desk_;
};

// A sampling timer that notes its switches in the desktop's log, so that a
// test sees them in order among the platform calls.
class NotingTimer : public SamplingTimer {
 public:
  explicit NotingTimer(SimDesktop& desk) : desk_(desk) {}
  bool IsRunning() const override { return running_; }
  // Notes each call even if the timer already runs, so a needless restart would show up in a log
  // comparison. Nothing ticks by itself; the tests call the sampling cycle directly.
  void Start() override {
    running_ = true;
    desk_.Note("timer started");
  }
  void Stop() override {
    running_ = false;
    desk_.Note("timer stopped");
  }

 private:
  SimDesktop& desk_;
  bool running_ = false;
};

// A desktop with the monitor on it (or without), a running sampling timer, a
// picture of 3 x 2 from an earlier capture, and the pointer where the user
// left it.
struct Rig {
  explicit Rig(bool withMonitor = true, ScreenRect pane = kPane, std::int32_t screenHeight = kScreenHeight)
      : desk(1600, screenHeight) {
    if (withMonitor) m = AddSimMonitor(desk, pane);
    timer.Start();
    picture.SetWidth(3);
    picture.SetHeight(2);
    desk.SetPointer(kUserPointer);
    desk.ClearLog();
  }
  SampleResult Sample() { return SampleMonitor(tools, geometry, headDevice, table, picture, sight); }
  ActionResult EnterHead() { return EnterHeadDevice(tools, geometry, headDevice); }
  ActionResult Invert() { return InvertDevice(tools, geometry, headDevice, targetDevice); }
  bool PictureUntouched() const { return picture.Width() == 3 && picture.Height() == 2; }

  SimDesktop desk;
  SimMonitor m;
  NotingImageFacility images{desk};
  NotingTimer timer{desk};
  MonitorTools tools{desk, images, timer, [this] { return desk.NowMs(); }};
  PaneSight sight;
  CaptureGeometry geometry;
  DeviceStateTable table;
  MemoryImage picture;
  std::u16string headDevice = u"R000";
  std::u16string targetDevice = u"R000";
};

// The three calls of one screen copy. The context is deleted even if the copy fails, so the same
// list serves the failure tests. Its name counts up over the life of the desktop: a second capture
// gets "dc2", even after the log was cleared.
Log CaptureLog(const std::string& dc, std::int32_t x, std::int32_t y, std::int32_t w = 475, std::int32_t h = 1188) {
  return {"CreateDCW(\"DISPLAY\")=" + dc,
          "BitBlt(image,0,0," + std::to_string(w) + "," + std::to_string(h) + "," + dc + "," + std::to_string(x) + "," +
              std::to_string(y) + ",0x40CC0020)",
          "DeleteDC(" + dc + ")"};
}

// The rectangle that holds the screens, asked for by the first cycle.
Log DesktopLog() {
  return {"GetSystemMetrics(76)", "GetSystemMetrics(77)", "GetSystemMetrics(78)", "GetSystemMetrics(79)"};
}

const ScreenPoint kCorner{51, 41};            // the pane's corner: the area's top-left, and the probe
const ScreenPoint kLastFirstPoint{774, 1202};  // row 32's first sample point: the area's bottom-right

// Whether the pane has painted all of itself: asked right before the copy and
// again right after it.
Log UnpaintedLog(const SimMonitor& m) { return {"GetUpdateRect(" + std::to_string(m.pane) + ")"}; }

// A full sampling cycle on the uncovered pane at kPane; the screens are asked
// about in the first cycle only.
Log SampleLog(const SimMonitor& m, const std::string& dc = "dc1", bool firstCycle = true) {
  Log log = LookupLog(m);
  log += Log{"CreateImage()"};
  if (firstCycle) log += DesktopLog();
  log += FirstLookLog(m, firstCycle, kCorner, kLastFirstPoint);
  log += UnpaintedLog(m);
  log += CaptureLog(dc, 320, 40);
  log += LookAgainLog(m, kCorner);
  log += UnpaintedLog(m);
  log += Log{"ReleaseImage()"};
  return log;
}

// A click at (x, y) that finds the pane there: where the person has the
// pointer, the point on a screen, the pane shown at it, the screens' extent,
// then the move, the press and the release as one event at the point itself
// (on the rig's 1600-wide screen), and the pointer back with the person.
Log ClickLog(int x, int y, int screenHeight = kScreenHeight) {
  const std::string at = std::to_string(x) + "," + std::to_string(y);
  const std::string absolute = std::to_string((x * 65536 + 1599) / 1600) + "," +
                               std::to_string((y * 65536 + screenHeight - 1) / screenHeight) + ",0,0";
  return {"GetCursorPos()",       "MonitorFromPoint(" + at + ")", "WindowFromPoint(" + at + ")",
          "GetSystemMetrics(76)", "GetSystemMetrics(77)",         "GetSystemMetrics(78)",
          "GetSystemMetrics(79)", "mouse_event(49159," + absolute + ")", "SetCursorPos(5,5)"};
}

Log operator+(Log a, const Log& b) {
  a += b;
  return a;
}

// A head entry on the uncovered pane at kPane, up to the settling wait, with a
// running timer.
Log HeadEntryLogUpToSettling(const SimMonitor& m, const std::vector<std::string>& typedKeys) {
  Log log{"timer stopped"};
  log += LookupLog(m);
  log += Log{"WindowFromPoint(51,41)"};
  log += ClickLog(420, 86);
  log += Log{"Sleep(200)", "GetForegroundWindow()", "keybd_event(0x0D,0)", "keybd_event(0x0D,2)"};
  for (const std::string& vk : typedKeys) log += Log{"GetForegroundWindow()"} + TypedKeyLog(vk);
  log += Log{"Sleep(500)"};
  return log;
}

// The click, Space and waits of an inversion at (774, y).
Log InversionInputLog(int y) {
  return ClickLog(774, y) + Log{"Sleep(100)",          "GetForegroundWindow()", "keybd_event(0x20,0)",
                                "keybd_event(0x20,2)", "Sleep(100)",           "Sleep(500)"};
}

// ---------------------------------------------------------------- sampling cycle

TEST(SampleMonitor, CapturesDecodesAndReportsTheLastChange) {
  Rig rig;
  const Bits pattern = BitsOf({0, 4, 17, 20});
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, pattern);
  rig.desk.Screen().SetPixel(330, 50, 7, 8, 9);

  const SampleResult result = rig.Sample();

  // The timer keeps running: a sampling cycle sends no input.
  EXPECT_EQ(rig.desk.Log(), SampleLog(rig.m));
  EXPECT_EQ(rig.desk.NowMs(), 0u);
  EXPECT_EQ(rig.images.live, 0);
  EXPECT_TRUE(rig.timer.IsRunning());

  EXPECT_EQ(result.state, MonitorState::Read);
  EXPECT_FALSE(result.broughtForward);
  EXPECT_TRUE(result.pictureChanged);
  EXPECT_TRUE(result.error.empty());
  EXPECT_TRUE(result.change.changed);
  EXPECT_EQ(result.change.device, u"R104");  // index 20, the highest that changed
  EXPECT_EQ(result.change.state, u"ON");
  EXPECT_EQ(rig.table.curBits, pattern);
  EXPECT_EQ(rig.table.prevBits, pattern);

  ASSERT_EQ(rig.picture.Width(), 475);
  ASSERT_EQ(rig.picture.Height(), 1188);
  EXPECT_EQ(CountRed(rig.picture), 32 * 2 * 12);  // a marker on both sample points of every row
  EXPECT_EQ(PixelOf(rig.picture, 10, 10), (std::array<int, 3>{7, 8, 9}));
}

TEST(SampleMonitor, FollowsChangesAndReportsNoneWhenNothingChanged) {
  Rig rig;
  // Reported names are the head plus the row index: with R100 at the top, index 9 is R109.
  rig.headDevice = u"R100";  // the head device names the changed device
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({3, 9}));
  SampleResult result = rig.Sample();
  EXPECT_EQ(result.change.device, u"R109");
  EXPECT_EQ(result.change.state, u"ON");

  // PaintRow counts rows from 1, while the table counts from 0: row 4 is index 3.
  PaintRow(rig.desk.Screen(), 320, 40, rig.geometry, 4, false);  // index 3 goes OFF
  result = rig.Sample();
  EXPECT_TRUE(result.change.changed);
  EXPECT_EQ(result.change.device, u"R103");
  EXPECT_EQ(result.change.state, u"OFF");
  EXPECT_EQ(rig.table.curBits, BitsOf({9}));

  // The pane is captured and the picture replaced again, although no state differs; only the
  // change report stays empty.
  result = rig.Sample();
  EXPECT_EQ(result.state, MonitorState::Read);
  EXPECT_TRUE(result.pictureChanged);
  EXPECT_FALSE(result.change.changed);
  EXPECT_EQ(rig.table.curBits, BitsOf({9}));
}

TEST(SampleMonitor, CoveredPaneBringsTheMonitorForwardBeforeTheCopy) {
  Rig rig;
  const Hwnd veldrix = rig.desk.AddWindow(0, u"VELDRIX", ScreenRect{0, 0, 200, 200});
  rig.desk.ClearLog();
  const SampleResult result = rig.Sample();
  EXPECT_EQ(result.state, MonitorState::Read);
  EXPECT_TRUE(result.broughtForward);
  // The window over the corner is asked about where it meets the pane; once
  // the monitor is in front, the stack is looked at again before the copy.
  Log want = LookupLog(rig.m);
  want += Log{"CreateImage()"};
  want += DesktopLog();
  want += Log{"MonitorFromPoint(51,41)", "MonitorFromPoint(774,1202)"};
  Log look = FirstLookLog(rig.m, false, kCorner, kLastFirstPoint);
  look.pop_back();  // the windows above the monitor: VELDRIX's window, below
  want += look;
  want += Log{"GetWindow(" + H(rig.m.monitor) + ",3)", "GetWindowRect(" + H(veldrix) + ")",
              "IsWindowVisible(" + H(veldrix) + ")", "GetWindow(" + H(veldrix) + ",3)", "WindowFromPoint(51,41)",
              "SetForegroundWindow(" + H(rig.m.monitor) + ")", "Sleep(100)", "GetWindowRect(" + H(rig.m.pane) + ")",
              "GetWindow(" + H(rig.m.pane) + ",5)", "GetWindow(" + H(rig.m.monitor) + ",3)", "WindowFromPoint(51,41)"};
  want += UnpaintedLog(rig.m);
  want += CaptureLog("dc1", 320, 40);
  want += LookAgainLog(rig.m, kCorner);
  want += UnpaintedLog(rig.m);
  want += Log{"ReleaseImage()"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.desk.NowMs(), 100u);
  EXPECT_EQ(rig.desk.Foreground(), rig.m.monitor);
}

TEST(SampleMonitor, WithoutAVisiblePaneNothingChanges) {
  struct Case {
    const char* name;
    bool withMonitor;
    void (*hide)(SimDesktop&, const SimMonitor&);
    MonitorState state;
  };
  const Case cases[] = {
      {"no monitor", false, [](SimDesktop&, const SimMonitor&) {}, MonitorState::NotFound},
      {"pane hidden", true, [](SimDesktop& d, const SimMonitor& m) { d.SetVisible(m.pane, false); },
       MonitorState::Hidden},
      {"container hidden", true, [](SimDesktop& d, const SimMonitor& m) { d.SetVisible(m.container, false); },
       MonitorState::Hidden},
      {"window chain without a pane", true, [](SimDesktop& d, const SimMonitor& m) { d.DestroyWindow(m.pane); },
       MonitorState::NotFound},
      // Its pane lies far off the screen: a copy would read all rows OFF.
      {"monitor minimized", true, [](SimDesktop& d, const SimMonitor& m) { d.SetMinimized(m.monitor, true); },
       MonitorState::Minimized},
  };
  for (const Case& c : cases) {
    Rig rig(c.withMonitor);
    c.hide(rig.desk, rig.m);
    rig.table.curBits = BitsOf({5});
    rig.table.prevBits = BitsOf({6});  // left over from a broken cycle: not touched either
    rig.desk.ClearLog();

    const SampleResult result = rig.Sample();
    EXPECT_EQ(result.state, c.state) << c.name;
    EXPECT_FALSE(result.pictureChanged) << c.name;
    EXPECT_FALSE(result.change.changed) << c.name;
    EXPECT_TRUE(result.error.empty()) << c.name;
    // Only the lookup: no copy, no foreground change.
    const Log& log = rig.desk.Log();
    EXPECT_EQ(log.front(), "FindWindowW(null,\"一括モニタ\")") << c.name;
    for (const char* call : {"CreateImage()", "WindowFromPoint(51,41)", "CreateDCW(\"DISPLAY\")=dc1"})
      EXPECT_EQ(std::count(log.begin(), log.end(), call), 0) << c.name << ": " << call;
    // Nothing is asked of a window that is not there.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& e) { return e.find("(0,") != std::string::npos; }))
        << c.name;
    EXPECT_TRUE(rig.PictureUntouched()) << c.name;
    EXPECT_EQ(rig.table.curBits, BitsOf({5})) << c.name;
    EXPECT_EQ(rig.table.prevBits, BitsOf({6})) << c.name;
    EXPECT_TRUE(rig.timer.IsRunning()) << c.name;
  }
}

// A copy the platform refuses (a locked workstation, a secure desktop) or an
// image that can't be made: never read, whatever the image holds.
TEST(SampleMonitor, FailedCaptureReportsItsErrorAndKeepsEverything) {
  struct Case {
    const char* name;
    void (*fail)(Rig&);
    const char* error;
    bool copyTried;  // the platform refused the copy: the screen is read again once it can have been redrawn
  };
  const Case cases[] = {
      {"image cannot be created", [](Rig& r) { r.images.failNext = true; }, "out of resources", false},
      {"BitBlt returns FALSE", [](Rig& r) { r.desk.FailBitBlts(1); }, "The screen could not be copied", true},
      {"CreateDCW returns 0", [](Rig& r) { r.desk.FailCreateDCWs(1); }, "The screen could not be copied", true},
  };
  for (const Case& c : cases) {
    Rig rig;
    PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({1}));
    rig.table.curBits = BitsOf({7});
    rig.table.prevBits = BitsOf({7});
    c.fail(rig);

    const SampleResult result = rig.Sample();
    EXPECT_EQ(result.state, MonitorState::CaptureFailed) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_FALSE(result.pictureChanged) << c.name;
    EXPECT_FALSE(result.decoded) << c.name;
    EXPECT_FALSE(result.change.changed) << c.name;
    const Log& log = rig.desk.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "ReleaseImage()"), c.copyTried ? 1 : 0) << c.name;
    EXPECT_EQ(rig.images.live, 0) << c.name;
    EXPECT_EQ(rig.desk.LiveDcCount(), 0u) << c.name;
    EXPECT_EQ(rig.table.curBits, BitsOf({7})) << c.name;
    EXPECT_EQ(rig.table.prevBits, BitsOf({7})) << c.name;
    EXPECT_TRUE(rig.PictureUntouched()) << c.name;
    EXPECT_TRUE(rig.timer.IsRunning()) << c.name;

    // Once the copies work again the screen is read, after the monitor has
    // had time to be drawn anew (a workstation unlocked repaints).
    if (c.copyTried) {
      EXPECT_EQ(rig.Sample().state, MonitorState::Settling) << c.name;
      EXPECT_EQ(rig.table.curBits, BitsOf({7})) << c.name;
      rig.desk.Wait(kRowSettleMs);
    }
    const SampleResult next = rig.Sample();
    EXPECT_EQ(next.state, MonitorState::Read) << c.name;
    EXPECT_TRUE(next.error.empty()) << c.name;
    EXPECT_EQ(rig.table.curBits, BitsOf({1})) << c.name;
  }
}

TEST(SampleMonitor, ReadsThePaneAndTheGeometryAnewEachCycle) {
  Rig rig;
  rig.Sample();
  rig.desk.MoveWindow(rig.m.monitor, ScreenRect{140, 100, 1060, 1400});
  rig.desk.MoveWindow(rig.m.container, ScreenRect{140, 130, 1060, 1400});
  rig.desk.MoveWindow(rig.m.pane, ScreenRect{150, 140, 1050, 1390});
  rig.geometry.captureLeft = 300;
  rig.desk.ClearLog();
  rig.Sample();
  Log want = LookupLog(rig.m);
  want += Log{"CreateImage()"};
  want += FirstLookLog(rig.m, true, ScreenPoint{151, 141}, ScreenPoint{904, 1302});
  want += UnpaintedLog(rig.m);
  want += CaptureLog("dc2", 450, 140);
  want += LookAgainLog(rig.m, ScreenPoint{151, 141});
  want += UnpaintedLog(rig.m);
  want += Log{"ReleaseImage()"};
  EXPECT_EQ(rig.desk.Log(), want);
}

TEST(SampleMonitor, EmptyCaptureKeepsTheStatesAndStillCommits) {
  Rig rig;
  rig.geometry.scale = 0.0;
  rig.table.curBits = BitsOf({3});  // differs from prevBits after a broken cycle
  const SampleResult result = rig.Sample();
  Log want = LookupLog(rig.m);
  want += Log{"CreateImage()"};
  want += DesktopLog();
  want += FirstLookLog(rig.m, true, kCorner, kCorner);
  // Nothing to copy: no screen context is made.
  want += UnpaintedLog(rig.m);
  want += LookAgainLog(rig.m, kCorner);
  want += UnpaintedLog(rig.m);
  want += Log{"ReleaseImage()"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(result.state, MonitorState::Read);
  EXPECT_EQ(rig.picture.Width(), 0);
  EXPECT_EQ(rig.table.curBits, BitsOf({3}));
  EXPECT_EQ(rig.table.prevBits, BitsOf({3}));
}

// A window of another program over rows 5 to 7 at the first sample column:
// those rows keep their states, the others are read.
TEST(SampleMonitor, RowsUnderAnotherWindowKeepTheirStates) {
  Rig rig;
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({1, 5, 6, 9}));
  rig.Sample();
  const Hwnd note = rig.desk.AddWindow(0, u"Note", ScreenRect{700, 260, 900, 340});
  rig.desk.SetClass(note, u"NoteWindow");
  rig.desk.SetProgram(note, u"C:\\Tools\\note.exe");
  // What the copy shows there now is the note's, here all of it black:
  // rows 5 and 6 would read OFF, row 7 ON.
  rig.desk.FillScreen(ScreenRect{700, 260, 900, 340}, 0, 0, 0);
  PaintRow(rig.desk.Screen(), 320, 40, rig.geometry, 10, true);  // index 9 ON as before
  PaintRow(rig.desk.Screen(), 320, 40, rig.geometry, 2, false);  // index 1 goes OFF

  const SampleResult result = rig.Sample();
  EXPECT_EQ(result.state, MonitorState::Covered);
  EXPECT_EQ(result.coveredRows, 3);
  EXPECT_EQ(result.offScreenRows, 0);
  EXPECT_EQ(result.coveredBy.title, u"Note");
  EXPECT_EQ(result.coveredBy.className, u"NoteWindow");
  EXPECT_EQ(result.coveredBy.program, u"note.exe");
  for (std::size_t i : {5, 6, 7}) EXPECT_EQ(result.rows[i], RowSight::Covered) << i;
  EXPECT_TRUE(result.decoded);
  EXPECT_EQ(rig.table.curBits, BitsOf({5, 6, 9}));  // 5, 6 kept; 1 read OFF
  EXPECT_EQ(result.change.device, u"R001");
  // No marker where the row was not read.
  EXPECT_FALSE(IsRed(rig.picture, 454, 46 + 36 * 5));
  EXPECT_TRUE(IsRed(rig.picture, 454, 46 + 36 * 4));

  // Gone again: the rows are read once the monitor has had time to repaint them.
  rig.desk.DestroyWindow(note);
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({5, 9}));
  const SampleResult uncovered = rig.Sample();
  EXPECT_EQ(uncovered.state, MonitorState::Settling);
  EXPECT_EQ(uncovered.rows[6], RowSight::Settling);
  EXPECT_EQ(rig.table.curBits, BitsOf({5, 6, 9}));
  rig.desk.Wait(kRowSettleMs);
  EXPECT_EQ(rig.Sample().state, MonitorState::Read);
  EXPECT_EQ(rig.table.curBits, BitsOf({5, 9}));
}

// A small screen: the lower rows of the pane lie below its edge.
TEST(SampleMonitor, RowsOffTheScreenKeepTheirStates) {
  Rig rig(true, kPane, 700);
  rig.table.curBits = BitsOf({20, 31});
  rig.table.prevBits = BitsOf({20, 31});
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({0, 3}));
  const SampleResult result = rig.Sample();
  // Row lines 46 + 36 i: index 17 (y 698) is the last one on the screen.
  EXPECT_EQ(result.state, MonitorState::Covered);
  EXPECT_EQ(result.offScreenRows, 14);
  EXPECT_EQ(result.coveredRows, 0);
  EXPECT_EQ(result.rows[17], RowSight::Seen);
  EXPECT_EQ(result.rows[18], RowSight::OffScreen);
  EXPECT_EQ(rig.table.curBits, BitsOf({0, 3, 20, 31}));
}

// The monitor hidden while its screen is copied (the copy then holds what
// lay behind it: here all black), and shown again.
TEST(SampleMonitor, HiddenDuringTheCopyIsNoReadAndIsReadOnlyOnceRepainted) {
  Rig rig;
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({0, 1, 2}));
  rig.Sample();
  rig.desk.SetCallHook([&rig](const std::string& call) {
    if (call.rfind("CreateDCW", 0) != 0) return;
    rig.desk.SetVisible(rig.m.monitor, false);
    rig.desk.FillScreen(ScreenRect{0, 0, 1600, 1400}, 0, 0, 0);
  });
  const SampleResult hidden = rig.Sample();
  EXPECT_EQ(hidden.state, MonitorState::Hidden);
  EXPECT_FALSE(hidden.decoded);
  EXPECT_FALSE(hidden.pictureChanged);
  EXPECT_EQ(rig.table.curBits, BitsOf({0, 1, 2}));

  // Shown, not repainted yet: nothing is read while it may still be so.
  rig.desk.SetCallHook(nullptr);
  rig.desk.SetVisible(rig.m.monitor, true);
  const SampleResult shown = rig.Sample();
  EXPECT_EQ(shown.state, MonitorState::Settling);
  EXPECT_FALSE(shown.decoded);
  EXPECT_EQ(rig.table.curBits, BitsOf({0, 1, 2}));
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({0, 1, 2}));
  rig.desk.Wait(kRowSettleMs);
  EXPECT_EQ(rig.Sample().state, MonitorState::Read);
  EXPECT_EQ(rig.table.curBits, BitsOf({0, 1, 2}));
}

// Hidden and shown again between two looks, none of which saw it hidden: the
// pane's update region tells that it has not repainted, before or right
// after the copy. Those rows are not read (the screen holds the window's
// background there), and are read once painted and settled.
TEST(SampleMonitor, RowsThePaneHasNotRepaintedAreNotRead) {
  struct Case {
    const char* when;
    bool beforeTheCopy;  // unpainted when the copy is taken, or only once it is done
  };
  for (const Case c : {Case{"before the copy", true}, Case{"right after the copy", false}}) {
    SCOPED_TRACE(c.when);
    Rig rig;
    PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({0, 1, 2, 20}));
    rig.Sample();
    rig.desk.Wait(kRowSettleMs);
    // Rows 0 to 9 of the pane (client y 0 to 400) show the background.
    const ScreenRect topRows{0, 0, 950, 400};
    PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({20}));
    if (c.beforeTheCopy) {
      rig.desk.SetUnpainted(rig.m.pane, topRows);
    } else {
      rig.desk.SetCallHook([&rig, topRows](const std::string& call) {
        if (call.rfind("BitBlt", 0) == 0) rig.desk.SetUnpainted(rig.m.pane, topRows);
      });
    }
    const SampleResult shown = rig.Sample();
    rig.desk.SetCallHook(nullptr);
    EXPECT_EQ(shown.state, MonitorState::Settling);
    EXPECT_EQ(rig.table.curBits, BitsOf({0, 1, 2, 20})) << "the unpainted rows keep their states";
    EXPECT_EQ(shown.rows[0], RowSight::Settling);
    EXPECT_EQ(shown.rows[20], RowSight::Seen);

    // Painted now: read once it has had time to reach the screen.
    rig.desk.Painted(rig.m.pane);
    PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({1, 20}));
    EXPECT_EQ(rig.Sample().state, MonitorState::Settling);
    rig.desk.Wait(kRowSettleMs);
    EXPECT_EQ(rig.Sample().state, MonitorState::Read);
    EXPECT_EQ(rig.table.curBits, BitsOf({1, 20}));
  }
}

// A hide and a show between two cycles are only seen by the watch: the next
// cycle does not read what may not be repainted yet.
TEST(SampleMonitor, AHideBetweenTwoCyclesSeenByTheWatchDelaysTheNextRead) {
  Rig rig;
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({4}));
  rig.Sample();
  rig.desk.Wait(100);
  WatchPane(rig.tools, rig.sight);  // shown: nothing changes
  rig.desk.Wait(100);
  EXPECT_EQ(rig.Sample().state, MonitorState::Read);

  rig.desk.SetVisible(rig.m.monitor, false);
  rig.desk.Wait(100);
  rig.desk.ClearLog();
  WatchPane(rig.tools, rig.sight);
  // The watch sends nothing and copies nothing.
  for (const char* call : {"SetCursorPos", "mouse_event", "keybd_event", "SetForegroundWindow", "BitBlt"}) {
    EXPECT_TRUE(std::none_of(rig.desk.Log().begin(), rig.desk.Log().end(),
                             [&](const std::string& e) { return e.rfind(call, 0) == 0; }))
        << call;
  }
  rig.desk.SetVisible(rig.m.monitor, true);
  rig.desk.FillScreen(ScreenRect{0, 0, 1600, 1400}, 0, 0, 0);  // not repainted yet
  rig.desk.Wait(100);
  EXPECT_EQ(rig.Sample().state, MonitorState::Settling);
  EXPECT_EQ(rig.table.curBits, BitsOf({4}));
}

// The pane moved between the lookup and the copy: the sample points lay on
// other rows.
TEST(SampleMonitor, APaneThatMovesDuringTheCycleIsNotRead) {
  Rig rig;
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({2}));
  rig.Sample();
  rig.desk.SetCallHook([&rig](const std::string& call) {
    if (call == "DeleteDC(dc2)") rig.desk.MoveWindow(rig.m.pane, ScreenRect{50, 76, 950, 1326});
  });
  const SampleResult result = rig.Sample();
  EXPECT_FALSE(result.decoded);
  EXPECT_EQ(result.state, MonitorState::Settling);
  EXPECT_EQ(rig.table.curBits, BitsOf({2}));
}

// ---------------------------------------------------------------- head device entry

TEST(EnterHeadDevice, TypesTheHeadAndWaitsForTheMonitorToShowIt) {
  Rig rig;
  rig.table.curBits = BitsOf({1, 2});
  rig.table.prevBits = BitsOf({1, 2});

  const ActionResult result = rig.EnterHead();

  Log want = HeadEntryLogUpToSettling(rig.m, {"0x52", "0x30", "0x30", "0x30", "0x0D"});
  want += Log{"timer started"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.desk.NowMs(), 705u);
  EXPECT_EQ(rig.desk.Pointer(), kUserPointer);
  EXPECT_TRUE(rig.timer.IsRunning());
  EXPECT_TRUE(result.Done());
  EXPECT_EQ(result.monitorWnd, rig.m.monitor);
  // What the monitor then shows is the caller's to look at: the entry copies nothing.
  EXPECT_EQ(rig.table.curBits, BitsOf({1, 2}));
  EXPECT_TRUE(rig.PictureUntouched());
}

TEST(EnterHeadDevice, KeysFollowTheHeadText) {
  struct Case {
    const char* name;
    std::u16string head;
    std::vector<std::string> keys;  // after the Return of the head cell
  };
  const Case cases[] = {
      {"lower case goes out upper case", u"r100", {"0x52", "0x31", "0x30", "0x30", "0x0D"}},
      {"empty head: Return twice", u"", {"0x0D"}},
      {"minus sign is not sent", u"R-100", {"0x52", "0x31", "0x30", "0x30", "0x0D"}},
      {"five characters", u"R1000", {"0x52", "0x31", "0x30", "0x30", "0x30", "0x0D"}},
      {"space has its key", u"R 1", {"0x52", "0x20", "0x31", "0x0D"}},
      {"tab, line feed and Japanese send nothing", u"R\t1\n一", {"0x52", "0x31", "0x0D"}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.headDevice = c.head;
    const ActionResult result = rig.EnterHead();
    EXPECT_TRUE(result.Done()) << c.name;
    const Log& log = rig.desk.Log();
    const auto begin = std::find(log.begin(), log.end(), "Sleep(200)");
    const auto end = std::find(log.begin(), log.end(), "Sleep(500)");
    ASSERT_TRUE(begin != log.end() && end != log.end() && begin < end) << c.name;
    Log want{"GetForegroundWindow()", "keybd_event(0x0D,0)", "keybd_event(0x0D,2)"};
    for (const std::string& vk : c.keys) want += Log{"GetForegroundWindow()"} + TypedKeyLog(vk);
    EXPECT_EQ(Log(begin + 1, end), want) << c.name;
    EXPECT_EQ(rig.desk.NowMs(), 700u + c.keys.size()) << c.name;
  }
}

TEST(EnterHeadDevice, CoveredPaneWaitsLongerAndAStoppedTimerStaysStopped) {
  Rig rig;
  rig.timer.Stop();
  rig.desk.AddWindow(0, u"other", ScreenRect{0, 0, 100, 100});
  rig.desk.ClearLog();
  rig.EnterHead();
  Log want = LookupLog(rig.m);
  want += Log{"WindowFromPoint(51,41)", "SetForegroundWindow(" + H(rig.m.monitor) + ")", "Sleep(100)"};
  want += ClickLog(420, 86);
  want += Log{"Sleep(200)", "GetForegroundWindow()", "keybd_event(0x0D,0)", "keybd_event(0x0D,2)"};
  for (const char* vk : {"0x52", "0x30", "0x30", "0x30", "0x0D"}) want += Log{"GetForegroundWindow()"} + TypedKeyLog(vk);
  want += Log{"Sleep(500)"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.desk.NowMs(), 805u);
  EXPECT_FALSE(rig.timer.IsRunning());
}

TEST(EnterHeadDevice, WithoutAVisiblePaneOnlyTheTimerIsSuspended) {
  struct Case {
    const char* name;
    bool withMonitor;
  };
  for (const Case& c : {Case{"no monitor", false}, Case{"pane hidden", true}}) {
    Rig rig(c.withMonitor);
    if (c.withMonitor) rig.desk.SetVisible(rig.m.pane, false);
    rig.table.curBits = BitsOf({1});
    rig.table.prevBits = BitsOf({1});
    rig.desk.ClearLog();

    const ActionResult result = rig.EnterHead();
    Log want{"timer stopped"};
    if (c.withMonitor) {
      want += HiddenLookupLog(rig.m);
    } else {
      want += MissingLookupLog();
    }
    want += Log{"timer started"};
    EXPECT_EQ(rig.desk.Log(), want) << c.name;
    EXPECT_FALSE(result.Done()) << c.name;
    EXPECT_EQ(rig.table.curBits, BitsOf({1})) << c.name;
    EXPECT_TRUE(rig.PictureUntouched()) << c.name;
    EXPECT_EQ(rig.desk.Pointer(), kUserPointer) << c.name;
  }
}

// ---------------------------------------------------------------- device inversion

TEST(InvertDevice, ClicksTheTargetRowAndPressesSpace) {
  Rig rig;
  rig.table.curBits = BitsOf({2});
  EXPECT_EQ(rig.Invert().end, ActionEnd::Done);
  Log want{"timer stopped"};
  want += LookupLog(rig.m);
  want += Log{"WindowFromPoint(51,41)"};
  want += InversionInputLog(86);
  want += Log{"timer started"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.desk.NowMs(), 700u);
  EXPECT_EQ(rig.desk.Pointer(), kUserPointer);
  EXPECT_TRUE(rig.timer.IsRunning());
  EXPECT_EQ(rig.table.curBits, BitsOf({2}));
}

TEST(InvertDevice, ClickPointFromHeadAndTargetOnlyInsideThePane) {
  struct Case {
    const char* name;
    std::u16string head, target;
    int clickY;  // -1: outside the pane, nothing is sent
  };
  const Case cases[] = {
      {"head row", u"R000", u"R000", 86},
      {"index 15", u"R000", u"R015", 86 + 15 * 36},
      {"index 16", u"R000", u"R100", 86 + 16 * 36},
      {"letters do not matter", u"R000", u"M005", 86 + 5 * 36},
      {"target number no integer counts as 0", u"R000", u"Rxyz", 86},
      // Inside the pane, but its header band: a click there inverts nothing.
      {"index -1, the header band", u"R005", u"R004", -1},
      {"index 33 beyond the device window, in the pane", u"R000", u"R201", 86 + 33 * 36},
      {"index 34 below the pane", u"R000", u"R202", -1},
      {"index 55 far below", u"R000", u"R307", -1},
      {"index -5 above the pane", u"R000", u"R-5", -1},
      {"index -16 above the pane", u"R100", u"R000", -1},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.headDevice = c.head;
    rig.targetDevice = c.target;
    const ActionEnd result = rig.Invert().end;
    Log want{"timer stopped"};
    want += LookupLog(rig.m);
    want += Log{"WindowFromPoint(51,41)"};
    if (c.clickY >= 0) want += InversionInputLog(c.clickY);
    want += Log{"timer started"};
    EXPECT_EQ(rig.desk.Log(), want) << c.name;
    EXPECT_EQ(result, c.clickY >= 0 ? ActionEnd::Done : ActionEnd::OutsidePane) << c.name;
    EXPECT_EQ(rig.desk.NowMs(), c.clickY >= 0 ? 700u : 0u) << c.name;
    EXPECT_EQ(rig.desk.Pointer(), kUserPointer) << c.name;
  }
}

TEST(InvertDevice, PaneEdgesBoundTheClick) {
  struct Case {
    const char* name;
    ScreenRect pane;
    bool sent;
  };
  // The head row's point is (Left + 724, Top + 46).
  const Case cases[] = {
      {"right edge one past the point", {50, 40, 775, 1290}, true},
      {"right edge at the point", {50, 40, 774, 1290}, false},
      {"bottom edge one past the point", {50, 40, 950, 87}, true},
      {"bottom edge at the point", {50, 40, 950, 86}, false},
  };
  for (const Case& c : cases) {
    Rig rig(true, c.pane);
    int presses = 0, spaces = 0;
    rig.desk.SetInputHook([&](const SimInput& in) {
      presses += in.kind == SimInput::Kind::MouseDown;
      spaces += in.kind == SimInput::Kind::KeyDown && in.vk == kVkSpace;
    });
    const ActionEnd result = rig.Invert().end;
    EXPECT_EQ(result, c.sent ? ActionEnd::Done : ActionEnd::OutsidePane) << c.name;
    EXPECT_EQ(presses, c.sent ? 1 : 0) << c.name;
    EXPECT_EQ(spaces, c.sent ? 1 : 0) << c.name;
    EXPECT_EQ(rig.desk.Log().back(), "timer started") << c.name;
    EXPECT_EQ(rig.desk.Pointer(), kUserPointer) << c.name;
  }
}

TEST(InvertDevice, WithoutAVisiblePaneNothingIsSent) {
  Rig rig(false);
  const ActionResult result = rig.Invert();
  EXPECT_EQ(result.end, ActionEnd::NoMonitor);
  EXPECT_EQ(result.monitor, MonitorState::NotFound);
  Log want{"timer stopped"};
  want += MissingLookupLog();
  want += Log{"timer started"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.desk.NowMs(), 0u);
}

// A minimized monitor's pane lies far off the screen: the pointer would be
// pinned to the screen's edge and the click and keys land on whatever is there.
TEST(MonitorActions, AMinimizedMonitorGetsNoInput) {
  Rig rig;
  rig.desk.SetMinimized(rig.m.monitor, true);
  rig.desk.ClearLog();
  EXPECT_EQ(rig.Invert().monitor, MonitorState::Minimized);
  EXPECT_EQ(rig.EnterHead().end, ActionEnd::NoMonitor);
  const Log& log = rig.desk.Log();
  for (const char* call : {"SetCursorPos", "mouse_event", "keybd_event", "SetForegroundWindow", "BitBlt"}) {
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [&](const std::string& e) { return e.rfind(call, 0) == 0; }))
        << call;
  }
  EXPECT_EQ(rig.desk.Pointer(), kUserPointer);
  EXPECT_EQ(rig.desk.NowMs(), 0u);
}

TEST(InvertDevice, CoveredPaneWaitsLongerAndAStoppedTimerStaysStopped) {
  Rig rig;
  rig.timer.Stop();
  rig.desk.AddWindow(0, u"other", ScreenRect{0, 0, 100, 100});
  rig.desk.ClearLog();
  EXPECT_EQ(rig.Invert().end, ActionEnd::Done);
  Log want = LookupLog(rig.m);
  want += Log{"WindowFromPoint(51,41)", "SetForegroundWindow(" + H(rig.m.monitor) + ")", "Sleep(100)"};
  want += InversionInputLog(86);
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.desk.NowMs(), 800u);
  EXPECT_FALSE(rig.timer.IsRunning());
}

// ---------------------------------------------------------------- errors from the platform

TEST(MonitorActions, AnErrorFromThePlatformPassesThePointerGoesBackAndTheTimerRunsAgain) {
  struct Case {
    const char* name;
    void (*act)(Rig&);
    const char* refusedKey;  // the first key the action presses
  };
  const Case cases[] = {
      {"head entry", [](Rig& r) { r.EnterHead(); }, "keybd_event(0x0D,0)"},
      {"inversion", [](Rig& r) { r.Invert(); }, "keybd_event(0x20,0)"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.table.curBits = BitsOf({6});
    rig.desk.SetInputHook([](const SimInput& in) {
      if (in.kind == SimInput::Kind::KeyDown) throw std::runtime_error("input refused");
    });
    EXPECT_THROW(c.act(rig), std::runtime_error) << c.name;
    const Log& log = rig.desk.Log();
    ASSERT_GE(log.size(), 2u) << c.name;
    EXPECT_EQ(log.front(), "timer stopped") << c.name;
    // The refused key is the last thing sent; the pointer went back to where
    // the user had it right after the click, and the timer starts again.
    EXPECT_EQ(Log(log.end() - 2, log.end()), (Log{c.refusedKey, "timer started"})) << c.name;
    EXPECT_EQ(rig.desk.Pointer(), kUserPointer) << c.name;
    EXPECT_TRUE(rig.timer.IsRunning()) << c.name;
    EXPECT_EQ(rig.table.curBits, BitsOf({6})) << c.name;  // the head entry never got to clear it
  }
}

// ---------------------------------------------------------------- input only for the monitor

// Which program got each click and key.
struct InputTally {
  explicit InputTally(Rig& rig) : rig_(rig) {
    rig.desk.SetInputHook([this](const SimInput& in) {
      const bool key = in.kind == SimInput::Kind::KeyDown || in.kind == SimInput::Kind::KeyUp;
      const Hwnd to = rig_.desk.TopLevelOf(key ? in.focus : in.underPointer);
      ++(to == rig_.m.monitor ? monitor : others);
    });
  }
  Rig& rig_;
  int monitor = 0;
  int others = 0;
};

// Another program's always-on-top window over the click point: whatever the
// desktop answers to SetForegroundWindow, nothing is sent to anybody.
TEST(MonitorActions, NothingIsSentWhereAnotherWindowIsOverTheClickPoint) {
  using Answer = SimDesktop::ForegroundAnswer;
  for (Answer answer : {Answer::Switch, Answer::Refuse, Answer::YesWithoutSwitch}) {
    for (bool headEntry : {true, false}) {
      Rig rig;
      InputTally tally(rig);
      rig.desk.SetForegroundAnswer(answer);
      const Hwnd pin = rig.desk.AddWindow(0, u"Pinned", ScreenRect{0, 0, 1600, 900});
      rig.desk.SetProgram(pin, u"C:\\Tools\\pin.exe");
      // Always on top: back in front as soon as anything else is.
      rig.desk.SetCallHook([&](const std::string& call) {
        if (call.rfind("SetForegroundWindow", 0) == 0) rig.desk.Raise(pin);
      });
      rig.table.curBits = BitsOf({3});
      const ActionResult result = headEntry ? static_cast<ActionResult>(rig.EnterHead()) : rig.Invert();
      EXPECT_EQ(result.end, ActionEnd::Refused);
      EXPECT_EQ(result.refusal.reason, InputRefusal::Reason::Covered);
      EXPECT_EQ(result.refusal.window.title, u"Pinned");
      EXPECT_EQ(result.refusal.window.program, u"pin.exe");
      EXPECT_EQ(tally.monitor + tally.others, 0);
      EXPECT_EQ(rig.desk.Pointer(), kUserPointer);
      EXPECT_TRUE(rig.timer.IsRunning());
      EXPECT_EQ(rig.table.curBits, BitsOf({3}));  // the head entry did not happen
      EXPECT_TRUE(rig.PictureUntouched());
    }
  }
}

// The corner is covered and the foreground cannot be taken (or is only said
// to be): the click into the pane, which is free, activates the monitor, as
// input does on Windows, and the keys follow. Nothing reaches the other program.
TEST(MonitorActions, AClickIntoTheFreePaneActivatesTheMonitorWhateverSetForegroundWindowSays) {
  using Answer = SimDesktop::ForegroundAnswer;
  for (Answer answer : {Answer::Switch, Answer::Refuse, Answer::YesWithoutSwitch}) {
    Rig rig;
    InputTally tally(rig);
    rig.desk.SetForegroundAnswer(answer);
    const Hwnd chat = rig.desk.AddWindow(0, u"Chat", ScreenRect{0, 0, 200, 60});
    rig.desk.TakeForeground(chat);
    EXPECT_TRUE(rig.EnterHead().Done());
    EXPECT_EQ(tally.others, 0);
    EXPECT_EQ(tally.monitor, 2 + 2 + 2 * 5);  // the click, Return, R000 and Return
  }
}

// The pointer moved by somebody else between any two calls (a hand on the
// mouse; under Wine, a window shown under the X pointer), also right after
// the click point was checked: the press and the release still land on that
// point, in the monitor.
TEST(MonitorActions, APointerMovedAfterItWasPlacedDoesNotTakeTheClickElsewhere) {
  for (bool headEntry : {true, false}) {
    Rig rig;
    InputTally tally(rig);
    const Hwnd chat = rig.desk.AddWindow(0, u"Chat", ScreenRect{1000, 1000, 1400, 1300});
    rig.desk.SetCallHook([&](const std::string&) { rig.desk.SetPointer(ScreenPoint{1200, 1150}); });
    std::vector<ScreenPoint> presses;
    rig.desk.SetInputHook([&](const SimInput& in) {
      if (in.kind == SimInput::Kind::MouseDown || in.kind == SimInput::Kind::MouseUp) presses.push_back(in.pointer);
      const bool key = in.kind == SimInput::Kind::KeyDown || in.kind == SimInput::Kind::KeyUp;
      ++(rig.desk.TopLevelOf(key ? in.focus : in.underPointer) == rig.m.monitor ? tally.monitor : tally.others);
    });
    const ActionResult result = headEntry ? static_cast<ActionResult>(rig.EnterHead()) : rig.Invert();
    EXPECT_EQ(result.end, ActionEnd::Done) << headEntry;
    ASSERT_EQ(presses.size(), 2u) << headEntry;
    EXPECT_EQ(presses[0], presses[1]) << headEntry;
    if (headEntry) {
      EXPECT_EQ(presses[0], (ScreenPoint{420, 86}));  // the head cell
    }
    EXPECT_EQ(rig.desk.TopLevelOf(rig.desk.WindowAt(presses[0])), rig.m.monitor) << headEntry;
    EXPECT_GT(tally.monitor, 2) << headEntry;  // the click and the keys after it
    EXPECT_EQ(tally.others, 0) << headEntry;
    EXPECT_EQ(rig.desk.WindowAt(ScreenPoint{1200, 1150}), chat);  // where the hand had put the pointer
  }
}

// A person at the PC (or a program) takes the keyboard while VELDRIX types:
// not one key more is sent, the entry counts as not done, and the pointer and
// the timer are put back.
TEST(MonitorActions, TheForegroundLostBetweenTwoKeysStopsTheEntry) {
  Rig rig;
  InputTally tally(rig);
  const Hwnd chat = rig.desk.AddWindow(0, u"Chat", ScreenRect{1000, 1000, 1400, 1300});
  rig.desk.SetClass(chat, u"ChatMain");
  int releases = 0;
  rig.desk.SetCallHook([&](const std::string& call) {
    if (call.rfind("keybd_event(", 0) == 0 && call.find(",2)") != std::string::npos && ++releases == 2)
      rig.desk.TakeForeground(chat);
  });
  rig.table.curBits = BitsOf({3});
  const ActionResult result = rig.EnterHead();
  EXPECT_EQ(result.end, ActionEnd::Refused);
  EXPECT_EQ(result.refusal.reason, InputRefusal::Reason::ForegroundLost);
  EXPECT_EQ(result.refusal.window.title, u"Chat");
  EXPECT_EQ(result.refusal.window.className, u"ChatMain");
  EXPECT_EQ(tally.monitor, 2 + 2 + 2);  // the click, Return and R
  EXPECT_EQ(tally.others, 0);
  EXPECT_EQ(rig.desk.Pointer(), kUserPointer);
  EXPECT_TRUE(rig.timer.IsRunning());
  EXPECT_EQ(rig.table.curBits, BitsOf({3}));
  EXPECT_TRUE(rig.PictureUntouched());
  const Log& log = rig.desk.Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("keybd_event", 0) == 0; }),
            4);
  EXPECT_EQ(log.back(), "timer started");
}

// A program that takes the foreground back within milliseconds of losing it:
// the inversion's click reaches the monitor, its Space nobody.
TEST(MonitorActions, AProgramThatTakesTheForegroundBackGetsNoKey) {
  Rig rig;
  InputTally tally(rig);
  const Hwnd stealer = rig.desk.AddWindow(0, u"Stealer", ScreenRect{1000, 1000, 1400, 1300});
  rig.desk.TakeForeground(stealer);
  rig.desk.SetCallHook([&](const std::string& call) {
    if (call.rfind("mouse_event", 0) == 0 || call.rfind("SetForegroundWindow", 0) == 0) rig.desk.TakeForeground(stealer);
  });
  const ActionResult result = rig.Invert();
  EXPECT_EQ(result.end, ActionEnd::Refused);
  EXPECT_EQ(result.refusal.window.title, u"Stealer");
  EXPECT_EQ(tally.monitor, 2);  // the click
  EXPECT_EQ(tally.others, 0);
  EXPECT_EQ(rig.desk.Pointer(), kUserPointer);
}

// ---------------------------------------------------------------- the pointer stays the person's

const ScreenPoint kMoved{1500, 20};  // where the person's hand takes the pointer during an action

// One monitor action, with what it must send: its click point and the keys
// that follow, by name.
struct ActionCase {
  const char* name;
  bool headEntry;
  ScreenPoint click;
  std::vector<std::string> keys;
};
const ActionCase kActions[] = {
    {"head entry", true, {420, 86}, {"Return", "R", "0", "0", "0", "Return"}},
    {"inversion", false, {774, 86}, {"Space"}},
};
ActionResult Act(Rig& rig, const ActionCase& a) { return a.headEntry ? rig.EnterHead() : rig.Invert(); }

std::string KeyName(std::uint8_t vk) {
  if (vk == kVkReturn) return "Return";
  if (vk == kVkSpace) return "Space";
  return std::string(1, static_cast<char>(vk));
}

// What reached which program: VELDRIX's presses, releases (with where the
// pointer was) and key presses, and the person's own, in order.
struct Delivered {
  explicit Delivered(Rig& rig) : rig_(rig) {
    rig.desk.SetInputHook([this](const SimInput& in) { Note(in); });
  }
  void Note(const SimInput& in) {
    const bool key = in.kind == SimInput::Kind::KeyDown || in.kind == SimInput::Kind::KeyUp;
    if (in.kind == SimInput::Kind::KeyUp) return;
    const Hwnd to = rig_.desk.TopLevelOf(key ? in.focus : in.underPointer);
    std::string what = in.byPerson ? "person " : "";
    if (key) {
      what += KeyName(in.vk);
    } else {
      what += (in.kind == SimInput::Kind::MouseDown ? "press " : "release ") + std::to_string(in.pointer.x) + "," +
              std::to_string(in.pointer.y);
    }
    (to == rig_.m.monitor ? monitor : others).push_back(what);
  }
  Rig& rig_;
  Log monitor, others;
};

Log ClickAndKeys(const ActionCase& a) {
  const std::string at = std::to_string(a.click.x) + "," + std::to_string(a.click.y);
  Log want{"press " + at, "release " + at};
  want += a.keys;
  return want;
}

// Where the pointer was at each wait, and at which moments (on the virtual
// clock) it was anywhere else than with the person.
struct PointerWatch {
  PointerWatch(Rig& rig, ScreenPoint person) : person_(person) {
    rig.desk.SetCallHook([this, &rig](const std::string& call) {
      if (call.rfind("Sleep(", 0) == 0) atWaits.push_back(rig.desk.Pointer());
      if (!(rig.desk.Pointer() == person_)) awayAt.push_back(rig.desk.NowMs());
    });
  }
  ScreenPoint person_;
  std::vector<ScreenPoint> atWaits;
  std::vector<std::uint64_t> awayAt;
};

// The pointer leaves the person only for the click itself: at every wait
// (the one after the click among them) it is where they left it, and on the
// clock it is away for no time at all. The monitor gets the click at its
// point and the keys, nobody else gets anything.
TEST(MonitorActions, ThePointerIsThePersonsAgainBeforeTheWaitAfterTheClick) {
  for (const ActionCase& a : kActions) {
    for (bool covered : {false, true}) {
      SCOPED_TRACE(std::string(a.name) + (covered ? ", pane covered" : ""));
      Rig rig;
      if (covered) rig.desk.AddWindow(0, u"other", ScreenRect{0, 0, 100, 100});  // over the corner only
      Delivered delivered(rig);
      PointerWatch watch(rig, kUserPointer);
      ASSERT_EQ(Act(rig, a).end, ActionEnd::Done);
      EXPECT_EQ(delivered.monitor, ClickAndKeys(a));
      EXPECT_TRUE(delivered.others.empty());
      ASSERT_GE(watch.atWaits.size(), 3u);
      for (const ScreenPoint& p : watch.atWaits) EXPECT_EQ(p, kUserPointer);
      // Away at one moment only: the click's, before the first wait after it.
      ASSERT_FALSE(watch.awayAt.empty());
      EXPECT_EQ(std::count(watch.awayAt.begin(), watch.awayAt.end(), watch.awayAt.front()),
                static_cast<std::ptrdiff_t>(watch.awayAt.size()));
      EXPECT_EQ(watch.awayAt.front(), covered ? 100u : 0u);
      EXPECT_EQ(rig.desk.Pointer(), kUserPointer);
    }
  }
}

// The person takes the pointer elsewhere during one of the action's waits:
// VELDRIX leaves it there, the rest of its input still reaches the monitor.
// A move during the wait before the click (the pane covered, the monitor
// brought to the front) is where the pointer goes back to after the click.
TEST(MonitorActions, APersonsMoveDuringAWaitIsLeftWhereTheyPutIt) {
  for (const ActionCase& a : kActions) {
    // The waits: before the click (covered), after it, between the keys, the settling.
    const int waits = a.headEntry ? 1 + 1 + 5 + 1 : 1 + 1 + 1 + 1;
    for (int n = 1; n <= waits; ++n) {
      SCOPED_TRACE(std::string(a.name) + ", a move during wait " + std::to_string(n));
      Rig rig;
      rig.desk.AddWindow(0, u"other", ScreenRect{0, 0, 100, 100});
      Delivered delivered(rig);
      int sleeps = 0;
      std::size_t movedAt = 0;
      rig.desk.SetCallHook([&](const std::string& call) {
        if (call.rfind("Sleep(", 0) != 0 || ++sleeps != n) return;
        rig.desk.SetPointer(kMoved);
        movedAt = rig.desk.Log().size();
      });
      ASSERT_EQ(Act(rig, a).end, ActionEnd::Done);
      ASSERT_GT(movedAt, 0u);
      EXPECT_EQ(rig.desk.Pointer(), kMoved);
      EXPECT_EQ(delivered.monitor, ClickAndKeys(a));
      EXPECT_TRUE(delivered.others.empty());
      // After the move the pointer is set only to give it back after the click, to where they moved it.
      const Log after(rig.desk.Log().begin() + static_cast<std::ptrdiff_t>(movedAt), rig.desk.Log().end());
      for (const std::string& e : after) {
        if (e.rfind("SetCursorPos(", 0) == 0) {
          EXPECT_EQ(e, "SetCursorPos(1500,20)");
        }
      }
      EXPECT_EQ(std::count(after.begin(), after.end(), "SetCursorPos(1500,20)"), n == 1 ? 1 : 0);
    }
  }
}

// The person clicks in their own window during the wait after VELDRIX's click:
// their click goes there, where they point, not into the monitor; and since
// their window has the keyboard then, VELDRIX sends no key to it. A click of
// theirs in a later wait of the inversion, once the Space is sent, takes
// nothing from it.
TEST(MonitorActions, APersonsClickDuringAWaitGoesWhereTheyPoint) {
  struct Case {
    const ActionCase& action;
    int wait;              // the click comes during the n-th wait
    bool done;             // VELDRIX's input all went out before it
    std::size_t keysSent;  // VELDRIX's keys that reached the monitor
  };
  const Case cases[] = {
      {kActions[0], 1, false, 0}, {kActions[0], 3, false, 3}, {kActions[0], 7, true, 6},
      {kActions[1], 1, false, 0}, {kActions[1], 2, true, 1},  {kActions[1], 3, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action.name) + ", a click during wait " + std::to_string(c.wait));
    Rig rig;
    const Hwnd notes = rig.desk.AddWindow(0, u"Notes", ScreenRect{0, 0, 40, 30});  // under the person's pointer
    Delivered delivered(rig);
    int sleeps = 0;
    rig.desk.SetCallHook([&](const std::string& call) {
      if (call.rfind("Sleep(", 0) == 0 && ++sleeps == c.wait) rig.desk.PersonClick();
    });
    const ActionResult result = Act(rig, c.action);
    EXPECT_EQ(result.end, c.done ? ActionEnd::Done : ActionEnd::Refused);
    if (!c.done) {
      EXPECT_EQ(result.refusal.reason, InputRefusal::Reason::ForegroundLost);
      EXPECT_EQ(result.refusal.window.title, u"Notes");
    }
    Log want = ClickAndKeys(c.action);
    want.resize(2 + c.keysSent);
    EXPECT_EQ(delivered.monitor, want);
    EXPECT_EQ(delivered.others, (Log{"person press 5,5", "person release 5,5"}));
    EXPECT_EQ(rig.desk.Foreground(), notes);
    EXPECT_EQ(rig.desk.Pointer(), kUserPointer);
  }
}

// The person presses the button just as VELDRIX's press goes in: the press
// and the release are one input event, so the person's comes after VELDRIX's
// release and cannot make a double click or a drag of VELDRIX's click with
// it. (It comes while the pointer is still on the click point: in the
// moment between the click and the pointer's return a press lands there.)
TEST(MonitorActions, APersonsPressDuringTheClickCannotJoinIt) {
  for (const ActionCase& a : kActions) {
    SCOPED_TRACE(a.name);
    Rig rig;
    Delivered delivered(rig);
    bool pressed = false;
    rig.desk.SetInputHook([&](const SimInput& in) {
      delivered.Note(in);
      if (in.kind == SimInput::Kind::MouseDown && !in.byPerson && !pressed) {
        pressed = true;
        rig.desk.PersonClick();
      }
    });
    Act(rig, a);
    ASSERT_GE(delivered.monitor.size(), 4u);
    const std::string at = std::to_string(a.click.x) + "," + std::to_string(a.click.y);
    EXPECT_EQ(Log(delivered.monitor.begin(), delivered.monitor.begin() + 4),
              (Log{"press " + at, "release " + at, "person press " + at, "person release " + at}));
    EXPECT_EQ(rig.desk.Pointer(), kUserPointer);
  }
}

// An error that passes in the middle of the click: the pointer goes back to
// the person on the way out, unless they have moved it meanwhile.
TEST(MonitorActions, AnErrorDuringTheClickGivesThePointerBackUnlessThePersonMovedIt) {
  for (const ActionCase& a : kActions) {
    for (bool personMoved : {false, true}) {
      SCOPED_TRACE(std::string(a.name) + (personMoved ? ", the person moved it" : ""));
      Rig rig;
      rig.desk.SetInputHook([&](const SimInput& in) {
        if (in.kind != SimInput::Kind::MouseDown) return;
        if (personMoved) rig.desk.SetPointer(kMoved);
        throw std::runtime_error("input refused");
      });
      EXPECT_THROW(Act(rig, a), std::runtime_error);
      EXPECT_EQ(rig.desk.Pointer(), personMoved ? kMoved : kUserPointer);
      EXPECT_TRUE(rig.timer.IsRunning());
    }
  }
}

// ---------------------------------------------------------------- with a monitor that reacts

// A grid pane that selects the clicked row, inverts the selected row on Space
// (wherever the pointer is by then) and shows it at once.
void MakeMonitorReact(Rig& rig, std::int32_t& selectedY) {
  rig.desk.SetInputHook([&rig, &selectedY](const SimInput& in) {
    if (in.kind == SimInput::Kind::MouseDown && in.underPointer == rig.m.pane) selectedY = in.pointer.y;
    if (in.kind != SimInput::Kind::KeyDown || in.vk != kVkSpace || in.focus != rig.m.pane) return;
    const double pitch = RowLinePitch(rig.geometry);
    for (int k = 1; k <= 32; ++k) {
      if (40 + RowLine(rig.geometry, pitch, k) != selectedY) continue;
      std::uint8_t r, g, b;
      rig.desk.Screen().GetPixel(320 + 454, selectedY, r, g, b);
      PaintRow(rig.desk.Screen(), 320, 40, rig.geometry, k, r != 0);
    }
  });
}

TEST(MonitorActions, InversionShowsUpInTheNextSamplingCycle) {
  Rig rig;
  std::int32_t selectedY = -1;
  MakeMonitorReact(rig, selectedY);
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, Bits{});
  rig.Sample();
  EXPECT_EQ(rig.table.curBits, Bits{});

  rig.targetDevice = u"R103";
  rig.Invert();
  SampleResult result = rig.Sample();
  EXPECT_EQ(rig.table.curBits, BitsOf({19}));
  EXPECT_EQ(result.change.device, u"R103");
  EXPECT_EQ(result.change.state, u"ON");

  rig.Invert();
  result = rig.Sample();
  EXPECT_EQ(rig.table.curBits, Bits{});
  EXPECT_EQ(result.change.device, u"R103");
  EXPECT_EQ(result.change.state, u"OFF");

  // A target beyond the pane sends nothing, so nothing turns over.
  rig.targetDevice = u"R307";
  EXPECT_EQ(rig.Invert().end, ActionEnd::OutsidePane);
  result = rig.Sample();
  EXPECT_FALSE(result.change.changed);
  EXPECT_EQ(rig.table.curBits, Bits{});
}

TEST(MonitorActions, FirstCycleAfterHeadEntryReportsTheHighestOnDevice) {
  Rig rig;
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({2, 7}));
  EXPECT_EQ(rig.Sample().change.device, u"R007");
  EXPECT_FALSE(rig.Sample().change.changed);
  // The simulated monitor does not redraw, so the same rows read ON for the
  // new head; the table cleared for it (as the window clears it for a new
  // head) makes them all count as changes again.
  rig.headDevice = u"R200";
  ASSERT_TRUE(rig.EnterHead().Done());
  rig.table.Clear();
  const SampleResult result = rig.Sample();
  EXPECT_TRUE(result.change.changed);
  EXPECT_EQ(result.change.device, u"R207");
  EXPECT_EQ(result.change.state, u"ON");
}

}  // namespace
}  // namespace veldrix

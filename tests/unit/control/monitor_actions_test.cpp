/*
 * Runs the sampling cycle, the head device entry and the inversion against a simulated desktop,
 * image source and timer. All three note their calls in the desktop's one log, so comparing it
 * with an expected log checks the order of the platform calls as well as their arguments. A Rig
 * holds everything an action works on; a test arranges windows and states, clears the log if that
 * left entries, runs the action, and then looks at result, state table, picture, pointer and
 * simulated clock. The last tests chain actions, with a monitor that reacts to Space.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/monitor_actions.h"
#include "device/state_table.h"
#include "sim/sim_desktop.h"
#include "sim/sim_images.h"
#include "sim/sim_monitor.h"

namespace veldrix {
namespace {

using Log = std::vector<std::string>;
using Bits = std::array<std::uint8_t, 32>;

// The expected logs spell out coordinates derived from this rectangle, so changing it means
// changing them: the cover test looks at (51,41), one pixel inside the corner, and the head row is
// clicked at (50 + 724, 40 + 46) = (774,86).
const ScreenRect kPane{50, 40, 950, 1290};  // capture rectangle (320, 40), 475 x 1188
// Appears as "SetCursorPos(5,5)" in the expected logs: the place to which the actions must return
// the pointer.
const ScreenPoint kUserPointer{5, 5};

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
  explicit Rig(bool withMonitor = true, ScreenRect pane = kPane) {
    // Without a monitor, m keeps its default handles, and the lookup finds no window.
    if (withMonitor) m = AddSimMonitor(desk, pane);
    timer.Start();
    picture.SetWidth(3);
    picture.SetHeight(2);
    desk.SetPointer(kUserPointer);
    // Comes last, so that the set-up above leaves no entries and a test's log begins with the
    // action's first call.
    desk.ClearLog();
  }
  SampleResult Sample() { return SampleMonitor(tools, geometry, headDevice, table, picture); }
  HeadEntryResult EnterHead() { return EnterHeadDevice(tools, geometry, headDevice, table, picture); }
  InversionResult Invert() { return InvertDevice(tools, geometry, headDevice, targetDevice); }
  // A real capture of kPane is 475 x 1188, so a size still at 3 x 2 means that no new picture was
  // stored.
  bool PictureUntouched() const { return picture.Width() == 3 && picture.Height() == 2; }

  // The order of these members matters: images and timer take a reference to desk, and tools
  // refers to all three, so desk has to be built first and destroyed last.
  SimDesktop desk;
  SimMonitor m;
  NotingImageFacility images{desk};
  NotingTimer timer{desk};
  MonitorTools tools{desk, images, timer};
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

// A full sampling cycle on the uncovered pane at kPane.
Log SampleLog(const SimMonitor& m, const std::string& dc = "dc1") {
  Log log = LookupLog(m);
  // The image is created before the look for a covering window, so a cycle that gets no image
  // leaves the windows alone.
  log += Log{"CreateImage()", "WindowFromPoint(51,41)"};
  log += CaptureLog(dc, 320, 40);
  log += Log{"ReleaseImage()"};
  return log;
}

// A head entry on the uncovered pane at kPane, up to the settling wait, with a
// running timer.
Log HeadEntryLogUpToSettling(const SimMonitor& m, const std::vector<std::string>& typedKeys) {
  // The timer is stopped before anything else, so no sampling tick falls into the waits that
  // follow. The pointer is read next, while it is still where the user had it.
  Log log{"timer stopped", "GetCursorPos()"};
  log += LookupLog(m);
  // The click selects the head cell at (50 + 370, 40 + 46). The first Return goes out before the
  // focus is checked; only then is the pane brought to the front and the name typed.
  log += Log{"WindowFromPoint(51,41)", "SetCursorPos(420,86)", "mouse_event(2)", "mouse_event(4)", "Sleep(200)",
             "keybd_event(0x0D,0)", "keybd_event(0x0D,2)", "GetForegroundWindow()",
             "SetForegroundWindow(" + H(m.pane) + ")"};
  for (const std::string& vk : typedKeys) log += TypedKeyLog(vk);
  // The pointer goes back before the settling wait, so the user is without it for as short a time
  // as possible.
  log += Log{"SetCursorPos(5,5)", "Sleep(500)"};
  return log;
}

// The click, Space and waits of an inversion at (774, y).
Log InversionInputLog(int y) {
  // The waits add up to 100 + 100 + 500 = 700 ms, the figure the tests expect on the simulated
  // clock when nothing covers the pane.
  return {"SetCursorPos(774," + std::to_string(y) + ")",
          "mouse_event(2)",
          "mouse_event(4)",
          "Sleep(100)",
          "keybd_event(0x20,0)",
          "keybd_event(0x20,2)",
          "Sleep(100)",
          "SetCursorPos(5,5)",
          "Sleep(500)"};
}

// ---------------------------------------------------------------- sampling cycle

TEST(SampleMonitor, CapturesDecodesAndReportsTheLastChange) {
  Rig rig;
  const Bits pattern = BitsOf({0, 4, 17, 20});
  // Rows are painted from the corner of the capture rectangle, not of the pane: x is 50 + 270 =
  // 320.
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, pattern);
  // A pixel of a colour of its own, 10 right and 10 below the capture corner. Found at (10,10) in
  // the picture later, it proves that the copy has the right offset.
  rig.desk.Screen().SetPixel(330, 50, 7, 8, 9);

  const SampleResult result = rig.Sample();

  // The timer keeps running: a sampling cycle sends no input.
  EXPECT_EQ(rig.desk.Log(), SampleLog(rig.m));
  // The clock moves only with a Sleep, so 0 means that an ordinary cycle on an uncovered pane
  // waits for nothing.
  EXPECT_EQ(rig.desk.NowMs(), 0u);
  EXPECT_EQ(rig.images.live, 0);
  EXPECT_TRUE(rig.timer.IsRunning());

  EXPECT_EQ(result.state, MonitorState::Read);
  EXPECT_FALSE(result.covered);
  EXPECT_TRUE(result.pictureChanged);
  EXPECT_TRUE(result.error.empty());
  EXPECT_TRUE(result.change.changed);
  EXPECT_EQ(result.change.device, u"R104");  // index 20, the highest that changed
  EXPECT_EQ(result.change.state, u"ON");
  EXPECT_EQ(rig.table.curBits, pattern);
  // At the end of a cycle the current states become the previous ones. Without that step the next
  // cycle would report the same change again.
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
  // This window lies over (51,41), the one point that is looked at to find out whether the pane is
  // covered.
  rig.desk.AddWindow(0, u"VELDRIX", ScreenRect{0, 0, 200, 200});
  rig.desk.ClearLog();
  const SampleResult result = rig.Sample();
  EXPECT_EQ(result.state, MonitorState::Read);
  EXPECT_TRUE(result.covered);
  Log want = LookupLog(rig.m);
  // The monitor window, not the pane, is brought forward, and the 100 ms give it time to redraw.
  // Copying at once could still catch the covering window.
  want += Log{"CreateImage()", "WindowFromPoint(51,41)", "SetForegroundWindow(" + H(rig.m.monitor) + ")", "Sleep(100)"};
  want += CaptureLog("dc1", 320, 40);
  want += Log{"ReleaseImage()"};
  EXPECT_EQ(rig.desk.Log(), want);
  // Just the one wait after the monitor was brought forward.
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
  // Each case takes the pane away in a different manner after the Rig was built. A hidden
  // container counts as hidden although the pane itself was not touched, and a chain of windows
  // that ends early counts as not found.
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
    // The two sets differ on purpose: a cycle that went on to its last step would copy 5 over 6
    // and give itself away.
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
    EXPECT_TRUE(rig.PictureUntouched()) << c.name;
    EXPECT_EQ(rig.table.curBits, BitsOf({5})) << c.name;
    EXPECT_EQ(rig.table.prevBits, BitsOf({6})) << c.name;
    EXPECT_TRUE(rig.timer.IsRunning()) << c.name;
  }
}

TEST(SampleMonitor, FailedCaptureReportsItsErrorAndKeepsEverything) {
  struct Case {
    const char* name;
    bool failCreate;  // else the screen copy fails
    const char* error;
  };
  const Case cases[] = {
      {"image cannot be created", true, "out of resources"},
      {"screen copy fails", false, "simulated BitBlt failure"},
  };
  for (const Case& c : cases) {
    Rig rig;
    PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({1}));
    rig.table.curBits = BitsOf({7});
    rig.table.prevBits = BitsOf({7});
    // Either failure is ordered for a single call, which leaves the cycle at the end of the loop
    // free to succeed.
    if (c.failCreate) rig.images.failNext = true; else rig.desk.FailNextBitBlt();

    const SampleResult result = rig.Sample();
    EXPECT_EQ(result.state, MonitorState::CaptureFailed) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_FALSE(result.pictureChanged) << c.name;
    EXPECT_FALSE(result.change.changed) << c.name;
    // The image creation comes before any window work; a failed copy still
    // releases the image and the screen's context.
    Log want = LookupLog(rig.m);
    want += Log{"CreateImage()"};
    // With no image the cycle ends right after the attempt: there is no cover test and no screen
    // context.
    if (!c.failCreate) {
      want += Log{"WindowFromPoint(51,41)"};
      want += CaptureLog("dc1", 320, 40);
      want += Log{"ReleaseImage()"};
    }
    EXPECT_EQ(rig.desk.Log(), want) << c.name;
    EXPECT_EQ(rig.images.live, 0) << c.name;
    // A screen context left open would be lost again with each failing cycle, so the count must be
    // back at zero.
    EXPECT_EQ(rig.desk.LiveDcCount(), 0u) << c.name;
    EXPECT_EQ(rig.table.curBits, BitsOf({7})) << c.name;
    EXPECT_EQ(rig.table.prevBits, BitsOf({7})) << c.name;
    EXPECT_TRUE(rig.PictureUntouched()) << c.name;
    EXPECT_TRUE(rig.timer.IsRunning()) << c.name;

    // The next cycle starts afresh.
    const SampleResult next = rig.Sample();
    // One good cycle clears the failure: the error text is empty and the row painted at the start
    // is read at last.
    EXPECT_EQ(next.state, MonitorState::Read) << c.name;
    EXPECT_TRUE(next.error.empty()) << c.name;
    EXPECT_EQ(rig.table.curBits, BitsOf({1})) << c.name;
  }
}

TEST(SampleMonitor, ReadsThePaneAndTheGeometryAnewEachCycle) {
  Rig rig;
  // This first cycle uses up "dc1" and gives the code a chance to keep old values. The second one
  // must still see the new pane and the new offset: 150 + 300 = 450 for the copy, (151,141) for
  // the cover test.
  rig.Sample();
  rig.desk.MoveWindow(rig.m.pane, ScreenRect{150, 140, 1050, 1390});
  rig.geometry.captureLeft = 300;
  rig.desk.ClearLog();
  rig.Sample();
  Log want = LookupLog(rig.m);
  want += Log{"CreateImage()", "WindowFromPoint(151,141)"};
  want += CaptureLog("dc2", 450, 140);
  want += Log{"ReleaseImage()"};
  EXPECT_EQ(rig.desk.Log(), want);
}

TEST(SampleMonitor, EmptyCaptureKeepsTheStatesAndStillCommits) {
  Rig rig;
  // A scale of zero shrinks the offset along with the size: the copy starts at the pane's own left
  // edge, 50 instead of 320, and is 0 x 0.
  rig.geometry.scale = 0.0;
  rig.table.curBits = BitsOf({3});  // differs from prevBits after a broken cycle
  const SampleResult result = rig.Sample();
  Log want = LookupLog(rig.m);
  want += Log{"CreateImage()", "WindowFromPoint(51,41)"};
  want += CaptureLog("dc1", 50, 40, 0, 0);
  want += Log{"ReleaseImage()"};
  EXPECT_EQ(rig.desk.Log(), want);
  // An empty picture counts as a successful read. No row can be decoded from it, so curBits stays
  // as it is, and the closing step still copies it to prevBits.
  EXPECT_EQ(result.state, MonitorState::Read);
  EXPECT_EQ(rig.picture.Width(), 0);
  EXPECT_EQ(rig.table.curBits, BitsOf({3}));
  EXPECT_EQ(rig.table.prevBits, BitsOf({3}));
}

// ---------------------------------------------------------------- head device entry

TEST(EnterHeadDevice, TypesTheHeadStartsTheTableAfreshAndTakesAPreview) {
  Rig rig;
  // Both sets start filled, so that empty ones afterwards can only come from the head entry.
  rig.table.curBits = BitsOf({1, 2});
  rig.table.prevBits = BitsOf({1, 2});
  // Rows 0 and 1 are ON while the preview is taken. If the preview were decoded, their bits would
  // appear in the table.
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({0, 1}));
  rig.desk.Screen().SetPixel(330, 50, 7, 8, 9);

  const HeadEntryResult result = rig.EnterHead();

  // The keys are R, 0, 0, 0 and Return. The preview follows without a second cover test, and the
  // timer starts only after the image is released.
  Log want = HeadEntryLogUpToSettling(rig.m, {"0x52", "0x30", "0x30", "0x30", "0x0D"});
  want += Log{"CreateImage()"};
  want += CaptureLog("dc1", 320, 40);
  want += Log{"ReleaseImage()", "timer started"};
  EXPECT_EQ(rig.desk.Log(), want);
  // 200 ms after the click, 500 ms to settle, and 1 ms for each of the five typed keys.
  EXPECT_EQ(rig.desk.NowMs(), 705u);
  EXPECT_EQ(rig.desk.Pointer(), kUserPointer);
  EXPECT_TRUE(rig.timer.IsRunning());
  EXPECT_EQ(rig.images.live, 0);

  EXPECT_TRUE(result.entered);
  EXPECT_TRUE(result.pictureChanged);
  EXPECT_TRUE(result.error.empty());
  EXPECT_EQ(rig.table.curBits, Bits{});
  EXPECT_EQ(rig.table.prevBits, Bits{});
  // The preview is the plain capture: no markers, nothing decoded.
  ASSERT_EQ(rig.picture.Width(), 475);
  ASSERT_EQ(rig.picture.Height(), 1188);
  EXPECT_EQ(CountRed(rig.picture), 0);
  EXPECT_EQ(PixelOf(rig.picture, 10, 10), (std::array<int, 3>{7, 8, 9}));
}

TEST(EnterHeadDevice, KeysFollowTheHeadText) {
  struct Case {
    const char* name;
    std::u16string head;
    std::vector<std::string> keys;  // after the Return of the head cell
  };
  // The key codes for letters and digits equal their upper-case ASCII codes, so "r" goes out as
  // 0x52. Characters with no key are skipped and the rest is still typed: "R-100" sends the same
  // keys as "R100".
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
    const HeadEntryResult result = rig.EnterHead();
    EXPECT_TRUE(result.entered) << c.name;
    const Log& log = rig.desk.Log();
    // Cuts out the part between the wait after the click and the return of the pointer, which
    // holds all the keys. The +1 below leaves out the wait itself.
    const auto begin = std::find(log.begin(), log.end(), "Sleep(200)");
    const auto end = std::find(log.begin(), log.end(), "SetCursorPos(5,5)");
    ASSERT_TRUE(begin != log.end() && end != log.end() && begin < end) << c.name;
    Log want{"keybd_event(0x0D,0)", "keybd_event(0x0D,2)", "GetForegroundWindow()",
             "SetForegroundWindow(" + H(rig.m.pane) + ")"};
    for (const std::string& vk : c.keys) want += TypedKeyLog(vk);
    EXPECT_EQ(Log(begin + 1, end), want) << c.name;
    // The fixed waits make 700 ms and each typed key adds one. The Return before the name is not
    // in that count: an empty head gives 701, "r100" gives 705.
    EXPECT_EQ(rig.desk.NowMs(), 700u + c.keys.size()) << c.name;
  }
}

TEST(EnterHeadDevice, CoveredPaneWaitsLongerAndAStoppedTimerStaysStopped) {
  Rig rig;
  // The action must put the timer back as it found it: for a stopped one the log holds neither
  // "timer stopped" nor "timer started".
  rig.timer.Stop();
  rig.desk.AddWindow(0, u"other", ScreenRect{0, 0, 100, 100});
  rig.desk.ClearLog();
  rig.EnterHead();
  Log want{"GetCursorPos()"};
  want += LookupLog(rig.m);
  want += Log{"WindowFromPoint(51,41)", "SetForegroundWindow(" + H(rig.m.monitor) + ")", "Sleep(100)",
              "SetCursorPos(420,86)", "mouse_event(2)", "mouse_event(4)", "Sleep(200)", "keybd_event(0x0D,0)",
              "keybd_event(0x0D,2)", "GetForegroundWindow()", "SetForegroundWindow(" + H(rig.m.pane) + ")"};
  for (const char* vk : {"0x52", "0x30", "0x30", "0x30", "0x0D"}) want += TypedKeyLog(vk);
  want += Log{"SetCursorPos(5,5)", "Sleep(500)", "CreateImage()"};
  want += CaptureLog("dc1", 320, 40);
  want += Log{"ReleaseImage()"};
  EXPECT_EQ(rig.desk.Log(), want);
  // The 705 ms of an uncovered entry plus 100 ms for bringing the monitor forward.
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

    const HeadEntryResult result = rig.EnterHead();
    // The timer is stopped and the pointer read before the lookup, so even an entry that finds no
    // pane has to start the timer again.
    Log want{"timer stopped", "GetCursorPos()"};
    if (c.withMonitor) {
      want += HiddenLookupLog(rig.m);
    } else {
      want += MissingLookupLog();
    }
    want += Log{"timer started"};
    EXPECT_EQ(rig.desk.Log(), want) << c.name;
    EXPECT_FALSE(result.entered) << c.name;
    EXPECT_FALSE(result.pictureChanged) << c.name;
    EXPECT_TRUE(result.error.empty()) << c.name;
    // The old head is still in the monitor, so the states read under it stay valid and are kept.
    EXPECT_EQ(rig.table.curBits, BitsOf({1})) << c.name;
    EXPECT_TRUE(rig.PictureUntouched()) << c.name;
    EXPECT_EQ(rig.desk.Pointer(), kUserPointer) << c.name;
  }
}

TEST(EnterHeadDevice, FailedPreviewReportsItsErrorAndRestartsTheTimer) {
  struct Case {
    const char* name;
    bool failCreate;  // else the screen copy fails
    const char* error;
  };
  const Case cases[] = {
      {"image cannot be created", true, "out of resources"},
      {"screen copy fails", false, "simulated BitBlt failure"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.table.curBits = BitsOf({4});
    rig.table.prevBits = BitsOf({4});
    if (c.failCreate) rig.images.failNext = true; else rig.desk.FailNextBitBlt();

    const HeadEntryResult result = rig.EnterHead();
    // The head was typed in full before the preview was tried.
    Log want = HeadEntryLogUpToSettling(rig.m, {"0x52", "0x30", "0x30", "0x30", "0x0D"});
    want += Log{"CreateImage()"};
    if (!c.failCreate) {
      want += CaptureLog("dc1", 320, 40);
      want += Log{"ReleaseImage()"};
    }
    want += Log{"timer started"};
    EXPECT_EQ(rig.desk.Log(), want) << c.name;
    // Entered and failed at once: the monitor already shows the new head, and only the preview is
    // missing. A caller cannot take an error to mean that nothing was typed.
    EXPECT_TRUE(result.entered) << c.name;
    EXPECT_FALSE(result.pictureChanged) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_TRUE(rig.timer.IsRunning()) << c.name;
    // The old states belong to the old head, so they have to go even though no preview could be
    // shown.
    EXPECT_EQ(rig.table.curBits, Bits{}) << c.name;  // cleared before the preview
    EXPECT_EQ(rig.table.prevBits, Bits{}) << c.name;
    EXPECT_TRUE(rig.PictureUntouched()) << c.name;
    EXPECT_EQ(rig.images.live, 0) << c.name;
    EXPECT_EQ(rig.desk.LiveDcCount(), 0u) << c.name;
    EXPECT_EQ(rig.desk.Pointer(), kUserPointer) << c.name;
  }
}

// ---------------------------------------------------------------- device inversion

TEST(InvertDevice, ClicksTheTargetRowAndPressesSpace) {
  Rig rig;
  // One bit is set to show that an inversion leaves the table alone. The new state gets there
  // through a later sampling cycle, which reads it from the screen.
  rig.table.curBits = BitsOf({2});
  EXPECT_EQ(rig.Invert(), InversionResult::Inverted);
  Log want{"timer stopped", "GetCursorPos()"};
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
  // The row index is the difference of the two numbers, with 16 devices to each hundred: R201 is 2
  // * 16 + 1 = 33. The click goes to y = 86 + 36 * index and is sent only if the pane, from 40 to
  // 1290, holds it. Index 33 gives 1274 and passes; 34 gives 1310 and does not; -1 gives 50 and
  // passes although no device row is there.
  const Case cases[] = {
      {"head row", u"R000", u"R000", 86},
      {"index 15", u"R000", u"R015", 86 + 15 * 36},
      {"index 16", u"R000", u"R100", 86 + 16 * 36},
      {"letters do not matter", u"R000", u"M005", 86 + 5 * 36},
      {"target number no integer counts as 0", u"R000", u"Rxyz", 86},
      {"index -1 still lies in the pane", u"R005", u"R004", 50},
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
    const InversionResult result = rig.Invert();
    Log want{"timer stopped", "GetCursorPos()"};
    want += LookupLog(rig.m);
    want += Log{"WindowFromPoint(51,41)"};
    // The bounds are tested before any input, so a target outside leaves no click, key or wait in
    // the log, and the pointer is not moved at all.
    if (c.clickY >= 0) want += InversionInputLog(c.clickY);
    want += Log{"timer started"};
    EXPECT_EQ(rig.desk.Log(), want) << c.name;
    EXPECT_EQ(result, c.clickY >= 0 ? InversionResult::Inverted : InversionResult::OutsidePane) << c.name;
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
    // The rectangles leave (774,86) either just inside or exactly on an edge. Right and bottom do
    // not belong to the pane: with right = 775 the click is sent, with 774 it is not.
    Rig rig(true, c.pane);
    const InversionResult result = rig.Invert();
    EXPECT_EQ(result, c.sent ? InversionResult::Inverted : InversionResult::OutsidePane) << c.name;
    const Log& log = rig.desk.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "keybd_event(0x20,0)"), c.sent ? 1 : 0) << c.name;
    EXPECT_EQ(std::count(log.begin(), log.end(), "mouse_event(2)"), c.sent ? 1 : 0) << c.name;
    // The refusal must go through the same ending as a click that was sent, or sampling would stay
    // stopped.
    EXPECT_EQ(log.back(), "timer started") << c.name;
    EXPECT_EQ(rig.desk.Pointer(), kUserPointer) << c.name;
  }
}

TEST(InvertDevice, WithoutAVisiblePaneNothingIsSent) {
  Rig rig(false);
  EXPECT_EQ(rig.Invert(), InversionResult::NotFound);
  Log want{"timer stopped", "GetCursorPos()"};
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
  // An inversion tells the caller only that there is no usable pane; the sampling cycle is the one
  // that names the minimized state.
  EXPECT_EQ(rig.Invert(), InversionResult::NotFound);
  EXPECT_FALSE(rig.EnterHead().entered);
  const Log& log = rig.desk.Log();
  for (const char* call : {"SetCursorPos", "mouse_event", "keybd_event", "SetForegroundWindow", "BitBlt"}) {
    // The entries carry their arguments, so only the beginning of each is compared. That rules out
    // a call at whatever position.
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
  EXPECT_EQ(rig.Invert(), InversionResult::Inverted);
  Log want{"GetCursorPos()"};
  want += LookupLog(rig.m);
  // The monitor must be in front before the click, otherwise the click would land in the window
  // that covers it.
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
    // Plain function pointers to lambdas without captures; each discards the result, since the
    // test is about the exception alone.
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
      // Mouse events pass and the first key pressed throws. The error thus comes at the worst
      // moment, with the pointer already moved and the timer stopped.
      if (in.kind == SimInput::Kind::KeyDown) throw std::runtime_error("input refused");
    });
    // The actions do not turn this error into a result, so the caller has to expect an exception;
    // the clean-up has to happen while it passes through.
    EXPECT_THROW(c.act(rig), std::runtime_error) << c.name;
    const Log& log = rig.desk.Log();
    ASSERT_GE(log.size(), 3u) << c.name;
    EXPECT_EQ(log.front(), "timer stopped") << c.name;
    // The refused key is the last thing sent; then the pointer goes back to
    // where the user had it and the timer starts again.
    EXPECT_EQ(Log(log.end() - 3, log.end()), (Log{c.refusedKey, "SetCursorPos(5,5)", "timer started"})) << c.name;
    EXPECT_EQ(rig.desk.Pointer(), kUserPointer) << c.name;
    EXPECT_TRUE(rig.timer.IsRunning()) << c.name;
    EXPECT_EQ(rig.table.curBits, BitsOf({6})) << c.name;  // the head entry never got to clear it
  }
}

// ---------------------------------------------------------------- with a monitor that reacts

// A grid pane that inverts the clicked row on Space and shows it at once.
void MakeMonitorReact(Rig& rig) {
  // The hook keeps a reference to the rig. That holds because the desktop storing it is a member
  // of that same rig.
  rig.desk.SetInputHook([&rig](const SimInput& in) {
    // Reacts to the press and not to the release, else each Space would invert twice and change
    // nothing. It also asks for the focus on the pane, so keys sent elsewhere have no effect.
    if (in.kind != SimInput::Kind::KeyDown || in.vk != kVkSpace || in.focus != rig.m.pane) return;
    const double pitch = RowLinePitch(rig.geometry);
    for (int k = 1; k <= 32; ++k) {
      // The click has to meet a row's line exactly; a point between two lines inverts nothing. For
      // index 19, row 20, that line is at 86 + 19 * 36 = 770.
      if (40 + RowLine(rig.geometry, pitch, k) != in.pointer.y) continue;
      std::uint8_t r, g, b;
      // Reads the clicked row in the column of the click, 320 + 454 = 774. Red other than 0 there
      // means OFF, so the row is painted ON, and the reverse.
      rig.desk.Screen().GetPixel(320 + 454, in.pointer.y, r, g, b);
      PaintRow(rig.desk.Screen(), 320, 40, rig.geometry, k, r != 0);
    }
  });
}

TEST(MonitorActions, InversionShowsUpInTheNextSamplingCycle) {
  Rig rig;
  MakeMonitorReact(rig);
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, Bits{});
  // A first cycle with all rows OFF sets the starting point, so a change reported later can only
  // come from the inversion.
  rig.Sample();
  EXPECT_EQ(rig.table.curBits, Bits{});

  // With head R000 this is index 16 + 3 = 19, the bit expected after the next cycle.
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
  EXPECT_EQ(rig.Invert(), InversionResult::OutsidePane);
  result = rig.Sample();
  EXPECT_FALSE(result.change.changed);
  EXPECT_EQ(rig.table.curBits, Bits{});
}

TEST(MonitorActions, FirstCycleAfterHeadEntryReportsTheHighestOnDevice) {
  Rig rig;
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({2, 7}));
  // From an empty table both rows count as changes, and the higher index, 7, is the one reported.
  // The second cycle sees the same picture and has nothing to report.
  EXPECT_EQ(rig.Sample().change.device, u"R007");
  EXPECT_FALSE(rig.Sample().change.changed);
  // The simulated monitor does not redraw, so the same rows read ON for the
  // new head; the cleared table makes them all count as changes again.
  rig.headDevice = u"R200";
  rig.EnterHead();
  const SampleResult result = rig.Sample();
  EXPECT_TRUE(result.change.changed);
  // The same row 7, now counted from the new head R200.
  EXPECT_EQ(result.change.device, u"R207");
  EXPECT_EQ(result.change.state, u"ON");
}

}  // namespace
}  // namespace veldrix

#include <gtest/gtest.h>

#include <stdexcept>

#include "control/monitor_actions.h"
#include "device/state_table.h"
#include "sim/sim_desktop.h"
#include "sim/sim_images.h"
#include "sim/sim_monitor.h"
#include "sim/test_view.h"

namespace veldrix {
namespace {

using Log = std::vector<std::string>;
using Bits = std::array<std::uint8_t, 32>;

const ScreenRect kPane{50, 40, 950, 1290};  // capture rectangle (320, 40), 475 x 1188

std::string H(Hwnd w) { return std::to_string(static_cast<unsigned long long>(w)); }

Bits BitsOf(std::initializer_list<int> on) {
  Bits bits{};
  for (int i : on) bits[static_cast<std::size_t>(i)] = 1;
  return bits;
}

// Hands out MemoryImages, notes their creation and release in the desktop's
// log, and can fail a creation.
class NotingImageFacility : public ImageFacility {
 public:
  explicit NotingImageFacility(SimDesktop& desk) : desk_(desk) {}
  std::unique_ptr<Image24> CreateImage() override {
    desk_.Note("CreateImage()");
    if (failNext) {
      failNext = false;
      throw std::runtime_error("out of resources");
    }
    return std::make_unique<Noted>(*this);
  }
  int live = 0;
  bool failNext = false;

 private:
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

struct Rig {
  explicit Rig(bool withMonitor = true, ScreenRect pane = kPane) {
    if (withMonitor) m = AddSimMonitor(desk, pane);
    view.journal = [this](const std::string& entry) { desk.Note(entry); };
    view.SetText(Control::Edit5, u"R000");
    view.SetText(Control::Edit11, u"R000");
    desk.SetPointer(ScreenPoint{5, 5});
    desk.ClearLog();
  }
  void StartTimer() {
    view.SetTimerEnabled(true);
    desk.ClearLog();
  }

  SimDesktop desk;
  SimMonitor m;
  TestView view;
  NotingImageFacility images{desk};
  CaptureGeometry geometry;
  DeviceStateTable table;
  MonitorContext ctx{desk, images, view, geometry, table};
};

Log CaptureLog(const std::string& dc, std::int32_t x, std::int32_t y) {
  return {"CreateDCW(\"DISPLAY\")=" + dc, "BitBlt(image,0,0,475,1188," + dc + "," + std::to_string(x) + "," +
                                              std::to_string(y) + ",0x40CC0020)",
          "DeleteDC(" + dc + ")"};
}

// ---------------------------------------------------------------- sampling cycle

TEST(SamplingCycle, CapturesDecodesAndShowsTheLastChange) {
  Rig rig;
  const Bits pattern = BitsOf({0, 4, 17, 20});
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, pattern);
  rig.desk.Screen().SetPixel(330, 50, 7, 8, 9);
  SamplingCycle(rig.ctx);

  Log want = LookupLog(rig.m);
  want += Log{"CreateImage()", "WindowFromPoint(51,41)"};
  want += CaptureLog("dc1", 320, 40);
  want += Log{"Image1 changed", "ReleaseImage()", "Image1 changed"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.desk.NowMs(), 0u);
  EXPECT_EQ(rig.images.live, 0);

  EXPECT_EQ(rig.table.curBits, pattern);
  EXPECT_EQ(rig.table.prevBits, pattern);
  EXPECT_EQ(rig.view.Text(Control::Edit7), u"R104");  // index 20
  EXPECT_EQ(rig.view.Text(Control::Edit12), u"ON");
  MemoryImage& picture = rig.view.PictureImage();
  ASSERT_EQ(picture.Width(), 475);
  ASSERT_EQ(picture.Height(), 1188);
  EXPECT_EQ(CountRed(picture), 32 * 2 * 12);
  std::uint8_t r, g, b;
  picture.GetPixel(10, 10, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{7, 8, 9}));
  EXPECT_FALSE(rig.view.TimerEnabled());
}

TEST(SamplingCycle, FollowsChangesAndKeepsTheDisplayWhenNothingChanged) {
  Rig rig;
  rig.view.SetText(Control::Edit5, u"R100");  // the head text of the moment names the device
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({3, 9}));
  SamplingCycle(rig.ctx);
  EXPECT_EQ(rig.view.Text(Control::Edit7), u"R109");
  EXPECT_EQ(rig.view.Text(Control::Edit12), u"ON");

  PaintRow(rig.desk.Screen(), 320, 40, rig.geometry, 4, false);  // index 3 goes OFF
  SamplingCycle(rig.ctx);
  EXPECT_EQ(rig.view.Text(Control::Edit7), u"R103");
  EXPECT_EQ(rig.view.Text(Control::Edit12), u"OFF");
  EXPECT_EQ(rig.table.curBits, BitsOf({9}));

  const int writes7 = rig.view.TextWrites(Control::Edit7);
  const int writes12 = rig.view.TextWrites(Control::Edit12);
  SamplingCycle(rig.ctx);
  EXPECT_EQ(rig.view.TextWrites(Control::Edit7), writes7);
  EXPECT_EQ(rig.view.TextWrites(Control::Edit12), writes12);
  EXPECT_EQ(rig.view.Text(Control::Edit7), u"R103");
}

TEST(SamplingCycle, CoveredPaneBringsTheMonitorForwardFirst) {
  Rig rig;
  rig.desk.AddWindow(0, u"VELDRIX", ScreenRect{0, 0, 200, 200});
  rig.desk.ClearLog();
  SamplingCycle(rig.ctx);
  Log want = LookupLog(rig.m);
  want += Log{"CreateImage()", "WindowFromPoint(51,41)", "SetForegroundWindow(" + H(rig.m.monitor) + ")", "Sleep(100)"};
  want += CaptureLog("dc1", 320, 40);
  want += Log{"Image1 changed", "ReleaseImage()", "Image1 changed"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.desk.Foreground(), rig.m.monitor);
}

TEST(SamplingCycle, NothingHappensWithoutAVisiblePane) {
  struct Case {
    const char* name;
    bool withMonitor;
    bool hidePane;
  };
  for (const Case& c : {Case{"no monitor", false, false}, Case{"pane hidden", true, true}}) {
    Rig rig(c.withMonitor);
    if (c.hidePane) rig.desk.SetVisible(rig.m.pane, false);
    rig.StartTimer();
    rig.view.PictureImage().SetWidth(3);
    rig.view.PictureImage().SetHeight(2);
    rig.view.SetText(Control::Edit7, u"R005");
    rig.view.SetText(Control::Edit12, u"ON");
    rig.table.curBits = BitsOf({5});
    rig.table.prevBits = BitsOf({6});  // left over from a broken cycle: not touched either

    SamplingCycle(rig.ctx);
    Log want = MissingLookupLog();
    if (c.withMonitor) {
      want = LookupLog(rig.m);
      want.pop_back();
    }
    EXPECT_EQ(rig.desk.Log(), want) << c.name;
    EXPECT_EQ(rig.view.PictureImage().Width(), 3) << c.name;
    EXPECT_EQ(rig.view.PictureChanges(), 0) << c.name;
    EXPECT_EQ(rig.table.curBits, BitsOf({5})) << c.name;
    EXPECT_EQ(rig.table.prevBits, BitsOf({6})) << c.name;
    EXPECT_EQ(rig.view.Text(Control::Edit7), u"R005") << c.name;
    EXPECT_TRUE(rig.view.TimerEnabled()) << c.name;
  }
}

TEST(SamplingCycle, FailedCopyReleasesTheImageAndSkipsTheDecoding) {
  Rig rig;
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({1}));
  rig.desk.FailNextBitBlt();
  EXPECT_THROW(SamplingCycle(rig.ctx), std::runtime_error);
  Log want = LookupLog(rig.m);
  want += Log{"CreateImage()", "WindowFromPoint(51,41)"};
  want += CaptureLog("dc1", 320, 40);
  want += Log{"ReleaseImage()"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.images.live, 0);
  EXPECT_EQ(rig.desk.LiveDcCount(), 0u);
  EXPECT_EQ(rig.table.curBits, Bits{});
  EXPECT_EQ(rig.view.PictureChanges(), 0);

  // The next tick starts afresh.
  rig.desk.ClearLog();
  SamplingCycle(rig.ctx);
  EXPECT_EQ(rig.table.curBits, BitsOf({1}));
}

TEST(SamplingCycle, FailedImageCreationEndsTheCycleBeforeAnyWindowWork) {
  Rig rig;
  rig.images.failNext = true;
  EXPECT_THROW(SamplingCycle(rig.ctx), std::runtime_error);
  Log want = LookupLog(rig.m);
  want += Log{"CreateImage()"};
  EXPECT_EQ(rig.desk.Log(), want);
}

TEST(SamplingCycle, ReadsPaneAndGeometryAnewEachCycle) {
  Rig rig;
  SamplingCycle(rig.ctx);
  rig.desk.MoveWindow(rig.m.pane, ScreenRect{150, 140, 1050, 1390});
  rig.geometry.captureLeft = 300;
  rig.desk.ClearLog();
  SamplingCycle(rig.ctx);
  EXPECT_EQ(rig.desk.Log()[7], "WindowFromPoint(151,141)");
  EXPECT_EQ(rig.desk.Log()[9], "BitBlt(image,0,0,475,1188,dc2,450,140,0x40CC0020)");
}

TEST(SamplingCycle, EmptyCaptureKeepsTheStatesAndStillCommits) {
  Rig rig;
  rig.geometry.scale = 0.0;
  rig.table.curBits = BitsOf({3});  // differs from prevBits after a broken cycle
  SamplingCycle(rig.ctx);
  EXPECT_EQ(rig.desk.Log()[9], "BitBlt(image,0,0,0,0,dc1,50,40,0x40CC0020)");
  EXPECT_EQ(rig.view.PictureImage().Width(), 0);
  EXPECT_EQ(rig.table.curBits, BitsOf({3}));
  EXPECT_EQ(rig.table.prevBits, BitsOf({3}));
}

// ---------------------------------------------------------------- head device entry

TEST(HeadDeviceEntry, TypesTheHeadAndStartsTheTableAfresh) {
  Rig rig;
  rig.StartTimer();
  rig.view.SetText(Control::Edit11, u"R777");
  rig.view.SetText(Control::Edit7, u"R005");
  rig.view.SetText(Control::Edit12, u"ON");
  rig.table.curBits = BitsOf({1, 2});
  rig.table.prevBits = BitsOf({1, 2});
  rig.table.readWords = {1, 2, 3, 4};
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({0, 1}));
  rig.desk.ClearLog();

  HeadDeviceEntry(rig.ctx);

  Log want{"Timer1.Enabled=false", "GetCursorPos()"};
  want += LookupLog(rig.m);
  want += Log{"WindowFromPoint(51,41)", "SetCursorPos(420,86)", "mouse_event(2)", "mouse_event(4)", "Sleep(200)",
              "keybd_event(0x0D,0)", "keybd_event(0x0D,2)", "GetForegroundWindow()",
              "SetForegroundWindow(" + H(rig.m.pane) + ")"};
  for (const char* vk : {"0x52", "0x30", "0x30", "0x30", "0x0D"}) want += TypedKeyLog(vk);
  want += Log{"SetCursorPos(5,5)", "Sleep(500)", "CreateImage()"};
  want += CaptureLog("dc1", 320, 40);
  want += Log{"Image1 changed", "ReleaseImage()", "Timer1.Enabled=true"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.desk.NowMs(), 705u);

  EXPECT_EQ(rig.view.Text(Control::Edit11), u"R000");
  EXPECT_EQ(rig.view.Text(Control::Edit7), u"");
  EXPECT_EQ(rig.view.Text(Control::Edit12), u"");
  EXPECT_EQ(rig.table.curBits, Bits{});
  EXPECT_EQ(rig.table.prevBits, Bits{});
  EXPECT_EQ(rig.table.readWords, (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
  // The preview is the plain capture: no markers, nothing decoded.
  EXPECT_EQ(rig.view.PictureImage().Width(), 475);
  EXPECT_EQ(CountRed(rig.view.PictureImage()), 0);
  EXPECT_EQ(rig.desk.Pointer(), (ScreenPoint{5, 5}));
  EXPECT_TRUE(rig.view.TimerEnabled());
  EXPECT_EQ(rig.images.live, 0);
}

TEST(HeadDeviceEntry, KeysFollowTheHeadText) {
  struct Case {
    const char* name;
    std::u16string head;
    std::vector<const char*> keys;  // after the Return of PressKey
  };
  const Case cases[] = {
      {"lower case goes out upper case", u"r100", {"0x52", "0x31", "0x30", "0x30", "0x0D"}},
      {"empty head: Return twice", u"", {"0x0D"}},
      {"minus sign is not sent", u"R-100", {"0x52", "0x31", "0x30", "0x30", "0x0D"}},
      {"five characters", u"R1000", {"0x52", "0x31", "0x30", "0x30", "0x30", "0x0D"}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.view.SetText(Control::Edit5, c.head);
    HeadDeviceEntry(rig.ctx);
    const Log& log = rig.desk.Log();
    const auto start = std::find(log.begin(), log.end(), "SetForegroundWindow(" + H(rig.m.pane) + ")");
    const auto end = std::find(log.begin(), log.end(), "SetCursorPos(5,5)");
    ASSERT_TRUE(start != log.end() && end != log.end()) << c.name;
    Log want;
    for (const char* vk : c.keys) want += TypedKeyLog(vk);
    EXPECT_EQ(Log(start + 1, end), want) << c.name;
    EXPECT_EQ(*(start - 3), "keybd_event(0x0D,0)") << c.name;
    EXPECT_EQ(rig.view.Text(Control::Edit11), c.head) << c.name;  // case kept
    EXPECT_EQ(rig.desk.NowMs(), 700u + c.keys.size()) << c.name;
  }
}

TEST(HeadDeviceEntry, StoppedTimerStaysStoppedAndCoveredPaneWaitsLonger) {
  Rig rig;
  rig.desk.AddWindow(0, u"other", ScreenRect{0, 0, 100, 100});
  rig.desk.ClearLog();
  HeadDeviceEntry(rig.ctx);
  const Log& log = rig.desk.Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("Timer1", 0) == 0; }), 0);
  EXPECT_FALSE(rig.view.TimerEnabled());
  EXPECT_EQ(log[8], "SetForegroundWindow(" + H(rig.m.monitor) + ")");
  EXPECT_EQ(log[9], "Sleep(100)");
  EXPECT_EQ(rig.desk.NowMs(), 805u);
}

TEST(HeadDeviceEntry, MissingMonitorOnlySuspendsAndRestoresTheTimer) {
  Rig rig(false);
  rig.StartTimer();
  rig.view.SetText(Control::Edit11, u"R777");
  rig.view.SetText(Control::Edit7, u"R005");
  rig.table.curBits = BitsOf({1});
  rig.table.prevBits = BitsOf({1});
  rig.desk.ClearLog();
  HeadDeviceEntry(rig.ctx);
  Log want{"Timer1.Enabled=false", "GetCursorPos()"};
  want += MissingLookupLog();
  want += Log{"Timer1.Enabled=true"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.view.Text(Control::Edit11), u"R777");
  EXPECT_EQ(rig.view.Text(Control::Edit7), u"R005");
  EXPECT_EQ(rig.table.curBits, BitsOf({1}));
  EXPECT_EQ(rig.view.PictureChanges(), 0);
  EXPECT_EQ(rig.desk.Pointer(), (ScreenPoint{5, 5}));
}

TEST(HeadDeviceEntry, PreviewFailurePassesAndLeavesTheTimerSuspended) {
  struct Case {
    const char* name;
    bool failCreate;
  };
  for (const Case& c : {Case{"image cannot be created", true}, Case{"screen copy fails", false}}) {
    Rig rig;
    rig.StartTimer();
    rig.table.curBits = BitsOf({4});
    rig.table.prevBits = BitsOf({4});
    if (c.failCreate) rig.images.failNext = true; else rig.desk.FailNextBitBlt();
    EXPECT_THROW(HeadDeviceEntry(rig.ctx), std::runtime_error) << c.name;
    EXPECT_FALSE(rig.view.TimerEnabled()) << c.name;
    EXPECT_EQ(rig.images.live, 0) << c.name;
    EXPECT_EQ(rig.desk.LiveDcCount(), 0u) << c.name;
    EXPECT_EQ(rig.table.curBits, Bits{}) << c.name;  // cleared before the preview
    EXPECT_EQ(rig.view.PictureChanges(), 0) << c.name;
    EXPECT_EQ(rig.desk.Log().back(), c.failCreate ? "CreateImage()" : "ReleaseImage()") << c.name;
  }
}

// ---------------------------------------------------------------- device inversion

TEST(DeviceInversion, ClicksTheTargetRowAndPressesSpace) {
  Rig rig;
  rig.StartTimer();
  const int textWrites = rig.view.TextWrites(Control::Edit11);
  rig.table.curBits = BitsOf({2});
  DeviceInversion(rig.ctx);
  Log want{"Timer1.Enabled=false", "GetCursorPos()"};
  want += LookupLog(rig.m);
  want += Log{"WindowFromPoint(51,41)", "SetCursorPos(774,86)", "mouse_event(2)", "mouse_event(4)", "Sleep(100)",
              "keybd_event(0x20,0)", "keybd_event(0x20,2)", "Sleep(100)", "SetCursorPos(5,5)", "Sleep(500)",
              "Timer1.Enabled=true"};
  EXPECT_EQ(rig.desk.Log(), want);
  EXPECT_EQ(rig.desk.NowMs(), 700u);
  EXPECT_EQ(rig.desk.Pointer(), (ScreenPoint{5, 5}));
  EXPECT_TRUE(rig.view.TimerEnabled());
  // Nothing of VELDRIX's own changes.
  EXPECT_EQ(rig.view.TextWrites(Control::Edit11), textWrites);
  EXPECT_EQ(rig.table.curBits, BitsOf({2}));
  EXPECT_EQ(rig.view.PictureChanges(), 0);
}

TEST(DeviceInversion, ClickPointFromHeadAndTargetOnlyInsideThePane) {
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
      {"index -1 still lies in the pane", u"R005", u"R004", 50},
      {"index 33 beyond the device window, in the pane", u"R000", u"R201", 86 + 33 * 36},
      {"index 34 below the pane", u"R000", u"R202", -1},
      {"index 55 far below", u"R000", u"R307", -1},
      {"index -5 above the pane", u"R000", u"R-5", -1},
      {"index -16 above the pane", u"R100", u"R000", -1},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.view.SetText(Control::Edit5, c.head);
    rig.view.SetText(Control::Edit11, c.target);
    DeviceInversion(rig.ctx);
    Log want{"GetCursorPos()"};
    want += LookupLog(rig.m);
    want += Log{"WindowFromPoint(51,41)"};
    if (c.clickY >= 0) {
      want += Log{"SetCursorPos(774," + std::to_string(c.clickY) + ")", "mouse_event(2)", "mouse_event(4)",
                  "Sleep(100)", "keybd_event(0x20,0)", "keybd_event(0x20,2)", "Sleep(100)", "SetCursorPos(5,5)",
                  "Sleep(500)"};
    }
    EXPECT_EQ(rig.desk.Log(), want) << c.name;
    EXPECT_EQ(rig.desk.NowMs(), c.clickY >= 0 ? 700u : 0u) << c.name;
  }
}

TEST(DeviceInversion, PaneEdgesBoundTheClick) {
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
    rig.StartTimer();
    DeviceInversion(rig.ctx);
    const Log& log = rig.desk.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "keybd_event(0x20,0)"), c.sent ? 1 : 0) << c.name;
    EXPECT_EQ(std::count(log.begin(), log.end(), "mouse_event(2)"), c.sent ? 1 : 0) << c.name;
    EXPECT_EQ(log.back(), "Timer1.Enabled=true") << c.name;
    EXPECT_EQ(rig.desk.Pointer(), (ScreenPoint{5, 5})) << c.name;
  }
}

TEST(DeviceInversion, MissingMonitorCoveredPaneAndStoppedTimer) {
  {
    Rig rig(false);
    rig.StartTimer();
    DeviceInversion(rig.ctx);
    Log want{"Timer1.Enabled=false", "GetCursorPos()"};
    want += MissingLookupLog();
    want += Log{"Timer1.Enabled=true"};
    EXPECT_EQ(rig.desk.Log(), want);
  }
  {
    Rig rig;
    rig.desk.AddWindow(0, u"other", ScreenRect{0, 0, 100, 100});
    rig.desk.ClearLog();
    DeviceInversion(rig.ctx);
    EXPECT_EQ(rig.desk.Log()[8], "SetForegroundWindow(" + H(rig.m.monitor) + ")");
    EXPECT_EQ(rig.desk.NowMs(), 800u);
    EXPECT_FALSE(rig.view.TimerEnabled());
    const Log& log = rig.desk.Log();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("Timer1", 0) == 0; }), 0);
  }
}

TEST(DeviceInversion, ErrorPassesAndLeavesTheTimerSuspended) {
  Rig rig;
  rig.StartTimer();
  rig.desk.SetInputHook([](const SimInput& in) {
    if (in.kind == SimInput::Kind::KeyDown) throw std::runtime_error("input refused");
  });
  EXPECT_THROW(DeviceInversion(rig.ctx), std::runtime_error);
  EXPECT_FALSE(rig.view.TimerEnabled());
  EXPECT_EQ(rig.desk.Log().back(), "keybd_event(0x20,0)");
}

// ---------------------------------------------------------------- with a monitor that reacts

// A grid pane that inverts the clicked row on Space and shows it at once.
void MakeMonitorReact(Rig& rig) {
  rig.desk.SetInputHook([&rig](const SimInput& in) {
    if (in.kind != SimInput::Kind::KeyDown || in.vk != kVkSpace || in.focus != rig.m.pane) return;
    const double pitch = RowLinePitch(rig.geometry);
    for (int k = 1; k <= 32; ++k) {
      if (40 + RowLine(rig.geometry, pitch, k) != in.pointer.y) continue;
      std::uint8_t r, g, b;
      rig.desk.Screen().GetPixel(320 + 454, in.pointer.y, r, g, b);
      PaintRow(rig.desk.Screen(), 320, 40, rig.geometry, k, r != 0);
    }
  });
}

TEST(MonitorActions, InversionShowsUpInTheNextSamplingCycle) {
  Rig rig;
  MakeMonitorReact(rig);
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, Bits{});
  SamplingCycle(rig.ctx);
  EXPECT_EQ(rig.table.curBits, Bits{});

  rig.view.SetText(Control::Edit11, u"R103");
  DeviceInversion(rig.ctx);
  SamplingCycle(rig.ctx);
  EXPECT_EQ(rig.table.curBits, BitsOf({19}));
  EXPECT_EQ(rig.view.Text(Control::Edit7), u"R103");
  EXPECT_EQ(rig.view.Text(Control::Edit12), u"ON");

  DeviceInversion(rig.ctx);
  SamplingCycle(rig.ctx);
  EXPECT_EQ(rig.table.curBits, Bits{});
  EXPECT_EQ(rig.view.Text(Control::Edit12), u"OFF");

  // A target beyond the pane sends nothing, so nothing turns over.
  rig.view.SetText(Control::Edit11, u"R307");
  DeviceInversion(rig.ctx);
  SamplingCycle(rig.ctx);
  EXPECT_EQ(rig.table.curBits, Bits{});
}

TEST(MonitorActions, FirstCycleAfterHeadEntryShowsTheHighestOnDevice) {
  Rig rig;
  PaintRows(rig.desk.Screen(), 320, 40, rig.geometry, BitsOf({2, 7}));
  SamplingCycle(rig.ctx);
  rig.view.SetText(Control::Edit5, u"R200");
  HeadDeviceEntry(rig.ctx);
  EXPECT_EQ(rig.view.Text(Control::Edit7), u"");
  SamplingCycle(rig.ctx);
  EXPECT_EQ(rig.view.Text(Control::Edit7), u"R207");
  EXPECT_EQ(rig.view.Text(Control::Edit12), u"ON");
}

}  // namespace
}  // namespace veldrix

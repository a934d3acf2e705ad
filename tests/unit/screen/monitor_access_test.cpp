/*
 * Checks how the monitor's grid pane is found, raised, captured and sent input, against a
 * simulated desktop that logs the calls it receives. FindGridPane fills a MonitorLookup that
 * BringMonitorToFront then uses; the capture and input functions take plain coordinates or a
 * window. Most tests compare the whole log, so an extra, missing or reordered call fails them. The
 * desktop keeps its own clock, which lets a test check waits without really waiting.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "screen/monitor_access.h"
#include "sim/sim_desktop.h"
#include "sim/sim_monitor.h"

namespace veldrix {
namespace {

using Log = std::vector<std::string>;

// Left, top, right, bottom; the corner pixel probed later is one inside, at (51, 41).
const ScreenRect kPane{50, 40, 950, 1290};

std::string H(Hwnd w) { return std::to_string(static_cast<unsigned long long>(w)); }

// A MemoryImage that notes its sizing in the desktop's log.
class RecordingImage : public MemoryImage {
 public:
  // Keeps a reference, so the desktop must outlive the image.
  explicit RecordingImage(SimDesktop& desk) : desk_(desk) {}
  void SetWidth(std::int32_t w) override {
    // The note goes into the desktop's own log, which puts sizing and screen calls into one
    // sequence whose order can be compared.
    desk_.Note("SetWidth(" + std::to_string(w) + ")");
    MemoryImage::SetWidth(w);
  }
  void SetHeight(std::int32_t h) override {
    desk_.Note("SetHeight(" + std::to_string(h) + ")");
    MemoryImage::SetHeight(h);
  }

 private:
  SimDesktop& desk_;
};

TEST(MonitorTitle, IsTheExactJapaneseTitle) {
  // Spelled as code units, so the check doesn't depend on how this source file is encoded.
  EXPECT_EQ(kMonitorTitle, (std::u16string{0x4E00, 0x62EC, 0x30E2, 0x30CB, 0x30BF}));
}

TEST(FindGridPane, FindsThePaneThroughTheWindowChain) {
  SimDesktop desk;
  const SimMonitor m = AddSimMonitor(desk, kPane);
  // The chain runs from the titled top-level window to its first child, that child's next sibling,
  // and the sibling's first child, which is the pane.
  const MonitorLookup lookup = FindGridPane(desk);
  EXPECT_TRUE(lookup.usable);
  EXPECT_EQ(lookup.monitorWnd, m.monitor);
  EXPECT_EQ(lookup.paneWnd, m.pane);
  EXPECT_EQ(lookup.paneRect.Left, 50);
  EXPECT_EQ(lookup.paneRect.Top, 40);
  EXPECT_EQ(lookup.paneRect.Right, 950);
  EXPECT_EQ(lookup.paneRect.Bottom, 1290);
  EXPECT_EQ(desk.Log(), LookupLog(m));
}

TEST(FindGridPane, MissingOrHiddenPaneIsNotUsable) {
  struct Case {
    const char* name;
    // Builds the scene and returns the expected log.
    Log (*scene)(SimDesktop&);
    // The pane handle is reported even when the pane can't be used, so a caller has to test usable
    // and not paneWnd.
    bool paneFound;
  };
  const Case cases[] = {
      {"no windows at all", [](SimDesktop&) { return MissingLookupLog(); }, false},
      {"a title that differs by one character",
       [](SimDesktop& d) {
         // One title is a character longer and one a character shorter, so neither a prefix match
         // nor a partial one would pass.
         d.AddWindow(0, u"一括モニタ2", kPane);
         d.AddWindow(0, u"一括モニ", kPane);
         return MissingLookupLog();
       },
       false},
      {"pane hidden",
       [](SimDesktop& d) {
         const SimMonitor m = AddSimMonitor(d, kPane);
         d.SetVisible(m.pane, false);
         return HiddenLookupLog(m);
       },
       true},
      {"monitor minimized: its pane lies off the screen",
       [](SimDesktop& d) {
         const SimMonitor m = AddSimMonitor(d, kPane);
         d.SetMinimized(m.monitor, true);
         // A minimized monitor passes through the same calls as a usable one up to the last, the
         // rectangle query.
         Log log = LookupLog(m);
         log.pop_back();  // no GetWindowRect
         return log;
       },
       true},
      {"container hidden, so the pane is not shown",
       [](SimDesktop& d) {
         const SimMonitor m = AddSimMonitor(d, kPane);
         // Only the container's flag changes; the expected log is the same as for a hidden pane.
         d.SetVisible(m.container, false);
         return HiddenLookupLog(m);
       },
       true},
      {"monitor with one child only",
       [](SimDesktop& d) {
         const Hwnd mon = d.AddWindow(0, kMonitorTitle, kPane);
         const Hwnd only = d.AddWindow(mon, u"only", kPane);
         d.AddWindow(only, u"grandchild", kPane);
         // The missing sibling gives 0, and 0 is still passed on as the parent in the last call:
         // the chain runs to its end and doesn't stop at the first null.
         return Log{"FindWindowW(null,\"一括モニタ\")", "GetWindow(" + H(mon) + ",5)", "GetWindow(" + H(only) + ",2)",
                    "GetWindow(0,5)"};
       },
       false},
      {"second child without a child",
       [](SimDesktop& d) {
         const Hwnd mon = d.AddWindow(0, kMonitorTitle, kPane);
         // The order of adding matters: the window added first is the one returned as first child,
         // and the second is its next sibling.
         const Hwnd first = d.AddWindow(mon, u"first", kPane);
         const Hwnd second = d.AddWindow(mon, u"second", kPane);
         return Log{"FindWindowW(null,\"一括モニタ\")", "GetWindow(" + H(mon) + ",5)", "GetWindow(" + H(first) + ",2)",
                    "GetWindow(" + H(second) + ",5)"};
       },
       false},
  };
  for (const Case& c : cases) {
    SimDesktop desk;
    // Building a scene adds nothing to the log, so no ClearLog is needed before the lookup.
    const Log want = c.scene(desk);
    const MonitorLookup lookup = FindGridPane(desk);
    EXPECT_FALSE(lookup.usable) << c.name;
    EXPECT_EQ(lookup.paneWnd != 0, c.paneFound) << c.name;
    // The rectangle stays zero when the lookup isn't usable, even if the pane was found.
    EXPECT_EQ(lookup.paneRect.Left, 0) << c.name;
    EXPECT_EQ(lookup.paneRect.Bottom, 0) << c.name;
    EXPECT_EQ(desk.Log(), want) << c.name;
  }
}

TEST(BringMonitorToFront, OnlyWhenSomethingElseIsShownAtTheCorner) {
  struct Case {
    const char* name;
    // Places the covering window, after the monitor exists, so that it lies on top.
    void (*cover)(SimDesktop&, const SimMonitor&);
    bool covered;
  };
  // The test looks at a single pixel, (51, 41). The note at (52, 42) misses it by one and doesn't
  // count, while the 1 by 1 window from (51, 41) to (52, 42) covers exactly that pixel. A child of
  // the pane counts as covering because its handle isn't the pane's.
  const Case cases[] = {
      {"the pane itself", [](SimDesktop&, const SimMonitor&) {}, false},
      {"the pane, with another window over its middle",
       [](SimDesktop& d, const SimMonitor&) { d.AddWindow(0, u"note", ScreenRect{52, 42, 400, 400}); }, false},
      {"another program's window",
       [](SimDesktop& d, const SimMonitor&) { d.AddWindow(0, u"editor", ScreenRect{0, 0, 300, 300}); }, true},
      {"a child window of the pane",
       [](SimDesktop& d, const SimMonitor& m) { d.AddWindow(m.pane, u"cell editor", ScreenRect{50, 40, 60, 50}); },
       true},
      {"a covering window whose edge is the corner pixel",
       [](SimDesktop& d, const SimMonitor&) { d.AddWindow(0, u"edge", ScreenRect{51, 41, 52, 42}); }, true},
  };
  for (const Case& c : cases) {
    SimDesktop desk;
    const SimMonitor m = AddSimMonitor(desk, kPane);
    c.cover(desk, m);
    const MonitorLookup lookup = FindGridPane(desk);
    // Drops the lookup calls, leaving only what BringMonitorToFront does.
    desk.ClearLog();
    BringMonitorToFront(desk, lookup);
    Log want{"WindowFromPoint(51,41)"};
    if (c.covered) want += Log{"SetForegroundWindow(" + H(m.monitor) + ")", "Sleep(100)"};
    EXPECT_EQ(desk.Log(), want) << c.name;
    // The clock moves by the 100 ms sleep alone, so an uncovered pane costs no time.
    EXPECT_EQ(desk.NowMs(), c.covered ? 100u : 0u) << c.name;
  }
}

TEST(BringMonitorToFront, NoWindowAtTheCornerCountsAsCovered) {
  SimDesktop desk;
  // The lookup is filled by hand: handles 7 and 8 belong to no window, and the rectangle lies
  // where nothing is shown. The probe at (-499, -499) therefore finds no window, which differs
  // from 8 and leads to the foreground call.
  MonitorLookup lookup;
  lookup.monitorWnd = 7;
  lookup.paneWnd = 8;
  lookup.usable = true;
  lookup.paneRect = ScreenRect{-500, -500, -100, -100};
  desk.SetRefuseForeground(true);  // refused: the wait still follows
  BringMonitorToFront(desk, lookup);
  EXPECT_EQ(desk.Log(), (Log{"WindowFromPoint(-499,-499)", "SetForegroundWindow(7)", "Sleep(100)"}));
}

TEST(CaptureRect, SizesWidthFirstThenCopiesTheScreen) {
  SimDesktop desk;
  // Screen (323, 44) minus the origin (320, 40) should arrive at image pixel (3, 4). The black
  // pixel at (319, 40) would show up at (0, 0) if the copy were one column off.
  desk.Screen().SetPixel(323, 44, 1, 2, 3);
  desk.Screen().SetPixel(319, 40, 0, 0, 0);  // just left of the rectangle
  RecordingImage image(desk);
  CaptureRect(desk, 320, 40, 475, 1188, image);
  // 0x40CC0020 is SRCCOPY combined with CAPTUREBLT, which includes layered windows in the copy.
  EXPECT_EQ(desk.Log(), (Log{"SetWidth(475)", "SetHeight(1188)", "CreateDCW(\"DISPLAY\")=dc1",
                             "BitBlt(image,0,0,475,1188,dc1,320,40,0x40CC0020)", "DeleteDC(dc1)"}));
  EXPECT_EQ(desk.LiveDcCount(), 0u);
  ASSERT_EQ(image.Width(), 475);
  ASSERT_EQ(image.Height(), 1188);
  std::uint8_t r, g, b;
  image.GetPixel(3, 4, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{1, 2, 3}));
  image.GetPixel(0, 0, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 255, 255}));
}

TEST(CaptureRect, ReleasesTheScreenContextWhenTheCopyFails) {
  SimDesktop desk;
  RecordingImage image(desk);
  // The failure strikes after the context was created, so DeleteDC must still be logged before the
  // exception leaves CaptureRect.
  desk.FailNextBitBlt();
  EXPECT_THROW(CaptureRect(desk, 0, 0, 4, 3, image), std::runtime_error);
  EXPECT_EQ(desk.Log(), (Log{"SetWidth(4)", "SetHeight(3)", "CreateDCW(\"DISPLAY\")=dc1",
                             "BitBlt(image,0,0,4,3,dc1,0,0,0x40CC0020)", "DeleteDC(dc1)"}));
  EXPECT_EQ(desk.LiveDcCount(), 0u);
  std::uint8_t r, g, b;
  image.GetPixel(3, 2, r, g, b);  // as sizing left it: white
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 255, 255}));
}

TEST(CaptureRect, EmptyRectangleGivesAnEmptyImage) {
  SimDesktop desk;
  RecordingImage image(desk);
  // The qualified calls bypass the overrides and leave no log entries; the old 5 by 5 size shows
  // that an empty capture really resets the image.
  image.MemoryImage::SetWidth(5);
  image.MemoryImage::SetHeight(5);
  CaptureRect(desk, 320, 40, 0, 0, image);
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
  // An empty rectangle takes no shortcut: the context is still created, used and deleted.
  EXPECT_EQ(desk.Log(), (Log{"SetWidth(0)", "SetHeight(0)", "CreateDCW(\"DISPLAY\")=dc1",
                             "BitBlt(image,0,0,0,0,dc1,320,40,0x40CC0020)", "DeleteDC(dc1)"}));
}

TEST(CaptureRect, EachCallUsesAFreshScreenContext) {
  SimDesktop desk;
  // A plain MemoryImage logs no sizing, so only the context calls appear.
  MemoryImage image;
  CaptureRect(desk, 0, 0, 2, 2, image);
  CaptureRect(desk, 0, 0, 2, 2, image);
  EXPECT_EQ(desk.Log(), (Log{"CreateDCW(\"DISPLAY\")=dc1", "BitBlt(image,0,0,2,2,dc1,0,0,0x40CC0020)", "DeleteDC(dc1)",
                             "CreateDCW(\"DISPLAY\")=dc2", "BitBlt(image,0,0,2,2,dc2,0,0,0x40CC0020)",
                             "DeleteDC(dc2)"}));
  EXPECT_EQ(desk.LiveDcCount(), 0u);
}

TEST(ClickAt, MovesThePointerAndClicksWithoutWaiting) {
  SimDesktop desk;
  ClickAt(desk, ScreenPoint{724, 46});
  // The pointer has to move first because the button events carry no position; 2 is left button
  // down and 4 left button up.
  EXPECT_EQ(desk.Log(), (Log{"SetCursorPos(724,46)", "mouse_event(2)", "mouse_event(4)"}));
  EXPECT_EQ(desk.Pointer(), (ScreenPoint{724, 46}));
  EXPECT_EQ(desk.NowMs(), 0u);
}

TEST(PressKey, PressAndReleaseWithoutWaiting) {
  SimDesktop desk;
  PressKey(desk, kVkSpace);
  PressKey(desk, kVkReturn);
  // The second argument is 0 for the press and 2 for the release, so each key is released before
  // the next one goes down.
  EXPECT_EQ(desk.Log(), (Log{"keybd_event(0x20,0)", "keybd_event(0x20,2)", "keybd_event(0x0D,0)", "keybd_event(0x0D,2)"}));
  EXPECT_EQ(desk.NowMs(), 0u);
}

TEST(TypeKeys, SendsOnlyKeysThatAreTheCharactersThemselves) {
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<std::string> keys;
  };
  // Virtual-key codes equal the character codes only for A to Z, 0 to 9, space and Return, so
  // everything else is dropped. A minus sign, 0x2D, would otherwise press Insert. Cutting a
  // character to its low byte would be just as wrong: U+FF32 would type 2 and U+0152 would type R.
  const Case cases[] = {
      {"head device and Return", u"R000\r", {"0x52", "0x30", "0x30", "0x30", "0x0D"}},
      {"lower case is upper-cased", u"r000\r", {"0x52", "0x30", "0x30", "0x30", "0x0D"}},
      {"all letters and digits", u"azAZ09", {"0x41", "0x5A", "0x41", "0x5A", "0x30", "0x39"}},
      {"space", u"R 1", {"0x52", "0x20", "0x31"}},
      {"minus sign sends nothing (not Insert)", u"R-100", {"0x52", "0x31", "0x30", "0x30"}},
      {"bracket sends nothing (not the Windows key)", u"[", {}},
      {"punctuation and controls", u"\t\n.,/`@{~\x7F", {}},
      {"full-width letter, low byte 0x32", u"Ｒ", {}},
      {"Latin capital OE, low byte 0x52", u"\u0152", {}},
      {"Japanese text", u"一括", {}},
      {"empty text", u"", {}},
  };
  for (const Case& c : cases) {
    SimDesktop desk;
    const Hwnd other = desk.AddWindow(0, u"other", ScreenRect{0, 0, 10, 10});
    const Hwnd target = desk.AddWindow(other, u"pane", ScreenRect{0, 0, 10, 10});
    // Another window goes in front so that TypeKeys has a reason to switch; the switch names the
    // target itself, though it is a child window.
    desk.SetForegroundWindow(other);
    desk.ClearLog();
    TypeKeys(desk, target, c.text);
    Log want{"GetForegroundWindow()", "SetForegroundWindow(" + H(target) + ")"};
    for (const std::string& vk : c.keys) want += TypedKeyLog(vk);
    EXPECT_EQ(desk.Log(), want) << c.name;
    // Each key sent costs one millisecond; dropped characters cost none, and empty text still
    // makes the foreground check.
    EXPECT_EQ(desk.NowMs(), c.keys.size()) << c.name;
  }
}

TEST(TypeKeys, NoForegroundChangeWhenTheWindowIsInFront) {
  SimDesktop desk;
  const Hwnd target = desk.AddWindow(0, u"target", ScreenRect{0, 0, 10, 10});
  // With the target already in front, TypeKeys only asks for the foreground window and goes
  // straight to the keys.
  desk.SetForegroundWindow(target);
  desk.ClearLog();
  TypeKeys(desk, target, u"1");
  Log want{"GetForegroundWindow()"};
  want += TypedKeyLog("0x31");
  EXPECT_EQ(desk.Log(), want);
}

}  // namespace
}  // namespace veldrix

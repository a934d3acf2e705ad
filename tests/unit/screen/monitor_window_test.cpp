/*
 * Checks the way from the monitor's window to its grid pane, the copying of screen pixels, the
 * click and key functions, and the view of what covers the pane, all against a simulated desktop
 * instead of a real one. A test builds windows, usually gets a MonitorLookup from FindGridPane,
 * and hands it to the function under test. The desktop logs platform calls as text, and many tests
 * compare that log whole, so the order and number of calls count as much as the results. Setup
 * that might log is therefore followed by ClearLog. Time is simulated too, so waits are checked as
 * exact milliseconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "screen/monitor_input.h"
#include "screen/monitor_lookup.h"
#include "screen/pane_view.h"
#include "screen/screen_copy.h"
#include "sim/sim_desktop.h"
#include "sim/sim_monitor.h"

namespace veldrix {
namespace {

using Log = std::vector<std::string>;

// Left, top, right, bottom, with right and bottom exclusive: the pane is 900 wide and 1250 high.
// Many literals below derive from it, such as the probe at (51,41), one pixel in from the corner,
// so changing it means recomputing them.
const ScreenRect kPane{50, 40, 950, 1290};

// Handles appear in the log as plain decimal numbers, so expected entries must be built the same
// way to compare equal.
std::string H(Hwnd w) { return std::to_string(static_cast<unsigned long long>(w)); }

// A MemoryImage that notes its sizing in the desktop's log.
class RecordingImage : public MemoryImage {
 public:
  // Keeps only a reference, so the desktop must outlive the image.
  explicit RecordingImage(SimDesktop& desk) : desk_(desk) {}
  // Notes the call before sizing, in the same log as the desktop's own calls. That is how a test
  // can see whether sizing came before the screen context was opened.
  void SetWidth(std::int32_t w) override {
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

// The monitor is found by its exact title, given here by its code points (so
// that a title mangled by a source encoding is caught); a window whose title
// only looks like it, in a full monitor layout of its own, is not the monitor.
TEST(FindGridPane, FindsTheMonitorByItsExactTitleOnly) {
  // Five code units; substr(0, 4) below therefore drops just the last one.
  const std::u16string exact{0x4E00, 0x62EC, 0x30E2, 0x30CB, 0x30BF};  // 一括モニタ
  struct Case {
    const char* name;
    std::u16string title;
    bool found;
  };
  // The near misses each differ from the title in one way: length, surrounding or inner space, a
  // similar-looking character, another kana form, or a wrong decoding. In the last kind each
  // character becomes three units, for example 0x4E00 becomes E4 B8 80.
  const Case cases[] = {
      {"the exact title", exact, true},
      {"one character short", exact.substr(0, 4), false},
      {"a character more", exact + u"2", false},
      {"a long vowel mark after it", exact + u"\u30FC", false},
      {"a space after it", exact + u" ", false},
      {"a space before it", u" " + exact, false},
      {"a full-width space between the words", std::u16string{0x4E00, 0x62EC, 0x3000, 0x30E2, 0x30CB, 0x30BF}, false},
      {"the katakana long vowel mark for the first character", std::u16string{0x30FC, 0x62EC, 0x30E2, 0x30CB, 0x30BF},
       false},
      {"half-width katakana", std::u16string{0x4E00, 0x62EC, 0xFF93, 0xFF86, 0xFF80}, false},
      {"hiragana", std::u16string{0x4E00, 0x62EC, 0x3082, 0x306B, 0x305F}, false},
      {"its UTF-8 bytes read as Latin-1",
       std::u16string{0xE4, 0xB8, 0x80, 0xE6, 0x8B, 0xAC, 0xE3, 0x83, 0xA2, 0xE3, 0x83, 0x8B, 0xE3, 0x83, 0xBF}, false},
      {"an empty title", u"", false},
  };
  for (const Case& c : cases) {
    SimDesktop desk;
    const Hwnd window = desk.AddWindow(0, c.title, ScreenRect{0, 0, 960, 1300});
    // Must be added before the container: the walk goes from the monitor to its first child, to
    // that child's next sibling, then to the sibling's child. With the two swapped it would end at
    // the toolbar, which has no child.
    const Hwnd toolbar = desk.AddWindow(window, u"toolbar", ScreenRect{0, 0, 960, 30});
    const Hwnd container = desk.AddWindow(window, u"container", ScreenRect{0, 30, 960, 1300});
    const Hwnd pane = desk.AddWindow(container, u"grid", kPane);
    (void)toolbar;
    const MonitorLookup lookup = FindGridPane(desk);
    EXPECT_EQ(lookup.usable, c.found) << c.name;
    // On a wrong title both handles must be 0, not just the usable flag false, although a complete
    // window chain is there to be walked.
    EXPECT_EQ(lookup.monitorWnd, c.found ? window : 0u) << c.name;
    EXPECT_EQ(lookup.paneWnd, c.found ? pane : 0u) << c.name;
  }
}

TEST(FindGridPane, FindsThePaneThroughTheWindowChain) {
  SimDesktop desk;
  const SimMonitor m = AddSimMonitor(desk, kPane);
  const MonitorLookup lookup = FindGridPane(desk);
  EXPECT_TRUE(lookup.usable);
  EXPECT_EQ(lookup.monitorWnd, m.monitor);
  EXPECT_EQ(lookup.paneWnd, m.pane);
  EXPECT_EQ(lookup.paneRect.Left, 50);
  EXPECT_EQ(lookup.paneRect.Top, 40);
  EXPECT_EQ(lookup.paneRect.Right, 950);
  EXPECT_EQ(lookup.paneRect.Bottom, 1290);
  // No ClearLog comes before this, so the comparison also requires that building the monitor logs
  // nothing.
  EXPECT_EQ(desk.Log(), LookupLog(m));
}

TEST(FindGridPane, MissingOrHiddenPaneIsNotUsable) {
  struct Case {
    const char* name;
    // Builds the scene and returns the expected log.
    Log (*scene)(SimDesktop&);
    // Tells two kinds of failure apart: the pane was reached but isn't shown (handle kept), or the
    // walk never reached it (handle 0). In both, usable is false and the rectangle stays zero.
    bool paneFound;
  };
  const Case cases[] = {
      {"no windows at all", [](SimDesktop&) { return MissingLookupLog(); }, false},
      {"pane hidden",
       [](SimDesktop& d) {
         const SimMonitor m = AddSimMonitor(d, kPane);
         d.SetVisible(m.pane, false);
         return HiddenLookupLog(m);
       },
       true},
      {"monitor minimized: its pane lies off the screen",
       [](SimDesktop& d) {
         // Minimizing gives the full lookup log without its last entry: the lookup gets past the
         // visibility question and then stops before reading a rectangle that would be of no use.
         const SimMonitor m = AddSimMonitor(d, kPane);
         d.SetMinimized(m.monitor, true);
         Log log = LookupLog(m);
         log.pop_back();  // no GetWindowRect
         return log;
       },
       true},
      {"container hidden, so the pane is not shown",
       [](SimDesktop& d) {
         // Expects the same log as a hidden pane, so visibility has to take the parents into
         // account and not just the pane's own flag.
         const SimMonitor m = AddSimMonitor(d, kPane);
         d.SetVisible(m.container, false);
         return HiddenLookupLog(m);
       },
       true},
      {"monitor with one child only: the walk stops at the missing sibling",
       [](SimDesktop& d) {
         // The single child has no next sibling, so the walk ends at that question. The grandchild
         // is there to catch a walk that descends through the first child instead.
         const Hwnd mon = d.AddWindow(0, kMonitorTitle, kPane);
         const Hwnd only = d.AddWindow(mon, u"only", kPane);
         d.AddWindow(only, u"grandchild", kPane);
         return Log{"FindWindowW(null,\"一括モニタ\")", "GetWindow(" + H(mon) + ",5)", "GetWindow(" + H(only) + ",2)"};
       },
       false},
      {"monitor without children",
       [](SimDesktop& d) {
         const Hwnd mon = d.AddWindow(0, kMonitorTitle, kPane);
         return Log{"FindWindowW(null,\"一括モニタ\")", "GetWindow(" + H(mon) + ",5)"};
       },
       false},
      // The desktop answers GetWindow(0, GW_CHILD) with its frontmost window,
      // as some platforms do; walking on from the missing monitor would find
      // this window's pane.
      {"no monitor, but another program's window shaped like one",
       [](SimDesktop& d) {
         const Hwnd lookalike = d.AddWindow(0, u"Lookalike", kPane);
         d.AddWindow(lookalike, u"", kPane);
         const Hwnd second = d.AddWindow(lookalike, u"", kPane);
         d.AddWindow(second, u"grid", kPane);
         return MissingLookupLog();
       },
       false},
      {"second child without a child",
       [](SimDesktop& d) {
         // Here the sibling step succeeds and the last step, the second child's own child, finds
         // nothing; the log must end with that question.
         const Hwnd mon = d.AddWindow(0, kMonitorTitle, kPane);
         const Hwnd first = d.AddWindow(mon, u"first", kPane);
         const Hwnd second = d.AddWindow(mon, u"second", kPane);
         return Log{"FindWindowW(null,\"一括モニタ\")", "GetWindow(" + H(mon) + ",5)", "GetWindow(" + H(first) + ",2)",
                    "GetWindow(" + H(second) + ",5)"};
       },
       false},
  };
  for (const Case& c : cases) {
    SimDesktop desk;
    // The scene runs first because the expected log contains handles that exist only once the
    // windows are made; the log is then cleared of whatever the building left in it.
    const Log want = c.scene(desk);
    desk.ClearLog();
    const MonitorLookup lookup = FindGridPane(desk);
    EXPECT_FALSE(lookup.usable) << c.name;
    EXPECT_EQ(lookup.paneWnd != 0, c.paneFound) << c.name;
    EXPECT_EQ(lookup.paneRect.Left, 0) << c.name;
    EXPECT_EQ(lookup.paneRect.Bottom, 0) << c.name;
    EXPECT_EQ(desk.Log(), want) << c.name;
  }
}

// The pane's parent is moved into another program's window (docking
// windows do this) between the walk and the ancestry test: it is not the
// monitor's pane any more, so neither its pixels nor the input are.
TEST(FindGridPane, APaneOfAnotherTopWindowIsNoPane) {
  SimDesktop desk;
  const SimMonitor m = AddSimMonitor(desk, kPane);
  const Hwnd dock = desk.AddWindow(0, u"Dock", kPane);
  // The hook fires on the very call that asks for the container's child, the last step of the
  // walk. The pane is still found, but by the time its top window is asked for, that is the dock
  // and no longer the monitor.
  desk.SetCallHook([&](const std::string& call) {
    if (call == "GetWindow(" + H(m.container) + ",5)") desk.SetParent(m.container, dock);
  });
  const MonitorLookup lookup = FindGridPane(desk);
  EXPECT_FALSE(lookup.usable);
  EXPECT_EQ(lookup.paneWnd, 0u);
  // The ancestry question must be the last call: once it fails, neither visibility nor the
  // rectangle is asked for.
  EXPECT_EQ(desk.Log().back(), "GetAncestor(" + H(m.pane) + ",2)");
}

TEST(BringMonitorToFront, OnlyWhenSomethingElseIsShownAtTheCorner) {
  struct Case {
    const char* name;
    // Adds whatever lies over the pane. It runs before the lookup, which still succeeds because it
    // follows parent and sibling links and doesn't care what covers the pane.
    void (*cover)(SimDesktop&, const SimMonitor&);
    bool covered;
  };
  // Only the pixel (51,41) decides. The note starting at (52,42) misses it by one pixel and counts
  // as uncovered, while the one-pixel window {51,41,52,42} hits it. A child of the pane counts as
  // covering too, since the window at the point is then not the pane itself.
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
    desk.ClearLog();
    BringMonitorToFront(desk, lookup);
    Log want{"WindowFromPoint(51,41)"};
    // The wait belongs to the covered case only; an uncovered pane costs a single question and no
    // time.
    if (c.covered) want += Log{"SetForegroundWindow(" + H(m.monitor) + ")", "Sleep(100)"};
    EXPECT_EQ(desk.Log(), want) << c.name;
    EXPECT_EQ(desk.NowMs(), c.covered ? 100u : 0u) << c.name;
  }
}

TEST(BringMonitorToFront, NoWindowAtTheCornerCountsAsCovered) {
  SimDesktop desk;
  // Filled by hand, with handles of no existing window, since a lookup on the desktop couldn't
  // give a pane at negative coordinates with nothing there. The probe is again one pixel in: -500
  // + 1 = -499.
  MonitorLookup lookup;
  lookup.monitorWnd = 7;
  lookup.paneWnd = 8;
  lookup.usable = true;
  lookup.paneRect = ScreenRect{-500, -500, -100, -100};
  desk.SetForegroundAnswer(SimDesktop::ForegroundAnswer::Refuse);  // refused: the wait still follows
  BringMonitorToFront(desk, lookup);
  // The extra parentheses around Log{...} are needed: the preprocessor doesn't treat braces as
  // grouping, so the commas inside would otherwise split the macro's arguments.
  EXPECT_EQ(desk.Log(), (Log{"WindowFromPoint(-499,-499)", "SetForegroundWindow(7)", "Sleep(100)"}));
}

TEST(CaptureRect, SizesWidthFirstThenCopiesTheScreen) {
  SimDesktop desk;
  // Lands at (323 - 320, 44 - 40) = (3, 4) in the image, which is read back below. Different
  // values for the three channels would show a swapped order.
  desk.Screen().SetPixel(323, 44, 1, 2, 3);
  desk.Screen().SetPixel(319, 40, 0, 0, 0);  // just left of the rectangle
  RecordingImage image(desk);
  EXPECT_TRUE(CaptureRect(desk, 320, 40, 475, 1188, image));
  // Sizing has to be finished before the copy, as the copy writes into the image's existing area.
  // The context is released last, after its only use.
  EXPECT_EQ(desk.Log(), (Log{"SetWidth(475)", "SetHeight(1188)", "CreateDCW(\"DISPLAY\")=dc1",
                             "BitBlt(image,0,0,475,1188,dc1,320,40,0x40CC0020)", "DeleteDC(dc1)"}));
  EXPECT_EQ(desk.LiveDcCount(), 0u);
  ASSERT_EQ(image.Width(), 475);
  ASSERT_EQ(image.Height(), 1188);
  std::uint8_t r, g, b;
  image.GetPixel(3, 4, r, g, b);
  // Widened to int so that a failure prints numbers; bytes would be printed as characters.
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{1, 2, 3}));
  // White here shows that the black pixel at x = 319 didn't slip in, as it would if the copy
  // started one column too far left.
  image.GetPixel(0, 0, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 255, 255}));
}

// A copy that the platform refuses (a locked workstation, a secure desktop)
// is told, never passed on as a white or a stale image; the context is
// released either way.
TEST(CaptureRect, AFailedCopyIsToldAndReleasesTheScreenContext) {
  struct Case {
    const char* name;
    bool failContext;  // else BitBlt fails
    Log log;
  };
  const Case cases[] = {
      {"BitBlt returns FALSE", false,
       {"SetWidth(4)", "SetHeight(3)", "CreateDCW(\"DISPLAY\")=dc1", "BitBlt(image,0,0,4,3,dc1,0,0,0x40CC0020)",
        "DeleteDC(dc1)"}},
      {"CreateDCW returns 0: nothing to copy from, nothing to release", true,
       {"SetWidth(4)", "SetHeight(3)", "CreateDCW(\"DISPLAY\")=0"}},
  };
  for (const Case& c : cases) {
    SimDesktop desk;
    // Black against the white that sizing leaves: the pixel at (0, 0) tells whether a copy really
    // took place, white after the failure and black after the retry.
    desk.Screen().SetPixel(0, 0, 0, 0, 0);
    RecordingImage image(desk);
    // Only one call is made to fail, so the second CaptureRect on the same desktop and image must
    // succeed.
    if (c.failContext) desk.FailCreateDCWs(1); else desk.FailBitBlts(1);
    EXPECT_FALSE(CaptureRect(desk, 0, 0, 4, 3, image)) << c.name;
    // Compared before the retry, which adds its own entries to the log.
    EXPECT_EQ(desk.Log(), c.log) << c.name;
    EXPECT_EQ(desk.LiveDcCount(), 0u) << c.name;
    std::uint8_t r, g, b;
    image.GetPixel(0, 0, r, g, b);  // as sizing left it: the screen's black pixel is not there
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 255, 255})) << c.name;
    // The next copy works again.
    EXPECT_TRUE(CaptureRect(desk, 0, 0, 4, 3, image)) << c.name;
    image.GetPixel(0, 0, r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{0, 0, 0})) << c.name;
  }
}

// Only the part on the screens is copied, to its place in the image (some
// platforms copy nothing of a rectangle that reaches beyond the screens); the
// rest is white.
TEST(CaptureRect, CopiesOnlyWhatLiesOnTheScreens) {
  // The screen has rows 0 to 699. A copy of 200 rows from row 600 thus finds 600 to 699, and
  // BitBlt is asked for 100 of them.
  SimDesktop desk(1600, 700);
  desk.Screen().SetPixel(5, 699, 1, 2, 3);
  MemoryImage image;
  const ScreenRect desktop{0, 0, 1600, 700};
  // The last argument gives the screens' bounds to cut the copy to. Tests that leave it out expect
  // the full rectangle to be passed to BitBlt.
  EXPECT_TRUE(CaptureRect(desk, 0, 600, 10, 200, image, &desktop));
  EXPECT_EQ(desk.Log(), (Log{"CreateDCW(\"DISPLAY\")=dc1", "BitBlt(image,0,0,10,100,dc1,0,600,0x40CC0020)",
                             "DeleteDC(dc1)"}));
  ASSERT_EQ(image.Height(), 200);
  std::uint8_t r, g, b;
  // Screen row 699 is image row 99, the last one copied; row 100 is the first beyond the screen
  // and must be white.
  image.GetPixel(5, 99, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{1, 2, 3}));
  image.GetPixel(5, 100, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 255, 255}));

  desk.ClearLog();
  // Columns -500 to -491 all lie left of the screen. This counts as success, not as a failed copy,
  // and not even a context is opened.
  EXPECT_TRUE(CaptureRect(desk, -500, 600, 10, 50, image, &desktop));
  EXPECT_TRUE(desk.Log().empty()) << "none of it on a screen: nothing to copy";
}

TEST(CaptureRect, EmptyRectangleGivesAnEmptyImage) {
  SimDesktop desk;
  RecordingImage image(desk);
  // The qualified calls bypass the recording overrides, so the log holds only CaptureRect's own
  // sizing. Starting from 5 by 5 shows that the image is really shrunk to nothing.
  image.MemoryImage::SetWidth(5);
  image.MemoryImage::SetHeight(5);
  CaptureRect(desk, 320, 40, 0, 0, image);
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
  // Without bounds an empty rectangle takes the normal path, context and BitBlt included, unlike
  // the call with bounds that found nothing on a screen.
  EXPECT_EQ(desk.Log(), (Log{"SetWidth(0)", "SetHeight(0)", "CreateDCW(\"DISPLAY\")=dc1",
                             "BitBlt(image,0,0,0,0,dc1,320,40,0x40CC0020)", "DeleteDC(dc1)"}));
}

TEST(CaptureRect, EachCallUsesAFreshScreenContext) {
  SimDesktop desk;
  MemoryImage image;
  CaptureRect(desk, 0, 0, 2, 2, image);
  CaptureRect(desk, 0, 0, 2, 2, image);
  // dc1 is deleted before dc2 is created: no context is kept from one call to the next.
  EXPECT_EQ(desk.Log(), (Log{"CreateDCW(\"DISPLAY\")=dc1", "BitBlt(image,0,0,2,2,dc1,0,0,0x40CC0020)", "DeleteDC(dc1)",
                             "CreateDCW(\"DISPLAY\")=dc2", "BitBlt(image,0,0,2,2,dc2,0,0,0x40CC0020)",
                             "DeleteDC(dc2)"}));
  EXPECT_EQ(desk.LiveDcCount(), 0u);
}

// ---------------------------------------------------------------- input only for the monitor

// The monitor with its pane at kPane, another program's window, and the
// monitor in front; what reached which window is recorded.
struct InputRig {
  // The order matters: the lookup needs the monitor's windows, the hook must be in place before a
  // test sends input, and the log is cleared last so that tests start from an empty one. The hook
  // keeps a pointer to this rig, so a rig mustn't be copied or moved.
  InputRig() {
    m = AddSimMonitor(desk, kPane);
    // Overlaps the lower part of the pane. Once raised it covers (724,700) but not (724,86), the
    // two points used by the click tests.
    other = desk.AddWindow(0, u"Chat", ScreenRect{600, 600, 900, 900});
    desk.SetClass(other, u"ChatMain");
    desk.SetProgram(other, u"C:\\Tools\\chat.exe");
    desk.TakeForeground(m.monitor);
    lookup = FindGridPane(desk);
    desk.SetInputHook([this](const SimInput& in) {
      const bool key = in.kind == SimInput::Kind::KeyDown || in.kind == SimInput::Kind::KeyUp;
      // Keys go to the window with the focus, mouse events to the one under the pointer. Either is
      // then counted by its top window, so input to a child of the monitor counts as the
      // monitor's.
      const Hwnd to = key ? in.focus : in.underPointer;
      (desk.TopLevelOf(to) == m.monitor ? toMonitor : toOthers).push_back(in);
    });
    desk.ClearLog();
  }
  SimDesktop desk;
  SimMonitor m;
  Hwnd other = 0;
  MonitorLookup lookup;
  std::vector<SimInput> toMonitor, toOthers;
};

TEST(ClickAt, ClicksOnlyWhereTheMonitorIsShown) {
  struct Case {
    const char* name;
    void (*scene)(InputRig&);
    ScreenPoint point;
    InputRefusal::Reason refused;
    // Empty when the click goes through, and also when the point is off the screen, where there is
    // no window to name.
    std::u16string window;  // the window named in the refusal
  };
  // The cell editor is allowed here although BringMonitorToFront treats a child over the pane as
  // covering: for a click it is enough that the window at the point belongs to the monitor.
  const Case cases[] = {
      {"the pane", [](InputRig&) {}, {724, 86}, InputRefusal::Reason::None, u""},
      {"a cell editor of the monitor over the pane",
       [](InputRig& r) { r.desk.AddWindow(r.m.pane, u"editor", ScreenRect{700, 80, 760, 100}); }, {724, 86},
       InputRefusal::Reason::None, u""},
      {"another program's window over the point", [](InputRig& r) { r.desk.Raise(r.other); }, {724, 700},
       InputRefusal::Reason::Covered, u"Chat"},
      {"a child of another program's window: its top window is named",
       [](InputRig& r) {
         r.desk.Raise(r.other);
         r.desk.AddWindow(r.other, u"input box", ScreenRect{700, 690, 800, 710});
       },
       {724, 700}, InputRefusal::Reason::Covered, u"Chat"},
      {"below the screen's edge", [](InputRig&) {}, {724, 1450}, InputRefusal::Reason::OffScreen, u""},
  };
  for (const Case& c : cases) {
    InputRig rig;
    c.scene(rig);
    rig.desk.ClearLog();
    // The check must come before the first input call; a refused click may not even move the
    // pointer, as the log shows below.
    const InputRefusal refusal = ClickAt(rig.desk, rig.lookup, c.point);
    EXPECT_EQ(refusal.reason, c.refused) << c.name;
    EXPECT_EQ(refusal.window.title, c.window) << c.name;
    if (c.refused == InputRefusal::Reason::None) {
      ASSERT_EQ(rig.toMonitor.size(), 2u) << c.name;  // press and release
      EXPECT_EQ(rig.desk.Pointer(), c.point) << c.name;
    } else {
      EXPECT_TRUE(rig.toMonitor.empty()) << c.name;
      // Nothing at all: not the pointer either.
      const Log& log = rig.desk.Log();
      for (const char* call : {"SetCursorPos", "mouse_event"})
        EXPECT_TRUE(std::none_of(log.begin(), log.end(), [&](const std::string& e) { return e.rfind(call, 0) == 0; }))
            << c.name << ": " << call;
    }
    EXPECT_TRUE(rig.toOthers.empty()) << c.name;
    // Neither a click nor a refusal may wait.
    EXPECT_EQ(rig.desk.NowMs(), 0u) << c.name;
  }
}

TEST(ClickAt, NamesTheProgramByItsFileName) {
  InputRig rig;
  rig.desk.Raise(rig.other);
  const InputRefusal refusal = ClickAt(rig.desk, rig.lookup, ScreenPoint{724, 700});
  EXPECT_EQ(refusal.window.title, u"Chat");
  EXPECT_EQ(refusal.window.className, u"ChatMain");
  // The rig sets the full path C:\Tools\chat.exe; only the part after the last backslash is given.
  EXPECT_EQ(refusal.window.program, u"chat.exe");
}

TEST(PressKey, OnlyWhileTheMonitorHasTheKeyboard) {
  InputRig rig;
  EXPECT_FALSE(PressKey(rig.desk, rig.lookup, kVkSpace).Refused());
  // The foreground is asked for once, directly before the press, and the release follows without a
  // second question, so a pressed key is not left down.
  EXPECT_EQ(rig.desk.Log(), (Log{"GetForegroundWindow()", "keybd_event(0x20,0)", "keybd_event(0x20,2)"}));
  EXPECT_EQ(rig.toMonitor.size(), 2u);

  rig.desk.TakeForeground(rig.other);
  rig.desk.ClearLog();
  const InputRefusal refusal = PressKey(rig.desk, rig.lookup, kVkSpace);
  EXPECT_EQ(refusal.reason, InputRefusal::Reason::ForegroundLost);
  EXPECT_EQ(refusal.window.title, u"Chat");
  EXPECT_EQ(refusal.window.program, u"chat.exe");
  // Only the first entry is compared, because finding out the name of the window in front may log
  // further calls.
  EXPECT_EQ(rig.desk.Log().front(), "GetForegroundWindow()");
  EXPECT_EQ(std::count_if(rig.desk.Log().begin(), rig.desk.Log().end(),
                          [](const std::string& e) { return e.rfind("keybd_event", 0) == 0; }),
            0);
  EXPECT_TRUE(rig.toOthers.empty());
  // Still the two events of the first, accepted press.
  EXPECT_EQ(rig.toMonitor.size(), 2u);
  EXPECT_EQ(rig.desk.NowMs(), 0u);
}

TEST(TypeKeys, SendsOnlyKeysThatAreTheCharactersThemselves) {
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<std::string> keys;
  };
  // Letters, digits, space and Return have key codes equal to their upper-case ASCII codes; other
  // characters must be dropped, not cut to a byte. The full-width letter is U+FF32, so its low
  // byte 0x32 would type "2", and U+0152 would type "R".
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
    InputRig rig;
    // Dropping a character is not a refusal: a text of nothing but unsupported characters still
    // succeeds without sending a key.
    EXPECT_FALSE(TypeKeys(rig.desk, rig.lookup, c.text).Refused()) << c.name;
    // Each key only while the monitor has the keyboard; the foreground is
    // never asked for (not for the pane, which can't have it).
    Log want;
    for (const std::string& vk : c.keys) {
      // Asked anew before every key and not once per text, since the foreground can change between
      // two keys.
      want.push_back("GetForegroundWindow()");
      want += TypedKeyLog(vk);
    }
    EXPECT_EQ(rig.desk.Log(), want) << c.name;
    // Each key sent takes one simulated millisecond; dropped characters take none.
    EXPECT_EQ(rig.desk.NowMs(), c.keys.size()) << c.name;
    EXPECT_EQ(rig.toMonitor.size(), 2 * c.keys.size()) << c.name;
  }
}

// A person clicks into another program while VELDRIX types: not one key may
// follow, and the key that was pressed is released where it was pressed.
TEST(TypeKeys, StopsAtTheFirstKeyAfterTheForegroundWasLost) {
  // The text has five keys, so 0 to 4 covers a loss before the first key and after each key but
  // the last. With 4, only Return is held back.
  for (std::size_t lostAfter = 0; lostAfter < 5; ++lostAfter) {
    InputRig rig;
    std::size_t releases = 0;
    rig.desk.SetCallHook([&](const std::string& call) {
      // Matches key releases alone. The counter stands last in the condition so that
      // short-circuiting keeps it from counting other calls. It is at least 1 when compared, so a
      // loss before the first key needs the separate line below.
      if (call.rfind("keybd_event(", 0) == 0 && call.back() == ')' && call.find(",2)") != std::string::npos &&
          ++releases == lostAfter)
        rig.desk.TakeForeground(rig.other);
    });
    if (lostAfter == 0) rig.desk.TakeForeground(rig.other);
    const InputRefusal refusal = TypeKeys(rig.desk, rig.lookup, u"R100\r");
    EXPECT_EQ(refusal.reason, InputRefusal::Reason::ForegroundLost) << lostAfter;
    EXPECT_EQ(refusal.window.title, u"Chat") << lostAfter;
    // A press and a release for each key sent before the loss: with lostAfter = 2 the monitor gets
    // four events, the second key's release among them.
    EXPECT_EQ(rig.toMonitor.size(), 2 * lostAfter) << lostAfter;
    EXPECT_TRUE(rig.toOthers.empty()) << lostAfter;
  }
}

TEST(NameWindow, NamesTheTopWindowItsClassAndItsProgramFile) {
  SimDesktop desk;
  const Hwnd top = desk.AddWindow(0, u"Report - Sheet", ScreenRect{0, 0, 100, 100});
  desk.SetClass(top, u"SheetFrame");
  desk.SetProgram(top, u"D:\\Office\\sheet.exe");
  const Hwnd cell = desk.AddWindow(top, u"cell", ScreenRect{0, 0, 10, 10});
  // Asked about the child cell, yet every name expected is the top window's, since that is the one
  // a user would recognise.
  const WindowName name = NameWindow(desk, cell);
  EXPECT_EQ(name.title, u"Report - Sheet");
  EXPECT_EQ(name.className, u"SheetFrame");
  EXPECT_EQ(name.program, u"sheet.exe");
  // Handle 0 gives an empty title instead of failing.
  EXPECT_EQ(NameWindow(desk, 0).title, u"");
}

// ---------------------------------------------------------------- what the screen shows over the pane

// Every point of a few rows, as WindowFromPoint tells it, against what
// PaneView says; and which points it had to ask about.
TEST(PaneView, TellsWhatWindowFromPointWouldWithoutAskingForEveryPoint) {
  struct Case {
    const char* name;
    void (*scene)(SimDesktop&, const SimMonitor&);
    // The loops below visit 32 rows (86, 122, up to 1202) in 2 columns, 64 points in all. A point
    // needs a question only where some other window may lie over it or the pane may be cut off.
    int asked;  // WindowFromPoint calls for the points below
  };
  // The counts follow from the rectangles. The note covers x = 774 in rows 302 to 482, so 6. The
  // pop-up covers x = 490 in all 32 rows and the clock adds x = 774 in rows 1130, 1166 and 1202,
  // so 35. The grown toolbar reaches 4 rows in both columns, so 8. The cut container leaves out
  // the 14 rows from 734 on, so 28.
  const Case cases[] = {
      {"nothing over the pane", [](SimDesktop&, const SimMonitor&) {}, 0},
      {"another program's window over the middle rows",
       [](SimDesktop& d, const SimMonitor&) { d.AddWindow(0, u"note", ScreenRect{700, 300, 900, 500}); }, 6},
      {"a topmost window above the monitor, then the monitor's own pop-up",
       [](SimDesktop& d, const SimMonitor&) {
         d.AddWindow(0, u"clock", ScreenRect{0, 1100, 1600, 1300});
         d.AddWindow(0, u"popup", ScreenRect{480, 40, 520, 1300});
       },
       35},
      {"a hidden window over the pane counts for nothing",
       [](SimDesktop& d, const SimMonitor&) { d.AddWindow(0, u"hidden", ScreenRect{0, 0, 1600, 1400}, false); }, 0},
      {"a window the points pass over: WindowFromPoint decides",
       [](SimDesktop& d, const SimMonitor&) {
         d.SetPassedOverByPoints(d.AddWindow(0, u"overlay", ScreenRect{0, 0, 1600, 1400}), true);
       },
       64},
      {"a child of the pane",
       [](SimDesktop& d, const SimMonitor& m) { d.AddWindow(m.pane, u"editor", ScreenRect{760, 80, 800, 130}); }, 2},
      {"the sibling above the pane's parent grown over the pane",
       [](SimDesktop& d, const SimMonitor& m) { d.MoveWindow(m.toolbar, ScreenRect{40, 0, 960, 200}); }, 8},
      {"the pane cut by its parent's edge",
       [](SimDesktop& d, const SimMonitor& m) { d.MoveWindow(m.container, ScreenRect{40, 30, 960, 700}); }, 28},
  };
  for (const Case& c : cases) {
    SimDesktop desk;
    const SimMonitor m = AddSimMonitor(desk, kPane);
    c.scene(desk, m);
    const MonitorLookup lookup = FindGridPane(desk);
    ASSERT_TRUE(lookup.usable) << c.name;
    // Right and bottom are exclusive, so x = 774 and y = 1202 are the last column and row inside,
    // and the loops touch both ends of the area.
    const ScreenRect area{490, 86, 775, 1203};
    PaneView view = PaneView::Look(desk, lookup, area, ScreenMemo{});
    // Clears what Look itself called, so that only questions asked by At are counted.
    desk.ClearLog();
    for (int y = 86; y < 1203; y += 36) {
      for (int x : {490, 774}) {
        Hwnd shown = 0;
        const PointSight sight = view.At(desk, ScreenPoint{x, y}, shown);
        // The expected answer comes from the simulation directly; going through WindowFromPoint
        // would add to the calls counted below.
        const Hwnd truth = desk.WindowAt(ScreenPoint{x, y});
        // Compares both ways: a covered point may not be taken for the pane, nor the pane for
        // something covering it.
        EXPECT_EQ(sight == PointSight::Pane, truth == m.pane) << c.name << " at " << x << "," << y;
        if (sight == PointSight::Covered) {
          EXPECT_EQ(shown, truth) << c.name << " at " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(static_cast<int>(std::count_if(desk.Log().begin(), desk.Log().end(),
                                             [](const std::string& e) { return e.rfind("WindowFromPoint", 0) == 0; })),
              c.asked)
        << c.name;
  }
}

// Screens are asked about once for the whole area when it lies on one; else
// point by point, and each answer is kept for the next look.
TEST(PaneView, PointsOffTheScreenAreAskedAboutOnce) {
  SimDesktop desk(1600, 700);
  const SimMonitor m = AddSimMonitor(desk, kPane);
  const MonitorLookup lookup = FindGridPane(desk);
  // Reaches down to row 1202 on a screen that ends at row 699, so the two opposite corners can't
  // both be on it and the single question for the whole area doesn't suffice.
  const ScreenRect area{490, 86, 775, 1203};
  desk.ClearLog();
  PaneView view = PaneView::Look(desk, lookup, area, ScreenMemo{});
  EXPECT_EQ(desk.Log().front(), "MonitorFromPoint(490,86)");
  EXPECT_EQ(desk.Log().at(1), "MonitorFromPoint(774,1202)");
  desk.ClearLog();
  Hwnd shown = 0;
  // Rows 698 and 700 lie on either side of the screen's end, and each costs one question.
  EXPECT_EQ(view.At(desk, ScreenPoint{490, 698}, shown), PointSight::Pane);
  EXPECT_EQ(view.At(desk, ScreenPoint{490, 700}, shown), PointSight::OffScreen);
  EXPECT_EQ(desk.Log(), (Log{"MonitorFromPoint(490,698)", "MonitorFromPoint(490,700)"}));

  // The next cycle's look knows them; a look of another area asks again.
  desk.ClearLog();
  // Handing over the memo of the earlier view spares both the corner questions of Look and the one
  // for the point.
  PaneView next = PaneView::Look(desk, lookup, area, view.Screens());
  EXPECT_EQ(next.At(desk, ScreenPoint{490, 700}, shown), PointSight::OffScreen);
  EXPECT_EQ(std::count_if(desk.Log().begin(), desk.Log().end(),
                          [](const std::string& e) { return e.rfind("MonitorFromPoint", 0) == 0; }),
            0);
  desk.ClearLog();
  // Only the bottom edge differs, yet the memo no longer applies: its answers hold for exactly the
  // area they were gathered for.
  PaneView::Look(desk, lookup, ScreenRect{490, 86, 775, 600}, view.Screens());
  EXPECT_EQ(desk.Log().front(), "MonitorFromPoint(490,86)");
  (void)m;
}

// Looked at again after the copy: what came over the pane, and a pane hidden
// meanwhile (its stack unchanged), are seen.
TEST(PaneView, ALaterLookSeesWhatCameAndAHiddenPane) {
  SimDesktop desk;
  const SimMonitor m = AddSimMonitor(desk, kPane);
  const MonitorLookup lookup = FindGridPane(desk);
  const ScreenRect area{490, 86, 775, 1203};
  const PaneView first = PaneView::Look(desk, lookup, area, ScreenMemo{});
  Hwnd shown = 0;

  const Hwnd note = desk.AddWindow(0, u"note", ScreenRect{700, 300, 900, 500});
  // LookAgain gives a new view and leaves the first as it was, so the first can serve again as the
  // starting point further down.
  PaneView again = first.LookAgain(desk, lookup);
  EXPECT_TRUE(again.PaneShown());
  EXPECT_EQ(again.At(desk, ScreenPoint{774, 302}, shown), PointSight::Covered);
  EXPECT_EQ(shown, note);
  // The note begins at x = 700, so the same row is still the pane's at x = 490.
  EXPECT_EQ(again.At(desk, ScreenPoint{490, 302}, shown), PointSight::Pane);

  // With the note gone the windows are stacked as at the first look, so only the hidden container
  // is left to be noticed.
  desk.DestroyWindow(note);
  desk.SetVisible(m.container, false);
  desk.ClearLog();
  PaneView hidden = first.LookAgain(desk, lookup);
  EXPECT_FALSE(hidden.PaneShown());
  // Comparing the stack would miss this change, so one point, the area's top left corner, is asked
  // about, and only once.
  EXPECT_EQ(std::count(desk.Log().begin(), desk.Log().end(), "WindowFromPoint(490,86)"), 1);
  // Once the pane isn't shown, a point that nothing else covers must count as covered too, so that
  // its pixels aren't taken for the pane's.
  EXPECT_EQ(hidden.At(desk, ScreenPoint{490, 302}, shown), PointSight::Covered);
}

}  // namespace
}  // namespace veldrix

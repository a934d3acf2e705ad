#pragma once
#include <string>
#include <vector>

#include "screen/desktop_platform.h"
#include "screen/image.h"

namespace veldrix {

extern const std::u16string kMonitorTitle;  // "一括モニタ"

struct MonitorLookup {
  Hwnd monitorWnd = 0;
  Hwnd firstChildWnd = 0;  // the monitor's first child, the only window above the pane's parent
  Hwnd paneParentWnd = 0;  // the monitor's second child, which holds the pane as its first child
  Hwnd paneWnd = 0;
  bool minimized = false;  // the pane is visible, but its monitor window is minimized
  bool usable = false;     // a visible pane of a monitor that is not minimized
  ScreenRect paneRect{};   // filled only when usable
};

// FindWindowW, then first child -> next sibling -> first child is the grid
// pane. The walk stops at the first link that is missing: no call is made on a
// null handle, which some platforms answer with an unrelated window. The pane
// must lie inside the monitor window (GetAncestor GA_ROOT), or there is none.
// A minimized monitor is not usable: its pane lies far off the screen, where a
// copy reads nothing and a click would land on whatever is at the screen's edge.
MonitorLookup FindGridPane(DesktopPlatform& desk);
// Covered test at (Left + 1, Top + 1); brings the monitor forward and waits
// 100 ms when covered (RaiseMonitor). True when it was covered.
bool BringMonitorToFront(DesktopPlatform& desk, const MonitorLookup& lookup);
// SetForegroundWindow on the monitor window (not the pane), then 100 ms for it to come forward.
void RaiseMonitor(DesktopPlatform& desk, const MonitorLookup& lookup);
// Sizes the image (width, then height; white) and copies the screen rectangle
// into it. False when the screen could not be copied (no screen context, or
// BitBlt failed: a locked workstation, a secure desktop); the image then holds
// no copy. With `desktop` (the rectangle that holds every screen), only the
// part of the rectangle inside it is copied, to its place in the image, and
// the rest stays white: some platforms copy nothing at all of a rectangle that
// reaches beyond the screens.
bool CaptureRect(DesktopPlatform& desk, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 Image24& image, const ScreenRect* desktop = nullptr);

// A window as the user is told of it.
struct WindowName {
  std::u16string title;
  std::u16string className;
  std::u16string program;  // the file name of the program that shows it; empty when it can't be learnt
};
// Names the top-level window that holds `wnd`.
WindowName NameWindow(DesktopPlatform& desk, Hwnd wnd);

// Where a point of the grid pane stands on the screen.
enum class PointSight {
  Pane,       // the grid pane itself is shown there
  OffScreen,  // the point lies on no screen
  Covered,    // another window is shown there
};

// What the screen shows over the grid pane at one moment: which of its points
// show the pane itself, as WindowFromPoint would tell for each, without
// asking it for each (under Wine every such call is a round trip to the
// server). A point shows the pane when it lies on a screen, inside the pane
// and the client areas of the pane's parent and of the monitor window, and
// inside no visible window stacked over the pane: a top-level window above the
// monitor window, the monitor's first child (above the pane's parent), or a
// child of the pane. Only where such a window's rectangle (or the pane's cut
// edge) is met is WindowFromPoint asked, and it decides. A later look also
// asks it at one point that shows the pane by that rule: when it says
// otherwise (the pane hidden or minimized meanwhile), no point counts as the
// pane's.
// What the screens were found to hold, kept until they change (a display
// change, WM_DISPLAYCHANGE, forgets it): asking MonitorFromPoint is a round
// trip to the server under Wine, each time.
struct ScreenMemo {
  bool desktopKnown = false;
  ScreenRect desktop{};   // the rectangle that holds every screen
  ScreenRect area{};      // the area of sample points the rest is about
  Hmonitor whole = 0;     // not 0: all of the area lies on this screen
  std::vector<std::pair<ScreenPoint, bool>> points;  // else: points asked about, on a screen or not
  void Forget() { *this = ScreenMemo{}; }
  // The desktop's rectangle, asked for once.
  const ScreenRect& Desktop(DesktopPlatform& desk);
};

class PaneView {
 public:
  // Looks at the window stack right after `lookup` was made. `area`: where the
  // points to be asked about lie; windows that do not meet it are passed over.
  // `screens`: what an earlier look learnt of the screens (Screens()).
  static PaneView Look(DesktopPlatform& desk, const MonitorLookup& lookup, const ScreenRect& area,
                       const ScreenMemo& screens);
  // Looks at it again, a moment later in the same cycle (after a wait, after
  // the copy) or between cycles: the windows over the pane and its rectangle
  // anew, the screens, the client areas and the monitor's own stack as this
  // view found them.
  PaneView LookAgain(DesktopPlatform& desk, const MonitorLookup& lookup) const;
  // The pane's rectangle as this view saw it (it may have moved since the lookup).
  const ScreenRect& PaneRect() const { return pane_; }
  // What p shows; `shown`: the window shown there when it is not the pane (0 for none or unknown).
  PointSight At(DesktopPlatform& desk, ScreenPoint p, Hwnd& shown);
  // Whether WindowFromPoint(p) would give the pane (screens aside).
  bool ShowsPane(DesktopPlatform& desk, ScreenPoint p) const;
  // The probe found the pane where the stack said it would be.
  bool PaneShown() const { return shown_; }
  // What this view (and the looks it came from) learnt of the screens.
  const ScreenMemo& Screens() const { return screens_; }

 private:
  struct Over {
    ScreenRect rect;
    Hwnd wnd;
  };
  void NoteOver(DesktopPlatform& desk, Hwnd wnd, std::vector<Over>& into);
  void LookAbove(DesktopPlatform& desk, const MonitorLookup& lookup);
  void Probe(DesktopPlatform& desk);
  bool Plain(ScreenPoint p) const;
  bool OnScreen(DesktopPlatform& desk, ScreenPoint p);

  Hwnd paneWnd_ = 0;
  ScreenRect area_{};
  ScreenMemo screens_;
  ScreenRect pane_{};
  ScreenRect clip_{};      // the client areas of the pane's parent and of the monitor
  ScreenRect visible_{};   // the pane inside them
  std::vector<Over> own_;   // the monitor's first child, when it meets the area
  std::vector<Over> over_;  // the pane's children and the windows above the monitor
  bool shown_ = true;      // the probe found the pane where it should be
  Hwnd probeShown_ = 0;    // else what it found there
};

// Why input meant for the monitor was not sent.
struct InputRefusal {
  enum class Reason {
    None,            // nothing refused
    OffScreen,       // the click point lies on no screen
    Covered,         // another program's window is at the click point (`window`)
    ForegroundLost,  // the monitor does not have the keyboard; `window` has it (nothing when no window has)
  };
  Reason reason = Reason::None;
  WindowName window;
  bool Refused() const { return reason != Reason::None; }
};

// Clicks at p, only when p lies on a screen and the window shown there is the
// grid pane or another window inside the monitor window. Without waiting; the
// pointer stays at p. Refused: nothing is sent and the pointer is not moved.
// The press and the release carry p themselves: a pointer moved meanwhile (a
// person's hand on the mouse, a window shown under it) cannot take the click
// somewhere the checks did not look.
InputRefusal ClickAt(DesktopPlatform& desk, const MonitorLookup& lookup, ScreenPoint p);
// Presses and at once releases a key, only when the monitor window is the
// foreground window (that is where keys go). Refused: nothing is sent.
InputRefusal PressKey(DesktopPlatform& desk, const MonitorLookup& lookup, std::uint8_t vk);
// Types `text` into the monitor: a-z are upper-cased; only A-Z, 0-9, space and
// CR have a key of their own and are sent (press, release, 1 ms), each only
// while the monitor window is the foreground window. Every other character
// sends nothing, so no peer-supplied text can reach another key. Stops at the
// first key that is refused.
InputRefusal TypeKeys(DesktopPlatform& desk, const MonitorLookup& lookup, const std::u16string& text);

}  // namespace veldrix

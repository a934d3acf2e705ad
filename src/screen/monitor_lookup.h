#pragma once
#include <string>

#include "screen/desktop_platform.h"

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
// A window as the user is told of it.
struct WindowName {
  std::u16string title;
  std::u16string className;
  std::u16string program;  // the file name of the program that shows it; empty when it can't be learnt
};
// Names the top-level window that holds `wnd`.
WindowName NameWindow(DesktopPlatform& desk, Hwnd wnd);

}  // namespace veldrix

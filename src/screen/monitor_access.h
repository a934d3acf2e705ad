#pragma once
#include <string>

#include "screen/desktop_platform.h"
#include "screen/image.h"

namespace veldrix {

extern const std::u16string kMonitorTitle;  // "一括モニタ"

struct MonitorLookup {
  Hwnd monitorWnd = 0;
  Hwnd paneWnd = 0;
  bool minimized = false;  // the pane is visible, but its monitor window is minimized
  bool usable = false;     // a visible pane of a monitor that is not minimized
  ScreenRect paneRect{};   // filled only when usable
};

// FindWindowW, then first child -> next sibling -> first child is the grid
// pane. A minimized monitor is not usable: its pane lies far off the screen,
// where a copy reads nothing and a click would land on whatever is at the
// screen's edge.
MonitorLookup FindGridPane(DesktopPlatform& desk);
// Covered test at (Left + 1, Top + 1); brings the monitor forward and waits
// 100 ms when covered. True when it was covered.
bool BringMonitorToFront(DesktopPlatform& desk, const MonitorLookup& lookup);
// Sizes the image (width, then height; white) and copies the screen rectangle into it.
void CaptureRect(DesktopPlatform& desk, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Image24& image);
void ClickAt(DesktopPlatform& desk, ScreenPoint p);
void PressKey(DesktopPlatform& desk, std::uint8_t vk);
// Types `text` into `wnd`: a-z are upper-cased; only A-Z, 0-9, space and CR
// have a key of their own and are sent (press, release, 1 ms). Every other
// character sends nothing, so no peer-supplied text can reach another key.
void TypeKeys(DesktopPlatform& desk, Hwnd wnd, const std::u16string& text);

}  // namespace veldrix

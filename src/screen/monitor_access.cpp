/*
 * Locates the monitor's grid pane on the desktop, copies screen areas into an image, and injects
 * mouse and keyboard input, all through DesktopPlatform. FindGridPane comes first: its lookup
 * supplies the rectangle and handles that BringMonitorToFront needs, and a capture follows once
 * the pane is uncovered. Clicks and keys are global input that names no window, so the pointer
 * position or the foreground window decides who receives them.
 */
#include "screen/monitor_access.h"

namespace veldrix {

const std::u16string kMonitorTitle = u"一括モニタ";

namespace {

constexpr std::uint32_t kFrontWaitMs = 100;
constexpr std::uint32_t kKeyGapMs = 1;

// Releases the screen's drawing context however the copy ends.
class ScreenDc {
 public:
  explicit ScreenDc(DesktopPlatform& desk) : desk_(desk), dc_(desk.CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr)) {}
  ~ScreenDc() { desk_.DeleteDC(dc_); }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  Hdc Get() const { return dc_; }

 private:
  DesktopPlatform& desk_;
  Hdc dc_;
};

// Only these characters have a key whose code is the character itself.
bool HasOwnKey(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ' || c == u'\r';
}

}  // namespace

MonitorLookup FindGridPane(DesktopPlatform& desk) {
  MonitorLookup lookup;
  // No step is checked before the pane itself, so this relies on a 0 handle passing through
  // GetWindow as 0.
  lookup.monitorWnd = desk.FindWindowW(nullptr, kMonitorTitle);
  const Hwnd first = desk.GetWindow(lookup.monitorWnd, GW_CHILD_);
  const Hwnd second = desk.GetWindow(first, GW_HWNDNEXT_);
  lookup.paneWnd = desk.GetWindow(second, GW_CHILD_);
  // Both handles stay filled here: paneWnd tells a hidden pane (nonzero) from a missing one (0).
  if (lookup.paneWnd == 0 || !desk.IsWindowVisible(lookup.paneWnd)) return lookup;
  lookup.minimized = desk.IsIconic(lookup.monitorWnd);
  lookup.usable = !lookup.minimized;
  if (lookup.usable) desk.GetWindowRect(lookup.paneWnd, lookup.paneRect);
  return lookup;
}

bool BringMonitorToFront(DesktopPlatform& desk, const MonitorLookup& lookup) {
  // Needs a usable lookup, since paneRect is all zero otherwise. A pane at (200, 150) is probed at
  // (201, 151).
  const Hwnd shown = desk.WindowFromPoint(ScreenPoint{lookup.paneRect.Left + 1, lookup.paneRect.Top + 1});
  if (shown == lookup.paneWnd) return false;
  desk.SetForegroundWindow(lookup.monitorWnd);
  desk.Sleep(kFrontWaitMs);
  return true;
}

void CaptureRect(DesktopPlatform& desk, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Image24& image) {
  image.SetWidth(w);
  image.SetHeight(h);
  ScreenDc screen(desk);
  desk.BitBlt(image.DrawingContext(), 0, 0, w, h, screen.Get(), x, y, kCaptureRop);
}

void ClickAt(DesktopPlatform& desk, ScreenPoint p) {
  desk.SetCursorPos(p.x, p.y);
  desk.mouse_event(kMouseLeftDown, 0, 0, 0, 0);
  desk.mouse_event(kMouseLeftUp, 0, 0, 0, 0);
}

void PressKey(DesktopPlatform& desk, std::uint8_t vk) {
  desk.keybd_event(vk, 0, 0, 0);
  desk.keybd_event(vk, 0, kKeyUp, 0);
}

void TypeKeys(DesktopPlatform& desk, Hwnd wnd, const std::u16string& text) {
  if (desk.GetForegroundWindow() != wnd) desk.SetForegroundWindow(wnd);
  for (char16_t c : text) {
    // Letter keys have the capital's code: 'r' goes out as 'R', 0x52. Unfolded, HasOwnKey would
    // reject it.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    // Anything else would go out as whatever key shares its low byte (the
    // minus sign as Insert, "[" as a Windows key), so it is not sent at all.
    if (!HasOwnKey(c)) continue;
    const auto vk = static_cast<std::uint8_t>(c & 0xFF);
    desk.keybd_event(vk, 0, 0, 0);
    desk.keybd_event(vk, 0, kKeyUp, 0);
    desk.Sleep(kKeyGapMs);
  }
}

}  // namespace veldrix

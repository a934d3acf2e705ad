#include "screen/monitor_input.h"

#include <algorithm>

#include "screen/screen_copy.h"

namespace veldrix {

namespace {

constexpr std::uint32_t kKeyGapMs = 1;

// Only these characters have a key whose code is the character itself.
bool HasOwnKey(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u' ' || c == u'\r';
}

// p as mouse_event's absolute coordinates over every screen: 0 to 65535 across
// the virtual screen, rounded up so that the platform's truncation
// (dx * width / 65536) gives back p itself.
bool AbsolutePointer(DesktopPlatform& desk, ScreenPoint p, std::uint32_t& dx, std::uint32_t& dy) {
  const ScreenRect screens = VirtualScreen(desk);
  const std::int64_t left = screens.Left, top = screens.Top;
  const std::int64_t width = std::int64_t{screens.Right} - left, height = std::int64_t{screens.Bottom} - top;
  if (width <= 0 || height <= 0 || p.x < left || p.y < top || p.x >= left + width || p.y >= top + height) return false;
  dx = static_cast<std::uint32_t>(std::min<std::int64_t>(((p.x - left) * 65536 + width - 1) / width, 65535));
  dy = static_cast<std::uint32_t>(std::min<std::int64_t>(((p.y - top) * 65536 + height - 1) / height, 65535));
  return true;
}

}  // namespace

InputRefusal ClickAt(DesktopPlatform& desk, const MonitorLookup& lookup, ScreenPoint p) {
  InputRefusal refusal;
  if (desk.MonitorFromPoint(p, kNoDefaultMonitor) == 0) {
    refusal.reason = InputRefusal::Reason::OffScreen;
    return refusal;
  }
  // The pane, or another part of the monitor (a cell editor over the pane).
  const Hwnd shown = desk.WindowFromPoint(p);
  if (shown == 0 || (shown != lookup.paneWnd && desk.GetAncestor(shown, kTopLevelAncestor) != lookup.monitorWnd)) {
    refusal.reason = InputRefusal::Reason::Covered;
    refusal.window = NameWindow(desk, shown);
    return refusal;
  }
  std::uint32_t dx = 0, dy = 0;
  if (!AbsolutePointer(desk, p, dx, dy)) {
    refusal.reason = InputRefusal::Reason::OffScreen;
    return refusal;
  }
  // The move, the press and the release as one input event: the system
  // takes in no other input between them, so a press or a move of the
  // person's hand cannot come between VELDRIX's press and release (a double
  // click, a drag) nor take the click elsewhere.
  desk.mouse_event(kMouseMove | kMouseAbsolute | kMouseVirtualDesk | kMouseLeftDown | kMouseLeftUp, dx, dy, 0, 0);
  return refusal;
}

InputRefusal PressKey(DesktopPlatform& desk, const MonitorLookup& lookup, std::uint8_t vk) {
  InputRefusal refusal;
  // Keys go to the foreground window: another program's, when the person at
  // the PC works there or the monitor could not be brought forward.
  const Hwnd foreground = desk.GetForegroundWindow();
  if (foreground != lookup.monitorWnd) {
    refusal.reason = InputRefusal::Reason::ForegroundLost;
    refusal.window = NameWindow(desk, foreground);
    return refusal;
  }
  // The release follows at once: a key left down in whatever takes the
  // keyboard next would repeat there.
  desk.keybd_event(vk, 0, 0, 0);
  desk.keybd_event(vk, 0, kKeyUp, 0);
  return refusal;
}

InputRefusal TypeKeys(DesktopPlatform& desk, const MonitorLookup& lookup, const std::u16string& text) {
  for (char16_t c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    // Anything else would go out as whatever key shares its low byte (the
    // minus sign as Insert, "[" as a Windows key), so it is not sent at all.
    if (!HasOwnKey(c)) continue;
    const InputRefusal refusal = PressKey(desk, lookup, static_cast<std::uint8_t>(c & 0xFF));
    if (refusal.Refused()) return refusal;
    desk.Sleep(kKeyGapMs);
  }
  return InputRefusal{};
}

}  // namespace veldrix

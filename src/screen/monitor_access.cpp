#include "screen/monitor_access.h"

#include <algorithm>

namespace veldrix {

const std::u16string kMonitorTitle = u"一括モニタ";

namespace {

constexpr std::uint32_t kFrontWaitMs = 100;
constexpr std::uint32_t kKeyGapMs = 1;

// Releases the screen's drawing context however the copy ends.
class ScreenDc {
 public:
  explicit ScreenDc(DesktopPlatform& desk) : desk_(desk), dc_(desk.CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr)) {}
  ~ScreenDc() {
    if (dc_ != 0) desk_.DeleteDC(dc_);
  }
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
  lookup.monitorWnd = desk.FindWindowW(nullptr, kMonitorTitle);
  if (lookup.monitorWnd == 0) return lookup;
  const Hwnd first = desk.GetWindow(lookup.monitorWnd, kFirstChild);
  if (first == 0) return lookup;
  const Hwnd second = desk.GetWindow(first, kWindowBelow);
  if (second == 0) return lookup;
  const Hwnd pane = desk.GetWindow(second, kFirstChild);
  if (pane == 0) return lookup;
  // A pane of some other window would give its pixels and take the input.
  if (desk.GetAncestor(pane, kTopLevelAncestor) != lookup.monitorWnd) return lookup;
  lookup.firstChildWnd = first;
  lookup.paneParentWnd = second;
  lookup.paneWnd = pane;
  if (!desk.IsWindowVisible(lookup.paneWnd)) return lookup;
  lookup.minimized = desk.IsIconic(lookup.monitorWnd);
  lookup.usable = !lookup.minimized;
  if (lookup.usable) desk.GetWindowRect(lookup.paneWnd, lookup.paneRect);
  return lookup;
}

// Kept: a covered corner brings the monitor forward and waits, as rigs have
// always had it. From a program in the background Windows may refuse it (or
// say yes and not do it): what is then still in the way is found by the
// checks before each click and key, and at each sample point.
bool BringMonitorToFront(DesktopPlatform& desk, const MonitorLookup& lookup) {
  const Hwnd shown = desk.WindowFromPoint(ScreenPoint{lookup.paneRect.Left + 1, lookup.paneRect.Top + 1});
  if (shown == lookup.paneWnd) return false;
  RaiseMonitor(desk, lookup);
  return true;
}

void RaiseMonitor(DesktopPlatform& desk, const MonitorLookup& lookup) {
  desk.SetForegroundWindow(lookup.monitorWnd);
  desk.Sleep(kFrontWaitMs);
}

bool CaptureRect(DesktopPlatform& desk, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 Image24& image, const ScreenRect* desktop) {
  image.SetWidth(w);
  image.SetHeight(h);
  std::int64_t left = x, top = y, right = std::int64_t{x} + w, bottom = std::int64_t{y} + h;
  if (desktop) {
    left = std::max<std::int64_t>(left, desktop->Left);
    top = std::max<std::int64_t>(top, desktop->Top);
    right = std::min<std::int64_t>(right, desktop->Right);
    bottom = std::min<std::int64_t>(bottom, desktop->Bottom);
    if (right <= left || bottom <= top) return true;  // none of it is on a screen: nothing to copy
  }
  ScreenDc screen(desk);
  if (screen.Get() == 0) return false;
  return desk.BitBlt(image.DrawingContext(), static_cast<std::int32_t>(left - x), static_cast<std::int32_t>(top - y),
                     static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top), screen.Get(),
                     static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), kCaptureRop);
}

namespace {

// The rectangle that holds every screen, as the system tells it now.
ScreenRect VirtualScreen(DesktopPlatform& desk) {
  const std::int32_t left = desk.GetSystemMetrics(kVirtualScreenLeft);
  const std::int32_t top = desk.GetSystemMetrics(kVirtualScreenTop);
  return ScreenRect{left, top, left + desk.GetSystemMetrics(kVirtualScreenWidth),
                    top + desk.GetSystemMetrics(kVirtualScreenHeight)};
}

}  // namespace

const ScreenRect& ScreenMemo::Desktop(DesktopPlatform& desk) {
  if (!desktopKnown) {
    desktop = VirtualScreen(desk);
    desktopKnown = true;
  }
  return desktop;
}

WindowName NameWindow(DesktopPlatform& desk, Hwnd wnd) {
  WindowName name;
  if (wnd == 0) return name;
  const Hwnd top = desk.GetAncestor(wnd, kTopLevelAncestor);
  const Hwnd named = top != 0 ? top : wnd;
  name.title = desk.GetWindowTextW(named);
  name.className = desk.GetClassNameW(named);
  std::uint32_t processId = 0;
  desk.GetWindowThreadProcessId(named, processId);
  if (processId != 0) {
    const std::u16string path = desk.QueryFullProcessImageNameW(processId);
    const std::size_t slash = path.find_last_of(u"\\/");
    name.program = slash == std::u16string::npos ? path : path.substr(slash + 1);
  }
  return name;
}

namespace {

// No desktop has that many windows: a stack that seems to go on is cut there.
constexpr int kMaxWindows = 100000;

bool Contains(const ScreenRect& r, ScreenPoint p) { return r.Left <= p.x && p.x < r.Right && r.Top <= p.y && p.y < r.Bottom; }

bool SameRect(const ScreenRect& a, const ScreenRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

bool Meets(const ScreenRect& a, const ScreenRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

ScreenRect Intersection(const ScreenRect& a, const ScreenRect& b) {
  ScreenRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
               std::min(a.Bottom, b.Bottom)};
  if (r.Right < r.Left) r.Right = r.Left;
  if (r.Bottom < r.Top) r.Bottom = r.Top;
  return r;
}

// A window's client area in screen coordinates.
ScreenRect ClientOnScreen(DesktopPlatform& desk, Hwnd wnd) {
  ScreenRect client{};
  if (!desk.GetClientRect(wnd, client)) return ScreenRect{};
  ScreenPoint origin{0, 0};
  if (!desk.ClientToScreen(wnd, origin)) return ScreenRect{};
  return ScreenRect{origin.x + client.Left, origin.y + client.Top, origin.x + client.Right, origin.y + client.Bottom};
}

}  // namespace

PaneView PaneView::Look(DesktopPlatform& desk, const MonitorLookup& lookup, const ScreenRect& area,
                        const ScreenMemo& known) {
  PaneView view;
  view.paneWnd_ = lookup.paneWnd;
  view.area_ = area;
  view.pane_ = lookup.paneRect;
  view.screens_ = known;
  ScreenMemo& screens = view.screens_;
  if (!SameRect(screens.area, area) || (screens.whole == 0 && screens.points.empty())) {
    screens.area = area;
    screens.whole = 0;
    screens.points.clear();
    // Screens are rectangles: one that holds two opposite corners of the
    // area holds all of it.
    const Hmonitor topLeft = desk.MonitorFromPoint(ScreenPoint{area.Left, area.Top}, kNoDefaultMonitor);
    if (topLeft != 0 &&
        desk.MonitorFromPoint(ScreenPoint{area.Right - 1, area.Bottom - 1}, kNoDefaultMonitor) == topLeft) {
      screens.whole = topLeft;
    }
  }
  const ScreenRect parentClient = ClientOnScreen(desk, lookup.paneParentWnd);
  view.clip_ = Intersection(parentClient, ClientOnScreen(desk, lookup.monitorWnd));
  view.visible_ = Intersection(view.pane_, view.clip_);
  // Right after the lookup the monitor's own windows are stacked as it walked
  // them: the pane is its parent's first child, and the parent's only elder
  // sibling is the monitor's first child.
  view.NoteOver(desk, lookup.firstChildWnd, view.own_);
  view.LookAbove(desk, lookup);
  return view;
}

PaneView PaneView::LookAgain(DesktopPlatform& desk, const MonitorLookup& lookup) const {
  PaneView view;
  view.paneWnd_ = paneWnd_;
  view.area_ = area_;
  view.screens_ = screens_;
  view.clip_ = clip_;
  view.own_ = own_;
  if (!desk.GetWindowRect(lookup.paneWnd, view.pane_)) {
    view.shown_ = false;  // gone: nothing shows it
    return view;
  }
  view.visible_ = Intersection(view.pane_, view.clip_);
  view.LookAbove(desk, lookup);
  // A hidden or minimized pane, or one stacked over in a way not seen, is not
  // shown where the stack says it is: one point of it tells.
  view.Probe(desk);
  return view;
}

void PaneView::NoteOver(DesktopPlatform& desk, Hwnd wnd, std::vector<Over>& into) {
  ScreenRect rect{};
  if (desk.GetWindowRect(wnd, rect) && Meets(rect, area_) && desk.IsWindowVisible(wnd)) {
    into.push_back(Over{rect, wnd});
  }
}

void PaneView::LookAbove(DesktopPlatform& desk, const MonitorLookup& lookup) {
  // The pane's own children (an editor over a cell).
  Hwnd child = desk.GetWindow(lookup.paneWnd, kFirstChild);
  for (int n = 0; child != 0 && n < kMaxWindows; ++n, child = desk.GetWindow(child, kWindowBelow)) {
    NoteOver(desk, child, over_);
  }
  // Other programs' windows, and the monitor's own pop-ups, above the monitor window.
  Hwnd above = desk.GetWindow(lookup.monitorWnd, kWindowAbove);
  for (int n = 0; above != 0 && n < kMaxWindows; ++n, above = desk.GetWindow(above, kWindowAbove)) {
    NoteOver(desk, above, over_);
  }
}

bool PaneView::Plain(ScreenPoint p) const {
  if (!Contains(visible_, p)) return false;
  for (const std::vector<Over>* list : {&own_, &over_})
    for (const Over& over : *list)
      if (Contains(over.rect, p)) return false;
  return true;
}

void PaneView::Probe(DesktopPlatform& desk) {
  // The first point of the area that the stack says shows the pane.
  for (std::int32_t y = area_.Top; y < area_.Bottom; ++y) {
    const ScreenPoint p{area_.Left, y};
    if (!Plain(p)) continue;
    const Hwnd shown = desk.WindowFromPoint(p);
    shown_ = shown == paneWnd_;
    if (!shown_) probeShown_ = shown;
    return;
  }
}

bool PaneView::OnScreen(DesktopPlatform& desk, ScreenPoint p) {
  const bool inArea = Contains(area_, p) && SameRect(screens_.area, area_);
  if (inArea && screens_.whole != 0) return true;
  if (inArea) {
    for (const auto& [point, on] : screens_.points)
      if (point == p) return on;
  }
  const bool on = desk.MonitorFromPoint(p, kNoDefaultMonitor) != 0;
  if (inArea) screens_.points.emplace_back(p, on);
  return on;
}

PointSight PaneView::At(DesktopPlatform& desk, ScreenPoint p, Hwnd& shown) {
  shown = 0;
  // Off the screen a window can still claim the point, yet nothing of it is shown there.
  if (!OnScreen(desk, p)) return PointSight::OffScreen;
  if (!shown_) {
    shown = probeShown_;
    return PointSight::Covered;
  }
  if (Plain(p)) return PointSight::Pane;
  // A window over it, or the pane's cut edge: what is shown there decides.
  shown = desk.WindowFromPoint(p);
  return shown == paneWnd_ ? PointSight::Pane : PointSight::Covered;
}

bool PaneView::ShowsPane(DesktopPlatform& desk, ScreenPoint p) const {
  if (shown_ && Plain(p)) return true;
  return desk.WindowFromPoint(p) == paneWnd_;
}

namespace {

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
  desk.SetCursorPos(p.x, p.y);
  const std::uint32_t at = kMouseMove | kMouseAbsolute | kMouseVirtualDesk;
  desk.mouse_event(at | kMouseLeftDown, dx, dy, 0, 0);
  desk.mouse_event(at | kMouseLeftUp, dx, dy, 0, 0);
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

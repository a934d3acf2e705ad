#include "screen/monitor_lookup.h"

namespace veldrix {

const std::u16string kMonitorTitle = u"一括モニタ";

namespace {

constexpr std::uint32_t kFrontWaitMs = 100;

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

}  // namespace veldrix

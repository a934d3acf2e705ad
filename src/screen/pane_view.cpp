#include "screen/pane_view.h"

#include <algorithm>

#include "screen/screen_copy.h"

namespace veldrix {

const ScreenRect& ScreenMemo::Desktop(DesktopPlatform& desk) {
  if (!desktopKnown) {
    desktop = VirtualScreen(desk);
    desktopKnown = true;
  }
  return desktop;
}

namespace {

// No desktop has that many windows: a stack that seems to go on is cut there.
constexpr int kMaxWindows = 100000;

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
  if (screens.area != area || (screens.whole == 0 && screens.points.empty())) {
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
  view.clip_ = parentClient.Intersect(ClientOnScreen(desk, lookup.monitorWnd));
  view.visible_ = view.pane_.Intersect(view.clip_);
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
  view.visible_ = view.pane_.Intersect(view.clip_);
  view.LookAbove(desk, lookup);
  // A hidden or minimized pane, or one stacked over in a way not seen, is not
  // shown where the stack says it is: one point of it tells.
  view.Probe(desk);
  return view;
}

void PaneView::NoteOver(DesktopPlatform& desk, Hwnd wnd, std::vector<Over>& into) {
  ScreenRect rect{};
  if (desk.GetWindowRect(wnd, rect) && rect.Meets(area_) && desk.IsWindowVisible(wnd)) {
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
  if (!visible_.Contains(p)) return false;
  for (const std::vector<Over>* list : {&own_, &over_})
    for (const Over& over : *list)
      if (over.rect.Contains(p)) return false;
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
  const bool inArea = area_.Contains(p) && screens_.area == area_;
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

RowSights SampledRows(const SamplePoints& points) {
  RowSights rows;
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = points[i].sampled ? RowSight::Seen : RowSight::Unsampled;
  return rows;
}

void LookAtRows(DesktopPlatform& desk, PaneView& view, const SamplePoints& points, RowSights& rows,
                Hwnd& coverer, bool& covererFound) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (rows[i] != RowSight::Seen) continue;
    for (ScreenPoint p : {points[i].first, points[i].second}) {
      Hwnd shown = 0;
      const PointSight sight = view.At(desk, p, shown);
      if (sight == PointSight::Pane) continue;
      rows[i] = sight == PointSight::OffScreen ? RowSight::OffScreen : RowSight::Covered;
      if (sight == PointSight::Covered && !covererFound) {
        coverer = shown;
        covererFound = true;
      }
      break;
    }
  }
}

void MarkUnpainted(DesktopPlatform& desk, const MonitorLookup& lookup, const SamplePoints& points, RowSights& rows,
                   PaneSight& sight, std::uint64_t nowMs) {
  const RowSights before = rows;
  MarkUnpainted(desk, lookup, points, rows);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (before[i] == RowSight::Seen && rows[i] == RowSight::Settling) sight.Unseen(i, nowMs);
}

void MarkUnpainted(DesktopPlatform& desk, const MonitorLookup& lookup, const SamplePoints& points, RowSights& rows) {
  ScreenRect client;
  if (!desk.GetUpdateRect(lookup.paneWnd, client)) return;
  ScreenPoint topLeft{client.Left, client.Top};
  ScreenPoint bottomRight{client.Right, client.Bottom};
  const bool mapped = desk.ClientToScreen(lookup.paneWnd, topLeft) && desk.ClientToScreen(lookup.paneWnd, bottomRight);
  const ScreenRect unpainted{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != RowSight::Seen) continue;
    // Where it is cannot be told: every row is taken for unpainted.
    if (mapped && !unpainted.Contains(points[i].first) && !unpainted.Contains(points[i].second)) continue;
    rows[i] = RowSight::Settling;
  }
}

}  // namespace veldrix

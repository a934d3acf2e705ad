#pragma once
#include <string>
#include <vector>

#include "screen/monitor_input.h"
#include "screen/monitor_lookup.h"
#include "screen/pane_view.h"
#include "sim/sim_desktop.h"

namespace veldrix {

// The batch monitor laid out as the lookup expects it: a top-level window with
// a first child (a tool bar) whose next sibling (a container) holds the grid
// pane as its first child. The monitor window spans the pane with a margin.
struct SimMonitor {
  Hwnd monitor = 0, toolbar = 0, container = 0, pane = 0;
};

inline SimMonitor AddSimMonitor(SimDesktop& desk, ScreenRect pane) {
  SimMonitor m;
  const ScreenRect outer{pane.Left - 10, pane.Top - 40, pane.Right + 10, pane.Bottom + 10};
  m.monitor = desk.AddWindow(0, kMonitorTitle, outer);
  m.toolbar = desk.AddWindow(m.monitor, u"toolbar", ScreenRect{outer.Left, outer.Top, outer.Right, pane.Top - 10});
  m.container = desk.AddWindow(m.monitor, u"container", ScreenRect{outer.Left, pane.Top - 10, outer.Right, outer.Bottom});
  m.pane = desk.AddWindow(m.container, u"grid", pane);
  return m;
}

inline std::string HandleText(Hwnd w) { return std::to_string(static_cast<unsigned long long>(w)); }

// The log of a lookup that finds the pane visible.
inline std::vector<std::string> LookupLog(const SimMonitor& m) {
  const auto h = HandleText;
  return {"FindWindowW(null,\"一括モニタ\")",
          "GetWindow(" + h(m.monitor) + ",5)",
          "GetWindow(" + h(m.toolbar) + ",2)",
          "GetWindow(" + h(m.container) + ",5)",
          "GetAncestor(" + h(m.pane) + ",2)",
          "IsWindowVisible(" + h(m.pane) + ")",
          "IsIconic(" + h(m.monitor) + ")",
          "GetWindowRect(" + h(m.pane) + ")"};
}

// The log of a lookup that finds the pane hidden: it stops at the visibility test.
inline std::vector<std::string> HiddenLookupLog(const SimMonitor& m) {
  std::vector<std::string> log = LookupLog(m);
  log.resize(log.size() - 2);
  return log;
}

// The log of a lookup that finds no monitor window: nothing is asked of a null window.
inline std::vector<std::string> MissingLookupLog() { return {"FindWindowW(null,\"一括モニタ\")"}; }

// The log of a sampling cycle's first look at what stands over the pane
// (PaneView::Look) when nothing stands over it: the screens, when not known
// yet (at two corners of the area: the pane's corner and the last row's first
// sample point), the client areas that hold the pane, the toolbar (clear of
// the sample points), the pane's children, the windows above the monitor.
inline std::vector<std::string> FirstLookLog(const SimMonitor& m, bool askScreens, ScreenPoint areaTopLeft,
                                             ScreenPoint areaBottomRight) {
  const auto h = HandleText;
  const auto at = [](ScreenPoint p) { return std::to_string(p.x) + "," + std::to_string(p.y); };
  std::vector<std::string> log;
  if (askScreens) {
    log = {"MonitorFromPoint(" + at(areaTopLeft) + ")", "MonitorFromPoint(" + at(areaBottomRight) + ")"};
  }
  for (const std::string& e : {"GetClientRect(" + h(m.container) + ")", "ClientToScreen(" + h(m.container) + ")",
                               "GetClientRect(" + h(m.monitor) + ")", "ClientToScreen(" + h(m.monitor) + ")",
                               "GetWindowRect(" + h(m.toolbar) + ")", "GetWindow(" + h(m.pane) + ",5)",
                               "GetWindow(" + h(m.monitor) + ",3)"})
    log.push_back(e);
  return log;
}

// The log of a look again (PaneView::LookAgain) when nothing stands over the
// pane: its rectangle, its children, the windows above the monitor, and one
// point asked about (the area's top-left point that shows the pane).
inline std::vector<std::string> LookAgainLog(const SimMonitor& m, ScreenPoint probe) {
  const auto h = HandleText;
  return {"GetWindowRect(" + h(m.pane) + ")", "GetWindow(" + h(m.pane) + ",5)", "GetWindow(" + h(m.monitor) + ",3)",
          "WindowFromPoint(" + std::to_string(probe.x) + "," + std::to_string(probe.y) + ")"};
}

// Appends entries to an expected log.
inline std::vector<std::string>& operator+=(std::vector<std::string>& log, const std::vector<std::string>& more) {
  log.insert(log.end(), more.begin(), more.end());
  return log;
}

// The entries of one key typed by TypeKeys: press, release, 1 ms.
inline std::vector<std::string> TypedKeyLog(const std::string& hexVk) {
  return {"keybd_event(" + hexVk + ",0)", "keybd_event(" + hexVk + ",2)", "Sleep(1)"};
}

}  // namespace veldrix

#pragma once
#include <string>
#include <vector>

#include "screen/monitor_access.h"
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

// The log of a lookup that finds the pane visible.
inline std::vector<std::string> LookupLog(const SimMonitor& m) {
  const auto h = [](Hwnd w) { return std::to_string(static_cast<unsigned long long>(w)); };
  return {"FindWindowW(null,\"一括モニタ\")",
          "GetWindow(" + h(m.monitor) + ",5)",
          "GetWindow(" + h(m.toolbar) + ",2)",
          "GetWindow(" + h(m.container) + ",5)",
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

// The log of a lookup that finds no monitor window.
inline std::vector<std::string> MissingLookupLog() {
  return {"FindWindowW(null,\"一括モニタ\")", "GetWindow(0,5)", "GetWindow(0,2)", "GetWindow(0,5)"};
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

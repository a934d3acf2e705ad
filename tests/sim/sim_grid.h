#pragma once
#include <optional>
#include <string>

#include "device/capture_geometry.h"
#include "screen/desktop_platform.h"
#include "sim/sim_desktop.h"

namespace veldrix {

// The batch monitor's grid as it answers input, on a simulated desktop: a
// left press on a device row selects the row and Space then turns what the
// row shows over (its sample pixels, as PaintRows paints them for `geometry`
// and the pane's rectangle); a press on the head cell, Return, the keys and
// Return make the typed text its head. It draws nothing else: a new head
// shows the rows as they were painted, unless the test paints them anew.
class SimGrid {
 public:
  SimGrid(SimDesktop& desk, Hwnd monitor, ScreenRect pane, const CaptureGeometry& geometry);
  ~SimGrid();
  SimGrid(const SimGrid&) = delete;
  SimGrid& operator=(const SimGrid&) = delete;

  // What row `index` (0..31) of the device window shows, and setting it as
  // the program behind the monitor does (no input).
  bool IsOn(int index) const;
  void Set(int index, bool on);
  // The head the head cell took last ("R000" until one is typed).
  const std::u16string& Head() const { return head_; }
  // Space presses that turned a row over.
  int Inversions() const { return inversions_; }
  // A monitor that is busy, or whose rows are not its to change: it gets the
  // input and does nothing with it.
  bool takesInput = true;

 private:
  void OnInput(const SimInput& input);

  SimDesktop& desk_;
  Hwnd monitor_;
  ScreenRect pane_;
  CaptureGeometry geometry_;
  std::u16string head_ = u"R000";
  std::optional<int> selectedRow_;
  bool headCellSelected_ = false;
  std::optional<std::u16string> typing_;  // the head cell open for typing: what was typed so far
  int inversions_ = 0;
};

}  // namespace veldrix

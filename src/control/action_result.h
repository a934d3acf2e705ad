#pragma once
#include "control/monitor_state.h"
#include "screen/monitor_input.h"

namespace veldrix {

// How far a monitor action got.
enum class ActionEnd {
  Done,         // every click and key went to the monitor
  NoMonitor,    // no usable grid pane (`monitor` says why): nothing sent
  OutsidePane,  // the target's row lies outside the grid pane: nothing sent
  Refused,      // a click or a key could not go to the monitor (`refusal`): nothing sent from there on
};

struct ActionResult {
  ActionEnd end = ActionEnd::NoMonitor;
  MonitorState monitor = MonitorState::NotFound;  // NoMonitor: NotFound, Hidden or Minimized
  InputRefusal refusal;                           // Refused: what was in the way
  Hwnd monitorWnd = 0;                            // the monitor window it found, 0 for none
  bool Done() const { return end == ActionEnd::Done; }
};

}  // namespace veldrix

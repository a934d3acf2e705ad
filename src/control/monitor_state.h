#pragma once
#include "screen/monitor_lookup.h"

namespace veldrix {

// What a sampling cycle found.
enum class MonitorState {
  Read,           // the capture was decoded, every row of the device window seen
  Covered,        // some rows could not be seen (another window, off the screen): they kept their states
  Settling,       // some rows came back into view lately and are not read yet: they kept their states
  NotFound,       // no monitor window, or its window chain is not what it should be
  Hidden,         // the grid pane is not visible
  Minimized,      // the monitor window is minimized: there is nothing to copy
  CaptureFailed,  // the capture could not be made (see `error`)
};

// Why a lookup found no pane to work on.
inline MonitorState StateOfUnusable(const MonitorLookup& lookup) {
  return lookup.minimized ? MonitorState::Minimized : lookup.paneWnd == 0 ? MonitorState::NotFound : MonitorState::Hidden;
}

}  // namespace veldrix

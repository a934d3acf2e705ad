#pragma once
#include <string>

#include "control/action_guards.h"
#include "control/action_result.h"
#include "device/capture_geometry.h"

namespace veldrix {

// Types `headDevice` into the monitor's head cell (click, Return, the keys,
// Return) and waits for the monitor to show the new device window, with the
// sampling timer suspended. Without a usable pane nothing is sent; when a
// click or a key is refused, nothing more is sent. What the monitor then
// shows is for the caller to look at: the states of the old device window
// say nothing of the new one.
ActionResult EnterHeadDevice(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice);

}  // namespace veldrix

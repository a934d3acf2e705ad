#pragma once
#include <string>

#include "control/action_guards.h"
#include "control/action_result.h"
#include "device/capture_geometry.h"

namespace veldrix {

// Clicks the target device's row of the grid pane and presses Space, with the
// sampling timer suspended.
ActionResult InvertDevice(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice,
                          const std::u16string& targetDevice);

}  // namespace veldrix

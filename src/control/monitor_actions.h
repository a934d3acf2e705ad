#pragma once
#include "app/form_view.h"
#include "device/state_table.h"
#include "screen/desktop_platform.h"
#include "screen/geometry.h"
#include "screen/image.h"

namespace veldrix {

// Everything a sampling cycle or a monitor action works with.
struct MonitorContext {
  DesktopPlatform& desk;
  ImageFacility& images;
  FormView& view;  // Edit5, Edit7, Edit11, Edit12, Image1, Timer1
  const CaptureGeometry& geometry;
  DeviceStateTable& table;
};

// One sampling cycle (Button4Click): lookup, covered test, capture into Image1,
// decoding, markers and change display.
void SamplingCycle(MonitorContext& ctx);
// Head device entry (Button3Click): types Edit5 into the monitor's head cell.
void HeadDeviceEntry(MonitorContext& ctx);
// Device inversion (Button5Click): clicks the target's row and presses Space,
// but only when the click point lies inside the grid pane's rectangle.
void DeviceInversion(MonitorContext& ctx);

}  // namespace veldrix

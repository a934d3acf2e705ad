#include "control/monitor_actions.h"
#include "device/device_address.h"
#include "screen/monitor_access.h"

namespace veldrix {

namespace {

constexpr std::uint32_t kAfterClickMs = 100;
constexpr std::uint32_t kAfterKeyMs = 100;
constexpr std::uint32_t kSettleMs = 500;

bool Inside(const ScreenRect& r, ScreenPoint p) { return r.Left <= p.x && p.x < r.Right && r.Top <= p.y && p.y < r.Bottom; }

}  // namespace

InversionResult InvertDevice(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice,
                             const std::u16string& targetDevice) {
  TimerSuspension suspended(tools.timer);
  DesktopPlatform& desk = tools.desk;
  PointerKeeper pointer(desk);
  const std::int32_t index = IndexOfDevice(headDevice, targetDevice);

  const MonitorLookup lookup = FindGridPane(desk);
  if (!lookup.usable) return InversionResult::NotFound;
  BringMonitorToFront(desk, lookup);
  const ScreenPoint point = InversionPoint(geometry, lookup.paneRect.Left, lookup.paneRect.Top, index);
  // A target outside the device window can put the point beside the grid
  // pane, on another window or another program; a click and a Space there
  // would act on whatever lies under it. Then nothing is sent, and since the
  // pointer never moved and the monitor has nothing to settle, the pointer
  // restore and the settling wait are left out as well.
  if (!Inside(lookup.paneRect, point)) return InversionResult::OutsidePane;
  pointer.Moved();
  ClickAt(desk, point);
  desk.Sleep(kAfterClickMs);
  PressKey(desk, kVkSpace);
  desk.Sleep(kAfterKeyMs);
  pointer.Restore();
  desk.Sleep(kSettleMs);
  return InversionResult::Inverted;
}

}  // namespace veldrix

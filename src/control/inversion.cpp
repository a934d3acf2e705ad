#include "control/inversion.h"

#include "device/device_address.h"
#include "screen/geometry.h"
#include "screen/monitor_input.h"

namespace veldrix {

namespace {

constexpr std::uint32_t kAfterClickMs = 100;
constexpr std::uint32_t kAfterKeyMs = 100;
constexpr std::uint32_t kSettleMs = 500;

}  // namespace

ActionResult InvertDevice(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice,
                          const std::u16string& targetDevice) {
  ActionResult result;
  TimerSuspension suspended(tools.timer);
  DesktopPlatform& desk = tools.desk;
  const std::int32_t index = IndexOfDevice(headDevice, targetDevice);

  const MonitorLookup lookup = FindGridPane(desk);
  if (!lookup.usable) {
    result.monitor = StateOfUnusable(lookup);
    return result;
  }
  result.monitorWnd = lookup.monitorWnd;
  BringMonitorToFront(desk, lookup);
  const ScreenPoint point = InversionPoint(geometry, lookup.paneRect.Left, lookup.paneRect.Top, index);
  // A target outside the device window can put the point beside the grid
  // pane, on another window or another program; a click and a Space there
  // would act on whatever lies under it. One just before the head puts it on
  // the pane's header band, where a click inverts nothing. Then nothing is
  // sent, and since the pointer never moved and the monitor has nothing to
  // settle, the pointer restore and the settling wait are left out as well.
  if (index < 0 || !lookup.paneRect.Contains(point)) {
    result.end = ActionEnd::OutsidePane;
    return result;
  }
  // A refusal ends the inversion where it is; the timer runs again on the
  // way out. The pointer is the person's again as soon as the click is sent.
  result.end = ActionEnd::Refused;
  result.refusal = ClickAndGiveBack(desk, lookup, point);
  if (result.refusal.Refused()) return result;
  desk.Sleep(kAfterClickMs);
  result.refusal = PressKey(desk, lookup, kVkSpace);
  if (result.refusal.Refused()) return result;
  desk.Sleep(kAfterKeyMs);
  desk.Sleep(kSettleMs);
  result.end = ActionEnd::Done;
  return result;
}

}  // namespace veldrix

#include "control/monitor_actions.h"
#include "device/device_address.h"
#include "screen/monitor_access.h"

namespace veldrix {

namespace {

bool Inside(const ScreenRect& r, ScreenPoint p) { return r.Left <= p.x && p.x < r.Right && r.Top <= p.y && p.y < r.Bottom; }

}  // namespace

void DeviceInversion(MonitorContext& ctx) {
  const bool wasRunning = ctx.view.TimerEnabled();
  if (wasRunning) ctx.view.SetTimerEnabled(false);
  ScreenPoint saved;
  ctx.desk.GetCursorPos(saved);
  const std::u16string head = ctx.view.Text(Control::Edit5);
  const std::u16string target = ctx.view.Text(Control::Edit11);
  const std::int32_t index = IndexOfDevice(head, target);

  const MonitorLookup lookup = FindGridPane(ctx.desk);
  if (lookup.usable) {
    BringMonitorToFront(ctx.desk, lookup);
    const ScreenPoint point = InversionPoint(ctx.geometry, lookup.paneRect.Left, lookup.paneRect.Top, index);
    // A target outside the device window can put the point beside the grid
    // pane, on another window or another program; a click and a Space there
    // would act on whatever lies under it. Then nothing is sent, and since the
    // pointer never moved and the monitor has nothing to settle, the pointer
    // restore and the 500 ms settling wait are left out as well: such a
    // request ends at once.
    if (Inside(lookup.paneRect, point)) {
      ClickAt(ctx.desk, point);
      ctx.desk.Sleep(100);
      PressKey(ctx.desk, kVkSpace);
      ctx.desk.Sleep(100);
      ctx.desk.SetCursorPos(saved.x, saved.y);
      ctx.desk.Sleep(500);
    }
  }

  // Not reached when an error passes: the timer then stays suspended.
  if (wasRunning) ctx.view.SetTimerEnabled(true);
}

}  // namespace veldrix

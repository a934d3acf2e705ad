#include "control/monitor_actions.h"
#include "screen/monitor_access.h"

namespace veldrix {

void HeadDeviceEntry(MonitorContext& ctx) {
  const bool wasRunning = ctx.view.TimerEnabled();
  if (wasRunning) ctx.view.SetTimerEnabled(false);
  ScreenPoint saved;
  ctx.desk.GetCursorPos(saved);

  const MonitorLookup lookup = FindGridPane(ctx.desk);
  if (lookup.usable) {
    const std::int32_t left = lookup.paneRect.Left;
    const std::int32_t top = lookup.paneRect.Top;
    BringMonitorToFront(ctx.desk, lookup);
    ClickAt(ctx.desk, HeadCellPoint(ctx.geometry, left, top));
    ctx.desk.Sleep(200);
    PressKey(ctx.desk, kVkReturn);
    const std::u16string head = ctx.view.Text(Control::Edit5);
    // The typed CR is the Return that makes the monitor take the new head.
    TypeKeys(ctx.desk, lookup.paneWnd, head + u"\r");
    ctx.view.SetText(Control::Edit11, head);
    ctx.view.SetText(Control::Edit7, u"");
    ctx.view.SetText(Control::Edit12, u"");
    ctx.table.Clear();
    ctx.desk.SetCursorPos(saved.x, saved.y);
    ctx.desk.Sleep(500);

    // Preview of the new device window; decoded by the next sampling cycle.
    std::unique_ptr<Image24> preview = ctx.images.CreateImage();
    const CaptureRectangle rect = CaptureRectOf(ctx.geometry, left, top);
    CaptureRect(ctx.desk, rect.x, rect.y, rect.width, rect.height, *preview);
    ctx.view.Picture().Assign(*preview);
    ctx.view.PictureChanged();
  }

  // Not reached when an error passes: the timer then stays suspended.
  if (wasRunning) ctx.view.SetTimerEnabled(true);
}

}  // namespace veldrix

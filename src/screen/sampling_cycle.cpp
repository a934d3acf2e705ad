#include "control/monitor_actions.h"
#include "screen/decode.h"
#include "screen/monitor_access.h"

namespace veldrix {

void SamplingCycle(MonitorContext& ctx) {
  // The pitch of the row lines is fixed for the whole cycle.
  const double rowLinePitch = RowLinePitch(ctx.geometry);
  const MonitorLookup lookup = FindGridPane(ctx.desk);
  if (!lookup.usable) return;
  const std::int32_t left = lookup.paneRect.Left;
  const std::int32_t top = lookup.paneRect.Top;

  {
    // Released on every path; a failure here skips the decoding.
    std::unique_ptr<Image24> capture = ctx.images.CreateImage();
    BringMonitorToFront(ctx.desk, lookup);
    const CaptureRectangle rect = CaptureRectOf(ctx.geometry, left, top);
    CaptureRect(ctx.desk, rect.x, rect.y, rect.width, rect.height, *capture);
    ctx.view.Picture().Assign(*capture);
    ctx.view.PictureChanged();
  }

  const ChangeDisplay display =
      DecodeAndCompare(ctx.view.Picture(), ctx.geometry, rowLinePitch, ctx.table, ctx.view.Text(Control::Edit5));
  ctx.view.PictureChanged();  // the markers
  if (display.changed) {
    ctx.view.SetText(Control::Edit7, display.device);
    ctx.view.SetText(Control::Edit12, display.state);
  }
}

}  // namespace veldrix

#include "control/head_entry.h"

#include "screen/geometry.h"
#include "screen/monitor_input.h"

namespace veldrix {

namespace {

constexpr std::uint32_t kAfterClickMs = 200;
constexpr std::uint32_t kSettleMs = 500;  // the monitor redraws its new device window

}  // namespace

ActionResult EnterHeadDevice(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice) {
  ActionResult result;
  TimerSuspension suspended(tools.timer);
  DesktopPlatform& desk = tools.desk;

  const MonitorLookup lookup = FindGridPane(desk);
  if (!lookup.usable) {
    result.monitor = StateOfUnusable(lookup);
    return result;
  }
  result.monitorWnd = lookup.monitorWnd;

  const std::int32_t left = lookup.paneRect.Left;
  const std::int32_t top = lookup.paneRect.Top;
  BringMonitorToFront(desk, lookup);
  // A refusal ends the entry where it is; the timer runs again on the way
  // out. The pointer is the person's again as soon as the click is sent, so
  // the waits and the keys leave it where they have it.
  result.end = ActionEnd::Refused;
  result.refusal = ClickAndGiveBack(desk, lookup, HeadCellPoint(geometry, left, top));
  if (result.refusal.Refused()) return result;
  desk.Sleep(kAfterClickMs);
  result.refusal = PressKey(desk, lookup, kVkReturn);
  if (result.refusal.Refused()) return result;
  // The typed CR is the Return that makes the monitor take the new head.
  result.refusal = TypeKeys(desk, lookup, headDevice + u"\r");
  if (result.refusal.Refused()) return result;
  result.end = ActionEnd::Done;
  desk.Sleep(kSettleMs);
  return result;
}

}  // namespace veldrix

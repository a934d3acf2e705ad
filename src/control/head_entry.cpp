#include <exception>
#include <memory>

#include "control/monitor_actions.h"
#include "screen/monitor_access.h"

namespace veldrix {

namespace {

constexpr std::uint32_t kAfterClickMs = 200;
constexpr std::uint32_t kSettleMs = 500;  // the monitor redraws its new device window

}  // namespace

HeadEntryResult EnterHeadDevice(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice,
                                DeviceStateTable& table, Image24& picture) {
  HeadEntryResult result;
  TimerSuspension suspended(tools.timer);
  DesktopPlatform& desk = tools.desk;
  PointerKeeper pointer(desk);

  const MonitorLookup lookup = FindGridPane(desk);
  if (!lookup.usable) return result;

  const std::int32_t left = lookup.paneRect.Left;
  const std::int32_t top = lookup.paneRect.Top;
  BringMonitorToFront(desk, lookup);
  pointer.Moved();
  ClickAt(desk, HeadCellPoint(geometry, left, top));
  desk.Sleep(kAfterClickMs);
  PressKey(desk, kVkReturn);
  // The typed CR is the Return that makes the monitor take the new head.
  TypeKeys(desk, lookup.paneWnd, headDevice + u"\r");
  result.entered = true;
  table.Clear();
  pointer.Restore();
  desk.Sleep(kSettleMs);

  // Preview of the new device window; the next sampling cycle decodes it.
  try {
    std::unique_ptr<Image24> preview = tools.images.CreateImage();
    const CaptureRectangle rect = CaptureRectOf(geometry, left, top);
    CaptureRect(desk, rect.x, rect.y, rect.width, rect.height, *preview);
    result.pictureChanged = true;
    picture.Assign(*preview);
  } catch (const std::exception& e) {
    result.error = e.what();
  }
  return result;
}

}  // namespace veldrix

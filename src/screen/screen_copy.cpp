#include "screen/screen_copy.h"

#include <algorithm>

namespace veldrix {

namespace {

// Releases the screen's drawing context however the copy ends.
class ScreenDc {
 public:
  explicit ScreenDc(DesktopPlatform& desk) : desk_(desk), dc_(desk.CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr)) {}
  ~ScreenDc() {
    if (dc_ != 0) desk_.DeleteDC(dc_);
  }
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  Hdc Get() const { return dc_; }

 private:
  DesktopPlatform& desk_;
  Hdc dc_;
};

}  // namespace

ScreenRect VirtualScreen(DesktopPlatform& desk) {
  const std::int32_t left = desk.GetSystemMetrics(kVirtualScreenLeft);
  const std::int32_t top = desk.GetSystemMetrics(kVirtualScreenTop);
  return ScreenRect{left, top, left + desk.GetSystemMetrics(kVirtualScreenWidth),
                    top + desk.GetSystemMetrics(kVirtualScreenHeight)};
}


bool CaptureRect(DesktopPlatform& desk, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 Image24& image, const ScreenRect* desktop) {
  image.SetWidth(w);
  image.SetHeight(h);
  std::int64_t left = x, top = y, right = std::int64_t{x} + w, bottom = std::int64_t{y} + h;
  if (desktop) {
    left = std::max<std::int64_t>(left, desktop->Left);
    top = std::max<std::int64_t>(top, desktop->Top);
    right = std::min<std::int64_t>(right, desktop->Right);
    bottom = std::min<std::int64_t>(bottom, desktop->Bottom);
    if (right <= left || bottom <= top) return true;  // none of it is on a screen: nothing to copy
  }
  ScreenDc screen(desk);
  if (screen.Get() == 0) return false;
  return desk.BitBlt(image.DrawingContext(), static_cast<std::int32_t>(left - x), static_cast<std::int32_t>(top - y),
                     static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top), screen.Get(),
                     static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), kCaptureRop);
}

}  // namespace veldrix

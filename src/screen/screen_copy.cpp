/*
 * Copies a rectangle of the screen into an image and works out the rectangle that spans the
 * monitors. Both capture functions size the image to the full request, cut the request to the
 * desktop when one is given, and blit what is left; they differ in who owns the screen's drawing
 * context.
 */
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
  // A copy would delete the same context a second time.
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
  // The system reports a size, not far edges: left -1920 with width 3840 gives Right 1920, one
  // past the last column.
  return ScreenRect{left, top, left + desk.GetSystemMetrics(kVirtualScreenWidth),
                    top + desk.GetSystemMetrics(kVirtualScreenHeight)};
}


namespace {

// The part of a rectangle that lies inside `desktop` (all of it without one);
// false when `desktop` holds none of it.
bool OnDesktop(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, const ScreenRect* desktop,
               std::int64_t& left, std::int64_t& top, std::int64_t& right, std::int64_t& bottom) {
  left = x;
  top = y;
  // Summed in 64 bits, so x + w near the 32-bit limit cannot overflow.
  right = std::int64_t{x} + w;
  bottom = std::int64_t{y} + h;
  if (!desktop) return true;
  left = std::max<std::int64_t>(left, desktop->Left);
  top = std::max<std::int64_t>(top, desktop->Top);
  right = std::min<std::int64_t>(right, desktop->Right);
  bottom = std::min<std::int64_t>(bottom, desktop->Bottom);
  return right > left && bottom > top;
}

bool Blit(DesktopPlatform& desk, Hdc screen, std::int32_t x, std::int32_t y, std::int64_t left, std::int64_t top,
          std::int64_t right, std::int64_t bottom, Image24& image) {
  // The target offset keeps each pixel at its screen position less (x, y). With x = -10, w = 100
  // and a desktop starting at 0, 90 columns go to image column 10 onward; columns 0 to 9 are not
  // written.
  return desk.BitBlt(image.DrawingContext(), static_cast<std::int32_t>(left - x), static_cast<std::int32_t>(top - y),
                     static_cast<std::int32_t>(right - left), static_cast<std::int32_t>(bottom - top), screen,
                     static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), kCaptureRop);
}

}  // namespace

bool CaptureRect(DesktopPlatform& desk, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 Image24& image, const ScreenRect* desktop) {
  image.SetWidth(w);
  image.SetHeight(h);
  std::int64_t left, top, right, bottom;
  // True here means no failure, not that pixels were copied; the image already has its requested
  // size.
  if (!OnDesktop(x, y, w, h, desktop, left, top, right, bottom)) return true;  // none of it is on a screen
  ScreenDc screen(desk);
  if (screen.Get() == 0) return false;
  return Blit(desk, screen.Get(), x, y, left, top, right, bottom, image);
}

// The caller keeps ownership of `screen`, which is not deleted here and so can serve several
// copies.
bool CaptureRectFrom(DesktopPlatform& desk, Hdc screen, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h, Image24& image, const ScreenRect* desktop) {
  image.SetWidth(w);
  image.SetHeight(h);
  std::int64_t left, top, right, bottom;
  if (!OnDesktop(x, y, w, h, desktop, left, top, right, bottom)) return true;  // none of it is on a screen
  return Blit(desk, screen, x, y, left, top, right, bottom, image);
}

}  // namespace veldrix

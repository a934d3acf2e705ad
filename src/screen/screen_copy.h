#pragma once
#include <cstdint>

#include "screen/desktop_platform.h"
#include "screen/image.h"

namespace veldrix {

// The rectangle that holds every screen, as the system tells it now.
ScreenRect VirtualScreen(DesktopPlatform& desk);
// Sizes the image (width, then height; white) and copies the screen rectangle
// into it. False when the screen could not be copied (no screen context, or
// BitBlt failed: a locked workstation, a secure desktop); the image then holds
// no copy. With `desktop` (the rectangle that holds every screen), only the
// part of the rectangle inside it is copied, to its place in the image, and
// the rest stays white: some platforms copy nothing at all of a rectangle that
// reaches beyond the screens.
bool CaptureRect(DesktopPlatform& desk, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                 Image24& image, const ScreenRect* desktop = nullptr);
// As CaptureRect, from a screen drawing context the caller keeps.
bool CaptureRectFrom(DesktopPlatform& desk, Hdc screen, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h, Image24& image, const ScreenRect* desktop = nullptr);

}  // namespace veldrix

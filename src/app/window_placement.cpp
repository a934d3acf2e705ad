#include "app/window_placement.h"

#include <algorithm>
#include <limits>

namespace veldrix {

namespace {

// How much of the title bar must show for the user to grab it with the mouse.
constexpr std::int64_t kGripWidth = 40;

std::int64_t Overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// Zero when the ranges overlap or touch.
std::int64_t Gap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>({0, b0 - a1, a0 - b1});
}

// In an area 0 to 1920, a window 800 wide at 1900 moves to 1120; one 2000 wide gives -80, raised
// to 0.
std::int32_t Fit(std::int64_t at, std::int64_t length, std::int64_t lo, std::int64_t hi) {
  // A window larger than the area keeps its top-left corner inside it.
  return static_cast<std::int32_t>(std::max(lo, std::min(at, hi - length)));
}

// The calibration view at most `wanted` in size, without regard to scroll bars.
ScreenArea PlaceBesideOwner(WindowSize wanted, ScreenArea owner, ScreenArea work, std::int32_t margin,
                            std::int32_t minHeight) {
  const std::int32_t left = work.left + margin, top = work.top + margin;
  const std::int32_t right = std::max(work.right - margin, left + 1), bottom = std::max(work.bottom - margin, top + 1);
  const std::int32_t width = std::min(wanted.width, right - left);
  const std::int32_t height = std::min(wanted.height, bottom - top);
  auto at = [](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    return ScreenArea{x, y, x + w, y + h};
  };
  // Level with the main window, moved up as far as needed to fit.
  const std::int32_t levelTop = std::clamp(owner.top, top, bottom - height);
  if (owner.right + margin + width <= right) return at(owner.right + margin, levelTop, width, height);
  const std::int32_t besideLeft = std::clamp(owner.left, left, right - width);
  const std::int32_t belowTop = owner.bottom + margin;
  if (bottom - belowTop >= std::min(minHeight, height)) {
    return at(besideLeft, belowTop, width, std::min(height, bottom - belowTop));
  }
  return at(besideLeft, levelTop, width, height);
}

}  // namespace

WindowPoint PlaceOnScreen(WindowPoint stored, WindowSize size, std::int32_t titleBarHeight,
                          const std::vector<ScreenArea>& workAreas) {
  if (workAreas.empty()) return stored;
  const std::int64_t left = stored.x;
  const std::int64_t top = stored.y;
  const std::int64_t right = left + std::max(size.width, 1);
  const std::int64_t bottom = top + std::max(size.height, 1);
  const std::int64_t titleBottom = top + std::max(titleBarHeight, 1);
  // A window narrower than 40 pixels must show its whole width.
  const std::int64_t gripWidth = std::min(kGripWidth, right - left);
  // Half the title bar, rounded up: 23 pixels need 12.
  const std::int64_t gripHeight = (titleBottom - top + 1) / 2;

  for (const ScreenArea& a : workAreas) {
    if (Overlap(left, right, a.left, a.right) >= gripWidth && Overlap(top, titleBottom, a.top, a.bottom) >= gripHeight) {
      return stored;
    }
  }

  const ScreenArea* nearest = &workAreas.front();
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (const ScreenArea& a : workAreas) {
    const std::int64_t dx = Gap(left, right, a.left, a.right);
    const std::int64_t dy = Gap(top, bottom, a.top, a.bottom);
    const std::int64_t distance = dx * dx + dy * dy;
    // Strictly less, so on a tie the earlier area wins, and the primary monitor's comes first.
    if (distance < best) {
      best = distance;
      nearest = &a;
    }
  }
  return WindowPoint{Fit(left, right - left, nearest->left, nearest->right),
                     Fit(top, bottom - top, nearest->top, nearest->bottom)};
}

ScreenArea PlaceCalibrationWindow(WindowSize content, ScreenArea owner, ScreenArea work, std::int32_t margin,
                                  std::int32_t minHeight, WindowSize scrollBars) {
  const ScreenArea place = PlaceBesideOwner(content, owner, work, margin, minHeight);
  WindowSize withBars = content;
  if (place.bottom - place.top < content.height) withBars.width += scrollBars.width;
  if (place.right - place.left < content.width) withBars.height += scrollBars.height;
  return PlaceBesideOwner(withBars, owner, work, margin, minHeight);
}

}  // namespace veldrix

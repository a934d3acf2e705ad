#pragma once
#include <cstdint>
#include <vector>

namespace veldrix {

struct WindowPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct WindowSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A rectangle of the desktop in screen pixels: [left, right) x [top, bottom).
struct ScreenArea {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
};

// Where the main window opens. A stored position is used as it is while the
// window's title bar can be reached on some monitor's work area (enough of it
// to grab); otherwise (the monitor it was on is gone) the window goes onto
// the nearest monitor, fully visible. `workAreas` lists the primary monitor's
// first; an empty list keeps the stored position.
WindowPoint PlaceOnScreen(WindowPoint stored, WindowSize size, std::int32_t titleBarHeight,
                          const std::vector<ScreenArea>& workAreas);

// Where the calibration view opens, as an outer rectangle showing `content`
// (its outer size without scroll bars) where the room allows: right of the
// main window (`owner`) when it fits there whole; otherwise below it, as high
// as the work area allows (at least `minHeight`); otherwise over the main
// window's own place. Never to its left, where the monitor that VELDRIX reads
// usually is: a view over the monitor would capture itself. Always inside
// `work`, `margin` from its edges where the size allows. A side cut short
// gets a scroll bar (`scrollBars`: a vertical bar's width, a horizontal bar's
// height), which takes room from the other side; that side grows by it, so
// that it needs no bar of its own.
ScreenArea PlaceCalibrationWindow(WindowSize content, ScreenArea owner, ScreenArea work, std::int32_t margin,
                                  std::int32_t minHeight, WindowSize scrollBars);

}  // namespace veldrix

#pragma once
#include <cstdint>

namespace veldrix {

// The seven values that say where the device rows of the grid pane lie, in
// pixels at 100 % display scaling; `scale` multiplies every one of them.
// Plain values: the settings file stores them, screen/geometry.h turns them
// into screen positions.
struct CaptureGeometry {
  double scale = 1.0;
  std::int32_t captureWidth = 475;
  std::int32_t captureHeight = 1188;  // 33 row bands: the header, then device index i in band i + 1
  std::int32_t captureLeft = 270;     // from the grid pane's left edge
  std::int32_t secondSampleX = 220;   // the pixel that must be white (or the coloured one)
  std::int32_t firstSampleX = 454;    // the pixel that must be black (or white)
  std::int32_t rowOffset = 10;        // from the top of a row band to its sample points

  bool operator==(const CaptureGeometry& o) const {
    return scale == o.scale && captureWidth == o.captureWidth && captureHeight == o.captureHeight &&
           captureLeft == o.captureLeft && secondSampleX == o.secondSampleX && firstSampleX == o.firstSampleX &&
           rowOffset == o.rowOffset;
  }
  bool operator!=(const CaptureGeometry& o) const { return !(*this == o); }
};

}  // namespace veldrix

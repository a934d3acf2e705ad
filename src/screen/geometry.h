#pragma once
#include <cstdint>
#include <string>

#include "screen/desktop_platform.h"

namespace veldrix {

// The seven values that say where the device rows of the grid pane lie, in
// pixels at 100 % display scaling; `scale` multiplies every one of them.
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

struct CaptureRectangle {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// v truncated toward zero to 32 bits (saturating outside the range; NaN gives 0).
std::int32_t TruncToInt32(long double v);

// Every position is computed with 80-bit intermediates and truncated toward
// zero; pane Left/Top are added afterwards as integers.
CaptureRectangle CaptureRectOf(const CaptureGeometry& g, std::int32_t paneLeft, std::int32_t paneTop);
// The row pitch for row lines: captH / 33 rounded once to a double.
double RowLinePitch(const CaptureGeometry& g);
// Row line of row k (1..32) in capture coordinates, with a pitch from RowLinePitch.
std::int32_t RowLine(const CaptureGeometry& g, double rowLinePitch, int k);
std::int32_t FirstSampleColumn(const CaptureGeometry& g);   // T(firstSampleX * scale)
std::int32_t SecondSampleColumn(const CaptureGeometry& g);  // T(secondSampleX * scale)
ScreenPoint HeadCellPoint(const CaptureGeometry& g, std::int32_t paneLeft, std::int32_t paneTop);
ScreenPoint InversionPoint(const CaptureGeometry& g, std::int32_t paneLeft, std::int32_t paneTop, std::int32_t index);

}  // namespace veldrix

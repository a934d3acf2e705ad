#pragma once
#include <cstdint>
#include <string>

#include "device/capture_geometry.h"
#include "screen/desktop_platform.h"

namespace veldrix {

// The screen rectangle a capture copies, in screen pixels.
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

#pragma once
#include <cstdint>
#include <string>

#include "screen/desktop_platform.h"

namespace veldrix {

// The seven values that say where the device rows of the grid pane lie.
struct CaptureGeometry {
  double shtScale = 1.0;
  std::int32_t captW = 475;
  std::int32_t captH = 1188;
  std::int32_t captL = 270;
  std::int32_t pickXOff0 = 220;
  std::int32_t pickXOff = 454;
  std::int32_t pickYOff = 10;

  void Restore() { *this = CaptureGeometry{}; }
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
std::int32_t FirstSampleColumn(const CaptureGeometry& g);   // T(pickXOff * s)
std::int32_t SecondSampleColumn(const CaptureGeometry& g);  // T(pickXOff0 * s)
ScreenPoint HeadCellPoint(const CaptureGeometry& g, std::int32_t paneLeft, std::int32_t paneTop);
ScreenPoint InversionPoint(const CaptureGeometry& g, std::int32_t paneLeft, std::int32_t paneTop, std::int32_t index);

}  // namespace veldrix

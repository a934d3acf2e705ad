#include "screen/geometry.h"

#include <cmath>
#include <limits>

namespace veldrix {

// Kept: positions come out exactly as the monitor's users have calibrated
// them for years, to the pixel, so the arithmetic is fixed: 32-bit integer
// sums first, then each real operation in the x87 extended format (64-bit
// significand), one rounding per operation, in formula order, and truncation
// toward zero at the end. Every intermediate is held in a named long double so
// that nothing is fused or reassociated; on x86-64 long double operations run on
// the x87 unit, which has no fused multiply-add.

namespace {

// Kept: 32-bit integer sums wrap (unchecked integer arithmetic).
std::int32_t AddInt32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

long double Ext(std::int32_t v) { return static_cast<long double>(v); }
long double Ext(double v) { return static_cast<long double>(v); }

// captureHeight / 33 left in the extended format.
long double ExtendedPitch(const CaptureGeometry& g) {
  const long double h = Ext(g.captureHeight);
  const long double pitch = h / 33.0L;
  return pitch;
}

// T(v * s)
std::int32_t Scaled(std::int32_t v, double s) {
  const long double product = Ext(v) * Ext(s);
  return TruncToInt32(product);
}

// T((pitch * n + rowOffset) * scale) with an extended pitch.
std::int32_t ScaledRowOffset(long double pitch, std::int32_t n, const CaptureGeometry& g) {
  const long double rowTop = pitch * Ext(n);
  const long double shifted = rowTop + Ext(g.rowOffset);
  const long double scaled = shifted * Ext(g.scale);
  return TruncToInt32(scaled);
}

}  // namespace

std::int32_t TruncToInt32(long double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0L) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483649.0L) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);  // the conversion truncates toward zero
}

CaptureRectangle CaptureRectOf(const CaptureGeometry& g, std::int32_t paneLeft, std::int32_t paneTop) {
  CaptureRectangle r;
  r.x = AddInt32(paneLeft, Scaled(g.captureLeft, g.scale));
  r.y = paneTop;
  r.width = Scaled(g.captureWidth, g.scale);
  r.height = Scaled(g.captureHeight, g.scale);
  return r;
}

double RowLinePitch(const CaptureGeometry& g) {
  const long double pitch = ExtendedPitch(g);
  return static_cast<double>(pitch);
}

std::int32_t RowLine(const CaptureGeometry& g, double rowLinePitch, int k) {
  return ScaledRowOffset(Ext(rowLinePitch), k, g);
}

std::int32_t FirstSampleColumn(const CaptureGeometry& g) { return Scaled(g.firstSampleX, g.scale); }

std::int32_t SecondSampleColumn(const CaptureGeometry& g) { return Scaled(g.secondSampleX, g.scale); }

ScreenPoint HeadCellPoint(const CaptureGeometry& g, std::int32_t paneLeft, std::int32_t paneTop) {
  ScreenPoint p;
  p.x = AddInt32(paneLeft, Scaled(AddInt32(g.captureLeft, 100), g.scale));
  p.y = AddInt32(paneTop, ScaledRowOffset(ExtendedPitch(g), 1, g));
  return p;
}

ScreenPoint InversionPoint(const CaptureGeometry& g, std::int32_t paneLeft, std::int32_t paneTop, std::int32_t index) {
  ScreenPoint p;
  p.x = AddInt32(paneLeft, Scaled(AddInt32(g.captureLeft, g.firstSampleX), g.scale));
  p.y = AddInt32(paneTop, ScaledRowOffset(ExtendedPitch(g), AddInt32(index, 1), g));
  return p;
}

}  // namespace veldrix

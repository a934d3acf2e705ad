/*
 * Paints and checks single pixels for tests: positions come from the geometry functions, shifted
 * by the capture origin, and each point is clipped on its own.
 */
#include "sim/sim_images.h"

namespace veldrix {

namespace {

void PaintIfInside(MemoryImage& image, std::int32_t x, std::int32_t y, std::uint8_t v) {
  // Tested per point, so a row with one sample column outside the image still gets the other.
  if (x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) return;
  image.SetPixel(x, y, v, v, v);
}

}  // namespace

void PaintRow(MemoryImage& screen, std::int32_t captureLeft, std::int32_t captureTop, const CaptureGeometry& g,
              int row, bool on) {
  const double pitch = RowLinePitch(g);
  const std::int32_t y = captureTop + RowLine(g, pitch, row);
  PaintIfInside(screen, captureLeft + FirstSampleColumn(g), y, on ? 0 : 255);
  PaintIfInside(screen, captureLeft + SecondSampleColumn(g), y, 255);
}

void PaintRows(MemoryImage& screen, std::int32_t captureLeft, std::int32_t captureTop, const CaptureGeometry& g,
               const std::array<std::uint8_t, 32>& on) {
  // Rows count from 1 and the array from 0: row 32 reads on[31].
  for (int k = 1; k <= 32; ++k) PaintRow(screen, captureLeft, captureTop, g, k, on[static_cast<std::size_t>(k - 1)] != 0);
}

int CountRed(const MemoryImage& image) {
  int n = 0;
  for (std::int32_t y = 0; y < image.Height(); ++y)
    for (std::int32_t x = 0; x < image.Width(); ++x) n += IsRed(image, x, y) ? 1 : 0;
  return n;
}

bool IsRed(const MemoryImage& image, std::int32_t x, std::int32_t y) {
  std::uint8_t r = 0, g = 0, b = 0;
  image.GetPixel(x, y, r, g, b);
  // An exact match: 254, 0, 0 does not count as red.
  return r == 255 && g == 0 && b == 0;
}

}  // namespace veldrix

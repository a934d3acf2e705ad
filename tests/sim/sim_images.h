#pragma once
#include <array>
#include <cstdint>

#include "screen/geometry.h"
#include "screen/image.h"

namespace veldrix {

// Paints the two sample pixels of every row of a grid pane whose capture
// rectangle starts at (captureLeft, captureTop) of `screen`, by the row lines
// and sample columns of `g`: an ON row gets a black first pixel and a white
// second pixel, an OFF row white and white. Rows whose points lie off the image
// are left alone.
void PaintRows(MemoryImage& screen, std::int32_t captureLeft, std::int32_t captureTop, const CaptureGeometry& g,
               const std::array<std::uint8_t, 32>& on);

// Sets one row (1..32) ON or OFF the same way.
void PaintRow(MemoryImage& screen, std::int32_t captureLeft, std::int32_t captureTop, const CaptureGeometry& g,
              int row, bool on);

// Count of pure red pixels in the image, and whether (x, y) is pure red.
int CountRed(const MemoryImage& image);
bool IsRed(const MemoryImage& image, std::int32_t x, std::int32_t y);

}  // namespace veldrix

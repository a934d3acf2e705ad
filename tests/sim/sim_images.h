#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "screen/geometry.h"
#include "screen/image.h"

namespace veldrix {

// The states of the 32 rows, 1 = ON.
using Bits = std::array<std::uint8_t, 32>;

// These row indexes ON, the others OFF.
inline Bits BitsOf(std::initializer_list<int> on) {
  Bits bits{};
  for (int i : on) bits[static_cast<std::size_t>(i)] = 1;
  return bits;
}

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

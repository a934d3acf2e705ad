#include "screen/decode.h"

#include "device/device_address.h"

namespace veldrix {

namespace {

constexpr int kRows = static_cast<int>(kDeviceRows);

struct Rgb {
  std::uint8_t r, g, b;
};

// Pixel x of a row: blue, green, red in memory order.
Rgb PixelAt(const std::uint8_t* row, std::int32_t x) {
  const std::uint8_t* px = row + static_cast<std::size_t>(x) * 3;
  return Rgb{px[2], px[1], px[0]};
}

void DrawMarker(Image24& image, std::int32_t x, std::int32_t y) { image.Ellipse(x - 2, y - 2, x + 2, y + 2); }

}  // namespace

bool RowIsOn(std::uint8_t r1, std::uint8_t g1, std::uint8_t b1, std::uint8_t r2, std::uint8_t g2, std::uint8_t b2) {
  const bool p1Black = r1 == 0 && g1 == 0 && b1 == 0;
  const bool p1White = r1 == 255 && g1 == 255 && b1 == 255;
  const bool p2White = r2 == 255 && g2 == 255 && b2 == 255;
  if (p1Black && p2White) return true;
  return p1White && r2 == 0 && g2 != 0 && b2 != 0;
}

ChangeDisplay DecodeAndCompare(Image24& image, const CaptureGeometry& geometry, double rowLinePitch,
                               DeviceStateTable& table, const std::u16string& headDevice, const RowSights* sights) {
  image.SetPenColor(kMarkerColor);
  image.SetBrushColor(kMarkerColor);
  image.SetBrushSolid();

  const std::int32_t x1 = FirstSampleColumn(geometry);
  const std::int32_t x2 = SecondSampleColumn(geometry);
  const std::int32_t width = image.Width();
  const std::int32_t height = image.Height();
  const bool columnsInside = x1 >= 0 && x1 < width && x2 >= 0 && x2 < width;

  for (int k = 1; k <= kRows; ++k) {
    const std::int32_t y = RowLine(geometry, rowLinePitch, k);
    if (y >= height) continue;  // below the capture: the entry keeps its value
    // A sample point above the top or beside the capture is skipped the same
    // way; nothing outside the image is ever read.
    if (y < 0 || !columnsInside) continue;
    // Not the monitor's pixels, or maybe not yet: the entry keeps its value.
    if (sights && (*sights)[static_cast<std::size_t>(k - 1)] != RowSight::Seen) continue;
    const std::uint8_t* row = image.ScanLine(y);
    const Rgb p1 = PixelAt(row, x1);
    const Rgb p2 = PixelAt(row, x2);
    table.curBits[static_cast<std::size_t>(k - 1)] = RowIsOn(p1.r, p1.g, p1.b, p2.r, p2.g, p2.b) ? 1 : 0;
    DrawMarker(image, x1, y);
    DrawMarker(image, x2, y);
  }

  // Every changed index overwrites the display, so the highest one is shown.
  ChangeDisplay display;
  int shown = -1;
  for (int i = 0; i < kRows; ++i) {
    if (table.curBits[static_cast<std::size_t>(i)] != table.prevBits[static_cast<std::size_t>(i)]) shown = i;
  }
  if (shown >= 0) {
    display.changed = true;
    display.device = DeviceAtIndex(headDevice, shown);
    display.state = table.curBits[static_cast<std::size_t>(shown)] != 0 ? u"ON" : u"OFF";
  }
  table.CommitCycle();
  return display;
}

}  // namespace veldrix

#pragma once
#include <string>

#include "device/state_table.h"
#include "screen/geometry.h"
#include "screen/image.h"
#include "screen/pane_view.h"

namespace veldrix {

constexpr std::uint32_t kMarkerColor = 0x000000FF;  // pure red as COLORREF

// Row state rule on two pixels (r, g, b bytes).
bool RowIsOn(std::uint8_t r1, std::uint8_t g1, std::uint8_t b1, std::uint8_t r2, std::uint8_t g2, std::uint8_t b2);

// What the change display should show after a decoding; `changed` false keeps both texts.
struct ChangeDisplay {
  bool changed = false;
  std::u16string device;  // the device whose state changed
  std::u16string state;   // "ON" or "OFF"
};

// Decodes the 32 rows of `image` into table.curBits, draws the sample markers,
// works out the change display against prevBits with `headDevice`, and commits
// prevBits := curBits. A row whose sample points do not both lie inside the
// image (row line below the bottom or above the top, a column outside 0..W-1)
// is skipped: its entry keeps its value and it gets no marker. With `sights`,
// so is every row that is not RowSight::Seen there.
ChangeDisplay DecodeAndCompare(Image24& image, const CaptureGeometry& geometry, double rowLinePitch,
                               DeviceStateTable& table, const std::u16string& headDevice,
                               const RowSights* sights = nullptr);

}  // namespace veldrix

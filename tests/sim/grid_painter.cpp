#include "sim/grid_painter.h"

#include <algorithm>

#include "screen/geometry.h"

namespace veldrix {

namespace {

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kPaneBackground{240, 240, 240};
constexpr Rgb kHeaderBackground{212, 208, 200};
constexpr Rgb kRule{128, 128, 128};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kTeal{0, 128, 128};
constexpr Rgb kLightGrey{192, 192, 192};
constexpr Rgb kMidGrey{160, 160, 160};
constexpr Rgb kSelectedAddress{200, 220, 255};
constexpr Rgb kNumberInk{96, 96, 96};
constexpr Rgb kOnInk{192, 0, 0};

void Fill(MemoryImage& image, int left, int top, int right, int bottom, Rgb c) {
  FillBox(image, left, top, right, bottom, c.r, c.g, c.b);
}

// A small hash: the same row gets the same marks, another row others.
std::uint32_t Mix(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}

// `glyphs` text-like glyphs from x, vertically centred in [top, bottom): each
// a few strokes (stems and bars) of a 7 x 11 box, chosen by `seed`, clipped
// to [x, limit).
void Text(MemoryImage& image, const GridPaneLayout& layout, int x, int limit, int top, int bottom, int glyphs,
          std::uint32_t seed, Rgb ink) {
  const int w = std::max(3, OnScreen(layout, 7));
  const int h = std::max(5, OnScreen(layout, 11));
  const int stroke = std::max(1, OnScreen(layout, 1.5));
  const int gap = std::max(1, OnScreen(layout, 2));
  const int y0 = top + (bottom - top - h) / 2;
  for (int n = 0; n < glyphs; ++n) {
    const int gx = x + n * (w + gap);
    if (gx + w > limit) break;
    const std::uint32_t bits = Mix(seed * 131u + static_cast<std::uint32_t>(n)) | 1u;  // never an empty glyph
    if (bits & 1u) Fill(image, gx, y0, gx + stroke, y0 + h, ink);                          // left stem
    if (bits & 2u) Fill(image, gx + w - stroke, y0, gx + w, y0 + h, ink);                  // right stem
    if (bits & 4u) Fill(image, gx, y0, gx + w, y0 + stroke, ink);                          // top bar
    if (bits & 8u) Fill(image, gx, y0 + h / 2, gx + w, y0 + h / 2 + stroke, ink);          // middle bar
    if (bits & 16u) Fill(image, gx, y0 + h - stroke, gx + w, y0 + h, ink);                 // bottom bar
    if (bits & 32u) Fill(image, gx + w / 2, y0 + h / 3, gx + w / 2 + stroke, y0 + h, ink); // middle stem
  }
}

}  // namespace

void FillBox(MemoryImage& image, int left, int top, int right, int bottom, std::uint8_t r, std::uint8_t g,
             std::uint8_t b) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, static_cast<int>(image.Width()));
  bottom = std::min(bottom, static_cast<int>(image.Height()));
  for (int y = top; y < bottom; ++y) {
    std::uint8_t* row = image.ScanLine(y);
    for (int x = left; x < right; ++x) {
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
}

int OnScreen(const GridPaneLayout& layout, double v) { return static_cast<int>(v * layout.scale); }

int BandTop(const GridPaneLayout& layout, int band) {
  if (band <= 0) return 0;
  return OnScreen(layout, layout.headerHeight + (band - 1) * layout.rowHeight);
}

void PaintGridPane(MemoryImage& pane, const GridPaneLayout& layout, const PaneRows& on, int selected) {
  const int width = OnScreen(layout, layout.width);
  const int height = OnScreen(layout, layout.headerHeight + 32 * layout.rowHeight + layout.marginBelow);
  pane.SetWidth(width);
  pane.SetHeight(height);
  Fill(pane, 0, 0, width, height, kPaneBackground);
  auto x = [&](int v) { return OnScreen(layout, v); };

  // The header with its captions.
  const int headerBottom = BandTop(layout, 1);
  Fill(pane, 0, 0, width, headerBottom, kHeaderBackground);
  if (layout.text) {
    const PaneColumn captioned[] = {layout.number, layout.address, layout.stateCell, layout.onOffText, layout.lamp};
    std::uint32_t seed = 1000;
    for (const PaneColumn& c : captioned) {
      Text(pane, layout, x(c.left) + x(6), x(c.right) - x(4), 0, headerBottom, 4, ++seed, kBlack);
    }
  }

  for (int i = 0; i < 32; ++i) {
    const int top = BandTop(layout, i + 1);
    const int bottom = BandTop(layout, i + 2);
    const bool isOn = on[static_cast<std::size_t>(i)] != 0;
    const bool isSelected = i == selected;
    const auto seed = static_cast<std::uint32_t>(i + 1);

    if (layout.rules) Fill(pane, 0, top, width, top + 1, kRule);
    if (layout.text) {
      const int digits = i + 1 < 10 ? 1 : 2;
      const int glyph = std::max(3, x(7)) + std::max(1, x(2));
      Text(pane, layout, x(layout.number.right) - x(4) - digits * glyph, x(layout.number.right), top + 1, bottom,
           digits, seed, kNumberInk);
    }
    Fill(pane, x(layout.address.left) + 1, top + 1, x(layout.address.right), bottom,
         isSelected ? kSelectedAddress : kWhite);
    if (layout.text) {
      Text(pane, layout, x(layout.address.left) + x(6), x(layout.address.right) - x(4), top + 1, bottom, 4,
           seed * 7u, kBlack);
      Text(pane, layout, x(layout.onOffText.left) + x(6), x(layout.onOffText.right) - x(4), top + 1, bottom,
           isOn ? 2 : 3, isOn ? 77u : 78u, isOn ? kOnInk : kNumberInk);
    }
    const Rgb state = isSelected ? kTeal : (isOn ? kWhite : kLightGrey);
    const Rgb lamp = isOn ? (isSelected ? kWhite : kBlack) : (isSelected ? kMidGrey : kWhite);
    Fill(pane, x(layout.stateCell.left), top + 1, x(layout.stateCell.right), bottom, state);
    Fill(pane, x(layout.lamp.left), top + 1, x(layout.lamp.right), bottom, lamp);
  }

  if (layout.rules) {
    for (int v : {layout.number.right, layout.address.left, layout.stateCell.left, layout.onOffText.left,
                  layout.lamp.left, layout.lamp.right}) {
      Fill(pane, x(v), 0, x(v) + 1, BandTop(layout, 33), kRule);
    }
  }
  if (layout.blackRuleX >= 0) Fill(pane, x(layout.blackRuleX), 0, x(layout.blackRuleX) + 1, height, kBlack);
}

void CopyCapture(const MemoryImage& pane, const CaptureGeometry& g, MemoryImage& capture) {
  const CaptureRectangle r = CaptureRectOf(g, 0, 0);
  capture.SetWidth(0);
  capture.SetHeight(0);
  capture.SetWidth(r.width);
  capture.SetHeight(r.height);
  for (std::int32_t y = 0; y < r.height && y < pane.Height(); ++y) {
    const std::uint8_t* from = pane.ScanLine(y);
    std::uint8_t* to = capture.ScanLine(y);
    for (std::int32_t x = 0; x < r.width; ++x) {
      const std::int32_t px = r.x + x;
      if (px < 0 || px >= pane.Width()) continue;
      std::copy(from + 3 * px, from + 3 * px + 3, to + 3 * x);
    }
  }
}

}  // namespace veldrix

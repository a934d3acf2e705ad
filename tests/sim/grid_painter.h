#pragma once
#include <array>
#include <cstdint>

#include "device/capture_geometry.h"
#include "screen/image.h"

namespace veldrix {

// A column of the grid pane, in pane pixels at 100 %: [left, right).
struct PaneColumn {
  int left = 0, right = 0;
};

// The batch monitor's grid pane as monitor-sim draws it (tools/monitor-sim),
// with its sizes open: a header band, then 32 device rows; in each row a
// number, the device address on white, the state cell, the ON/OFF text and the
// lamp. Every size is at 100 % and multiplied by `scale` (truncated), as a
// monitor draws at a display scaling; rules stay one pixel wide.
struct GridPaneLayout {
  double scale = 1.0;
  double headerHeight = 36;
  double rowHeight = 36;
  int width = 800;
  int marginBelow = 0;  // pane background under row 32
  PaneColumn number{0, 60};
  PaneColumn address{270, 465};
  PaneColumn stateCell{465, 555};  // white when ON, light grey when OFF, teal when selected
  PaneColumn onOffText{555, 680};
  PaneColumn lamp{680, 770};       // black when ON, white when OFF; white or mid grey when selected
  bool rules = true;               // grey rules along each row's top and down the columns' left edges
  bool text = true;                // text-like marks, different in every row
  int blackRuleX = -1;             // a black rule down the whole pane here (none when negative)
};

using PaneRows = std::array<std::uint8_t, 32>;  // 1 = ON, device index 0 first

// Sizes `pane` to the layout and paints it with the rows' states; `selected`
// (0..31, or -1) is the row the monitor shows selected.
void PaintGridPane(MemoryImage& pane, const GridPaneLayout& layout, const PaneRows& on, int selected = -1);

// Fills [left, right) x [top, bottom) of `image` (clipped) with one colour.
void FillBox(MemoryImage& image, int left, int top, int right, int bottom, std::uint8_t r, std::uint8_t g,
             std::uint8_t b);

// The pane's screen y of the top of band `band` (0 the header, i + 1 device
// index i, 33 the bottom of the last row).
int BandTop(const GridPaneLayout& layout, int band);
// A size of the layout on the screen.
int OnScreen(const GridPaneLayout& layout, double v);

// What a sampling cycle copies with `g` from a screen that shows `pane` at
// (0, 0): the capture rectangle, white where it leaves the pane.
void CopyCapture(const MemoryImage& pane, const CaptureGeometry& g, MemoryImage& capture);

}  // namespace veldrix

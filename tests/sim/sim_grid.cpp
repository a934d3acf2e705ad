/*
 * Acts as a grid program on the simulated desktop, keeping row states only as framebuffer pixels.
 * A mouse press selects a row or the head cell, and that selection decides what later key presses
 * do. The desktop must outlive the grid, whose destructor still calls it.
 */
#include "sim/sim_grid.h"

#include "screen/geometry.h"
#include "sim/sim_images.h"

namespace veldrix {

namespace {

constexpr std::uint8_t kVkReturnKey = 0x0D;
constexpr std::uint8_t kVkSpaceKey = 0x20;

}  // namespace

SimGrid::SimGrid(SimDesktop& desk, Hwnd monitor, ScreenRect pane, const CaptureGeometry& geometry)
    : desk_(desk), monitor_(monitor), pane_(pane), geometry_(geometry) {
  desk_.SetProgramBehaviour([this](const SimInput& input) { OnInput(input); });
}

// Drops the handler, whose captured pointer would otherwise dangle.
SimGrid::~SimGrid() { desk_.SetProgramBehaviour(nullptr); }

bool SimGrid::IsOn(int index) const {
  const CaptureRectangle r = CaptureRectOf(geometry_, pane_.Left, pane_.Top);
  // Index 0..31 maps to row 1..32. The first sample pixel suffices, as the second is white either
  // way.
  const std::int32_t y = r.y + RowLine(geometry_, RowLinePitch(geometry_), index + 1);
  std::uint8_t red = 0, green = 0, blue = 0;
  desk_.Screen().GetPixel(r.x + FirstSampleColumn(geometry_), y, red, green, blue);
  return red == 0 && green == 0 && blue == 0;
}

void SimGrid::Set(int index, bool on) {
  const CaptureRectangle r = CaptureRectOf(geometry_, pane_.Left, pane_.Top);
  PaintRow(desk_.Screen(), r.x, r.y, geometry_, index + 1, on);
}

void SimGrid::OnInput(const SimInput& input) {
  if (!takesInput) return;
  if (input.kind == SimInput::Kind::MouseDown) {
    // Even a press outside the monitor discards the selection and unfinished text.
    selectedRow_.reset();
    headCellSelected_ = false;
    typing_.reset();
    if (desk_.TopLevelOf(input.underPointer) != monitor_) return;
    const ScreenPoint p = input.pointer;
    if (p == HeadCellPoint(geometry_, pane_.Left, pane_.Top)) {
      headCellSelected_ = true;
      return;
    }
    for (int k = 0; k < 32; ++k) {
      if (p == InversionPoint(geometry_, pane_.Left, pane_.Top, k)) selectedRow_ = k;
    }
    return;
  }
  if (input.kind != SimInput::Kind::KeyDown || desk_.TopLevelOf(input.focus) != monitor_) return;
  if (selectedRow_ && input.vk == kVkSpaceKey) {
    Set(*selectedRow_, !IsOn(*selectedRow_));
    ++inversions_;
    return;
  }
  if (!headCellSelected_) return;
  if (input.vk != kVkReturnKey) {
    // Key codes of digits and capitals equal their characters: 0x52 appends 'R'. Keys before the
    // opening Return are dropped.
    if (typing_) typing_->push_back(static_cast<char16_t>(input.vk));
    return;
  }
  if (!typing_) {
    typing_ = std::u16string();  // the first Return opens the head cell for typing
    return;
  }
  // Return twice with nothing between leaves an empty head.
  head_ = *typing_;
  typing_.reset();
  headCellSelected_ = false;
}

}  // namespace veldrix

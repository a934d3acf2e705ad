#pragma once
#include <windows.h>

#include "screen/calibration.h"
#include "win32/dib_image.h"

namespace veldrix {

// The calibration view's drawing and its window. What goes where (the
// layout, the scrolling, the window's place) is worked out in the portable
// core: LayoutCalibration and ScrollPositionFor (screen/calibration.h),
// PlaceCalibrationWindow (app/window_placement.h).

// Draws the part of `layout` that starts at `origin` into `dc`, from its
// top-left corner, `size` pixels: the capture, a dotted line across each row
// that lies in it, and the labels. Leaves `dc` as it found it.
void DrawCalibration(HDC dc, SIZE size, POINT origin, const DibImage& picture, const CalibrationLayout& layout,
                     HFONT font);

// The same, drawn off-screen first and then copied to `dc` in one step, as
// the window paints (it is repainted every sampling tick; a direct paint
// would flicker). Every GDI object it makes is gone when it returns.
void PaintCalibration(HDC dc, SIZE size, POINT origin, const DibImage& picture, const CalibrationLayout& layout,
                      HFONT font);

// The window that shows the last capture with where sampling looks: a
// top-level window owned by the main window, resizable, with scroll bars when
// the capture is larger than it. It paints from the main window's picture,
// which must outlive it. Closing it only closes it.
class CalibrationWindow {
 public:
  CalibrationWindow(HINSTANCE instance, const DibImage& picture);
  ~CalibrationWindow();
  CalibrationWindow(const CalibrationWindow&) = delete;
  CalibrationWindow& operator=(const CalibrationWindow&) = delete;

  bool IsOpen() const { return wnd_ != nullptr; }
  // Opens it beside `owner` when it is closed (and activates it), then shows
  // `view` over the picture as it is now.
  void Show(HWND owner, const CalibrationView& view);
  HWND Handle() const { return wnd_; }

 private:
  LRESULT OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  void Open(HWND owner);
  RECT PlaceNear(HWND owner) const;
  void UseDpi(UINT dpi);
  void UpdateLayout();
  void UpdateScrollBars();
  void ScrollTo(int x, int y);
  void Paint();

  HINSTANCE instance_;
  const DibImage& picture_;
  HWND wnd_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  int textHeight_ = 13;
  int labelWidth_ = 80;
  CalibrationView view_;
  CalibrationLayout layout_;
  POINT scroll_{0, 0};
  bool sizedForNoCapture_ = false;  // opened while there was no capture yet
};

}  // namespace veldrix

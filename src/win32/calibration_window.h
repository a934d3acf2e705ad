#pragma once
#include <windows.h>

#include <functional>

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
// would flicker), `top` pixels down. Every GDI object it makes is gone when
// it returns.
void PaintCalibration(HDC dc, SIZE size, POINT origin, const DibImage& picture, const CalibrationLayout& layout,
                      HFONT font, int top = 0);

// The window that shows the last capture with where sampling looks: a
// top-level window owned by the main window, resizable, with scroll bars when
// the capture is larger than it. Above the capture, two buttons (find the
// grid, use the values found) and a line that tells what the last search came
// to. It paints from the main window's picture, or from the capture a
// geometry found would take; both must outlive it. Closing it only closes it.
class CalibrationWindow {
 public:
  enum class Button { FindGrid, UseFound };
  CalibrationWindow(HINSTANCE instance, const DibImage& picture, const DibImage& foundPicture,
                    std::function<void(Button)> clicked);
  ~CalibrationWindow();
  CalibrationWindow(const CalibrationWindow&) = delete;
  CalibrationWindow& operator=(const CalibrationWindow&) = delete;

  bool IsOpen() const { return wnd_ != nullptr; }
  // Opens it beside `owner` when it is closed (and activates it), then shows
  // `view` over the picture as it is now.
  void Show(HWND owner, const CalibrationView& view);
  HWND Handle() const { return wnd_; }
  // Where the capture begins in the client area: below the buttons and the line.
  int ContentTop() const { return StripHeight(); }

 private:
  LRESULT OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  void Open(HWND owner);
  RECT PlaceNear(HWND owner) const;
  void UseDpi(UINT dpi);
  void UpdateLayout();
  void UpdateScrollBars();
  void ScrollTo(int x, int y);
  void Paint();
  void CreateControls();
  void PlaceControls();
  const DibImage& Shown() const { return view_.found ? foundPicture_ : picture_; }
  // The height of the strip above the capture: the buttons and the line.
  int StripHeight() const;

  HINSTANCE instance_;
  const DibImage& picture_;
  const DibImage& foundPicture_;
  std::function<void(Button)> clicked_;
  HWND findButton_ = nullptr;
  HWND useButton_ = nullptr;
  HWND note_ = nullptr;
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

#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "screen/calibration.h"
#include "win32/dib_image.h"

namespace veldrix {

// A row's state as the calibration view shows it beside the row: "ON",
// "OFF", "-" when sampling does not read the row (the geometry puts a sample
// point outside the capture), or why the last cycle did not read it: "covered"
// (another window over it), "off screen", "wait" (just back in view).
std::u16string CalibrationStateText(const CalibrationRow& row);

// Where things go in the calibration view, in content pixels: the capture at
// 1:1 from (0, 0), and a column of row labels to its right.
struct CalibrationLabel {
  std::u16string text;  // "R003 ON"
  int rowY = 0;         // the row's line
  int top = 0;          // the text's top: centred on the line, kept inside the capture's height
  bool sampled = false;
  bool seen = true;  // read by the last cycle (or not sampled at all)
  bool on = false;
};

struct CalibrationLayout {
  int width = 0;  // the whole content, labels included
  int height = 0;
  int labelLeft = 0;
  std::vector<CalibrationLabel> labels;  // the rows whose line lies in the capture
};

// `textHeight` and `labelWidth` are those of the label font.
CalibrationLayout LayoutCalibration(const CalibrationView& view, int pictureWidth, int pictureHeight, int textHeight,
                                    int labelWidth, int gap);

// Draws the part of the content that starts at `origin` into `dc`, from its
// top-left corner, `size` pixels: the capture, a dotted line across each row
// that lies in it, and the labels. Leaves `dc` as it found it.
void DrawCalibration(HDC dc, SIZE size, POINT origin, const DibImage& picture, const CalibrationLayout& layout,
                     HFONT font);

// The same, drawn off-screen first and then copied to `dc` in one step, as
// the window paints (it is repainted every sampling tick; a direct paint
// would flicker). Every GDI object it makes is gone when it returns.
void PaintCalibration(HDC dc, SIZE size, POINT origin, const DibImage& picture, const CalibrationLayout& layout,
                      HFONT font);

// Where the calibration view opens, as an outer rectangle of `wanted` size
// at most: right of the main window when it fits there whole; otherwise below
// it, as high as the work area allows (at least `minHeight`); otherwise over
// the main window's own place. Never to its left, where the monitor that
// VELDRIX reads usually is: a view over the monitor would capture itself.
// Always inside `work`, `margin` from its edges where the size allows.
RECT PlaceCalibrationWindow(SIZE wanted, RECT owner, RECT work, int margin, int minHeight);

// The new scroll position for a WM_HSCROLL/WM_VSCROLL request, kept within
// [0, content - page].
int ScrollPositionFor(int request, int position, int trackPosition, int page, int content, int line);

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
  static LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp);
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

#include "win32/calibration_window.h"

#include <windowsx.h>

#include <algorithm>
#include <cwchar>

#include "app/grid_calibration.h"
#include "app/window_placement.h"
#include "win32/dpi.h"
#include "win32/wide_text.h"
#include "win32/window_procedure.h"

namespace veldrix {

namespace {

constexpr wchar_t kCalibrationClass[] = L"VeldrixCalibration";
constexpr wchar_t kCalibrationTitle[] = L"VELDRIX キャリブレーション";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL | WS_CLIPCHILDREN;
constexpr int kFindGridId = 101;
constexpr int kUseFoundId = 102;
constexpr int kNoteId = 103;
// At 96 DPI: the buttons, and the lines of the note under them.
constexpr int kButtonHeight = 23;
constexpr int kFindGridWidth = 110;
constexpr int kUseFoundWidth = 120;
constexpr int kNoteLines = 3;
// The row lines are dotted so that the cells under them stay visible.
constexpr COLORREF kRowLineColor = RGB(0, 102, 255);
constexpr COLORREF kOnColor = RGB(0, 128, 0);
constexpr COLORREF kUnreadColor = RGB(128, 128, 128);
constexpr COLORREF kUnseenColor = RGB(204, 68, 0);  // read, but not by the last cycle
// The widest label a device can have, to size the label column once.
constexpr wchar_t kWidestLabel[] = L"R00000 off screen";
constexpr int kGap = 8;        // between the capture and the labels, and after them (96 DPI)
constexpr int kMargin = 16;     // between the windows, and free along the work area's edges
constexpr int kMinHeight = 240;  // below the main window, when it goes there

// Selects an object into a DC for one scope.
class Selected {
 public:
  // A null object selects nothing and leaves old_ null, so the destructor then has nothing to put
  // back and the DC keeps what it had.
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), old_(object ? ::SelectObject(dc, object) : nullptr) {}
  ~Selected() {
    if (old_) ::SelectObject(dc_, old_);
  }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_;
};

// A GDI object deleted at the end of its scope (after any Selected of it).
class Owned {
 public:
  explicit Owned(HGDIOBJ object) : object_(object) {}
  ~Owned() {
    if (object_) ::DeleteObject(object_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  HGDIOBJ get() const { return object_; }

 private:
  HGDIOBJ object_;
};

// Declare it before the bitmap and the Selected that use it: destruction runs backwards, so the
// bitmap is deselected, then deleted, and the DC goes last.
class OwnedDc {
 public:
  explicit OwnedDc(HDC dc) : dc_(dc) {}
  ~OwnedDc() {
    if (dc_) ::DeleteDC(dc_);
  }
  OwnedDc(const OwnedDc&) = delete;
  OwnedDc& operator=(const OwnedDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

COLORREF InkColor(LabelInk ink) {
  switch (ink) {
    case LabelInk::Unread: return kUnreadColor;
    case LabelInk::Unseen: return kUnseenColor;
    case LabelInk::On: return kOnColor;
    case LabelInk::Off: break;
  }
  return ::GetSysColor(COLOR_WINDOWTEXT);
}

ScreenArea AreaOf(const RECT& r) { return ScreenArea{r.left, r.top, r.right, r.bottom}; }

// What a scroll bar's request (SB_LINEUP ... SB_THUMBPOSITION) asks.
ScrollRequest RequestOf(int code) {
  switch (code) {
    case SB_LINEUP: return ScrollRequest::LineBack;
    case SB_LINEDOWN: return ScrollRequest::LineForward;
    case SB_PAGEUP: return ScrollRequest::PageBack;
    case SB_PAGEDOWN: return ScrollRequest::PageForward;
    case SB_TOP: return ScrollRequest::First;
    case SB_BOTTOM: return ScrollRequest::Last;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: return ScrollRequest::Thumb;
    default: return ScrollRequest::Stay;
  }
}

}  // namespace

void DrawCalibration(HDC dc, SIZE size, POINT origin, const DibImage& picture, const CalibrationLayout& layout,
                     HFONT font) {
  const RECT all{0, 0, size.cx, size.cy};
  ::FillRect(dc, &all, ::GetSysColorBrush(COLOR_WINDOW));
  const int w = std::min<int>(size.cx, picture.Width() - origin.x);
  const int h = std::min<int>(size.cy, picture.Height() - origin.y);
  if (w > 0 && h > 0) ::BitBlt(dc, 0, 0, w, h, picture.Dc(), origin.x, origin.y, SRCCOPY);

  const int savedState = ::SaveDC(dc);
  ::SetBkMode(dc, TRANSPARENT);
  Owned pen(::CreatePen(PS_DOT, 1, kRowLineColor));
  {
    Selected penSelected(dc, pen.get());
    Selected fontSelected(dc, font);
    for (const CalibrationLabel& label : layout.labels) {
      const int y = label.rowY - origin.y;
      if (pen.get()) {
        // Across the capture and the gap, up to just before its label.
        ::MoveToEx(dc, -origin.x, y, nullptr);
        ::LineTo(dc, layout.lineEnd - origin.x, y);
      }
      ::SetTextColor(dc, InkColor(label.ink));
      ::TextOutW(dc, layout.labelLeft - origin.x, label.top - origin.y, WidePtr(label.text),
                 static_cast<int>(label.text.size()));
    }
  }
  if (savedState) ::RestoreDC(dc, savedState);
}

void PaintCalibration(HDC dc, SIZE size, POINT origin, const DibImage& picture, const CalibrationLayout& layout,
                      HFONT font, int top) {
  if (size.cx <= 0 || size.cy <= 0) return;
  OwnedDc memory(::CreateCompatibleDC(dc));
  Owned bitmap(memory.get() ? ::CreateCompatibleBitmap(dc, size.cx, size.cy) : nullptr);
  if (!memory.get() || !bitmap.get()) {
    const int saved = ::SaveDC(dc);
    ::SetViewportOrgEx(dc, 0, top, nullptr);
    DrawCalibration(dc, size, origin, picture, layout, font);  // short of memory: flicker rather than nothing
    if (saved) ::RestoreDC(dc, saved);
    return;
  }
  Selected selected(memory.get(), bitmap.get());
  DrawCalibration(memory.get(), size, origin, picture, layout, font);
  ::BitBlt(dc, 0, top, size.cx, size.cy, memory.get(), 0, 0, SRCCOPY);
}

CalibrationWindow::CalibrationWindow(HINSTANCE instance, const DibImage& picture, const DibImage& foundPicture,
                                     std::function<void(Button)> clicked)
    : instance_(instance), picture_(picture), foundPicture_(foundPicture), clicked_(std::move(clicked)) {}

CalibrationWindow::~CalibrationWindow() {
  // Destroying the window sends WM_NCDESTROY, which still uses this object, so it must happen
  // while the members are alive; the font goes after the window that paints with it.
  if (wnd_) ::DestroyWindow(wnd_);
  if (font_) ::DeleteObject(font_);
}

void CalibrationWindow::Show(HWND owner, const CalibrationView& view) {
  const bool noteChanged = view.note != view_.note;
  view_ = view;
  if (!wnd_) {
    Open(owner);
    return;
  }
  if (noteChanged) ::SetWindowTextW(note_, WidePtr(view_.note));
  ::EnableWindow(useButton_, view_.found);
  UpdateLayout();
  // Opened before the first capture (the service stopped): sized for it now.
  if (sizedForNoCapture_ && picture_.Width() > 0 && picture_.Height() > 0) {
    const RECT place = PlaceNear(owner);
    ::SetWindowPos(wnd_, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    sizedForNoCapture_ = false;
  }
  UpdateScrollBars();
  ::InvalidateRect(wnd_, nullptr, FALSE);
}

void CalibrationWindow::Open(HWND owner) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = WindowProcOf<CalibrationWindow, &CalibrationWindow::OnMessage>;
  wc.hInstance = instance_;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = ::LoadIconW(instance_, L"MAINICON");
  wc.lpszClassName = kCalibrationClass;
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;

  UseDpi(owner ? DpiOf(owner) : 96);
  UpdateLayout();

  const RECT place = PlaceNear(owner);
  sizedForNoCapture_ = picture_.Width() <= 0 || picture_.Height() <= 0;
  wnd_ = ::CreateWindowExW(0, kCalibrationClass, kCalibrationTitle, kStyle, place.left, place.top,
                           place.right - place.left, place.bottom - place.top, owner, nullptr, instance_, this);
  if (!wnd_) return;
  CreateControls();
  // The window may have opened on a monitor with another DPI.
  const UINT dpi = DpiOf(wnd_);
  if (dpi != dpi_) {
    UseDpi(dpi);
    UpdateLayout();
    PlaceControls();
  }
  UpdateScrollBars();
  ::ShowWindow(wnd_, SW_SHOW);
  ::UpdateWindow(wnd_);
}

void CalibrationWindow::CreateControls() {
  const auto create = [&](const wchar_t* cls, const char16_t* text, DWORD style, int id) {
    HWND control = ::CreateWindowExW(0, cls, WidePtr(text), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, wnd_,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
    if (control) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };
  findButton_ = create(L"BUTTON", view_.findCaption.c_str(), BS_PUSHBUTTON | WS_TABSTOP, kFindGridId);
  useButton_ = create(L"BUTTON", view_.useCaption.c_str(), BS_PUSHBUTTON | WS_TABSTOP, kUseFoundId);
  note_ = create(L"STATIC", view_.note.c_str(), SS_LEFT | SS_NOPREFIX, kNoteId);
  ::EnableWindow(useButton_, view_.found);
  PlaceControls();
}

int CalibrationWindow::StripHeight() const {
  const int gap = ScaleToDpi(kGap, dpi_);
  return gap + ScaleToDpi(kButtonHeight, dpi_) + gap / 2 + kNoteLines * textHeight_ + gap;
}

void CalibrationWindow::PlaceControls() {
  if (!wnd_) return;
  RECT client;
  ::GetClientRect(wnd_, &client);
  const int gap = ScaleToDpi(kGap, dpi_);
  const int height = ScaleToDpi(kButtonHeight, dpi_);
  const int findWidth = ScaleToDpi(kFindGridWidth, dpi_);
  ::MoveWindow(findButton_, gap, gap, findWidth, height, TRUE);
  ::MoveWindow(useButton_, 2 * gap + findWidth, gap, ScaleToDpi(kUseFoundWidth, dpi_), height, TRUE);
  ::MoveWindow(note_, gap, gap + height + gap / 2, std::max<int>(client.right - 2 * gap, 0),
               kNoteLines * textHeight_, TRUE);
  for (HWND control : {findButton_, useButton_, note_}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
}

// Near the main window, on its monitor, as large as the content allows.
RECT CalibrationWindow::PlaceNear(HWND owner) const {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ::GetMonitorInfoW(::MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT frame = OuterRectFor(RECT{0, 0, 0, 0}, kStyle & ~(WS_HSCROLL | WS_VSCROLL), 0, dpi_);
  const int gap = ScaleToDpi(kGap, dpi_);
  const int buttons = 3 * gap + ScaleToDpi(kFindGridWidth, dpi_) + ScaleToDpi(kUseFoundWidth, dpi_);
  const WindowSize content{std::max(layout_.width, buttons) + frame.right - frame.left,
                           StripHeight() + layout_.height + frame.bottom - frame.top};
  RECT ownerRect{monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.left, monitor.rcWork.top};
  if (owner) ::GetWindowRect(owner, &ownerRect);
  const WindowSize bars{::GetSystemMetrics(SM_CXVSCROLL), ::GetSystemMetrics(SM_CYHSCROLL)};
  const ScreenArea place = PlaceCalibrationWindow(content, AreaOf(ownerRect), AreaOf(monitor.rcWork),
                                                  ScaleToDpi(kMargin, dpi_), ScaleToDpi(kMinHeight, dpi_), bars);
  return RECT{place.left, place.top, place.right, place.bottom};
}

// Callers must update the layout afterwards, as the text height and label width change here. The
// old font is deleted only once its successor exists; if none can be made, the old one stays with
// its measures.
void CalibrationWindow::UseDpi(UINT dpi) {
  dpi_ = dpi;
  HFONT font = CreateTahoma(11, FW_NORMAL, dpi);
  if (!font) return;
  if (font_) ::DeleteObject(font_);
  font_ = font;
  // The screen's DC serves for measuring because the window may not exist yet. The inner block
  // puts its own font back before it is released.
  HDC dc = ::GetDC(nullptr);
  {
    Selected selected(dc, font_);
    TEXTMETRICW metrics{};
    if (::GetTextMetricsW(dc, &metrics)) textHeight_ = metrics.tmHeight;
    SIZE extent{};
    if (::GetTextExtentPoint32W(dc, kWidestLabel, static_cast<int>(std::wcslen(kWidestLabel)), &extent)) {
      labelWidth_ = extent.cx;
    }
  }
  ::ReleaseDC(nullptr, dc);
}

void CalibrationWindow::UpdateLayout() {
  layout_ = LayoutCalibration(view_, Shown().Width(), Shown().Height(), textHeight_, labelWidth_,
                              ScaleToDpi(kGap, dpi_));
}

void CalibrationWindow::UpdateScrollBars() {
  if (!wnd_) return;
  // Each bar's appearance changes the client area; twice settles both.
  for (int pass = 0; pass < 2; ++pass) {
    RECT client;
    ::GetClientRect(wnd_, &client);
    SCROLLINFO h{sizeof(h), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(layout_.width - 1, 0),
                 static_cast<UINT>(std::max<LONG>(client.right, 0)), static_cast<int>(scroll_.x), 0};
    ::SetScrollInfo(wnd_, SB_HORZ, &h, TRUE);
    SCROLLINFO v{sizeof(v), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(layout_.height - 1, 0),
                 static_cast<UINT>(std::max<LONG>(client.bottom - StripHeight(), 0)), static_cast<int>(scroll_.y), 0};
    ::SetScrollInfo(wnd_, SB_VERT, &v, TRUE);
  }
  RECT client;
  ::GetClientRect(wnd_, &client);
  scroll_.x = ClampScroll(scroll_.x, client.right, layout_.width);
  scroll_.y = ClampScroll(scroll_.y, client.bottom - StripHeight(), layout_.height);
}

void CalibrationWindow::ScrollTo(int x, int y) {
  RECT client;
  ::GetClientRect(wnd_, &client);
  x = ClampScroll(x, client.right, layout_.width);
  y = ClampScroll(y, client.bottom - StripHeight(), layout_.height);
  if (x == scroll_.x && y == scroll_.y) return;
  scroll_ = POINT{x, y};
  ::SetScrollPos(wnd_, SB_HORZ, x, TRUE);
  ::SetScrollPos(wnd_, SB_VERT, y, TRUE);
  ::InvalidateRect(wnd_, nullptr, FALSE);
}

void CalibrationWindow::Paint() {
  const PaintScope paint(wnd_);
  RECT client;
  ::GetClientRect(wnd_, &client);
  const int strip = std::min<int>(StripHeight(), client.bottom);
  const RECT above{0, 0, client.right, strip};
  ::FillRect(paint.Dc(), &above, ::GetSysColorBrush(COLOR_BTNFACE));
  PaintCalibration(paint.Dc(), SIZE{client.right, client.bottom - strip}, scroll_, Shown(), layout_, font_, strip);
}

LRESULT CalibrationWindow::OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) wnd_ = wnd;
  if (msg == WM_NCDESTROY) {
    wnd_ = nullptr;
    return ::DefWindowProcW(wnd, msg, wp, lp);
  }
  const int line = std::max(textHeight_, 1);
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // painting covers every pixel
    case WM_PAINT:
      Paint();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED && (LOWORD(wp) == kFindGridId || LOWORD(wp) == kUseFoundId)) {
        // The keys go on scrolling the view, not to the button.
        ::SetFocus(wnd_);
        if (clicked_) clicked_(LOWORD(wp) == kFindGridId ? Button::FindGrid : Button::UseFound);
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      ::SetBkColor(reinterpret_cast<HDC>(wp), ::GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    case WM_SIZE:
      PlaceControls();
      UpdateScrollBars();
      ::InvalidateRect(wnd_, nullptr, FALSE);
      return 0;
    case WM_HSCROLL:
    case WM_VSCROLL: {
      const int bar = msg == WM_HSCROLL ? SB_HORZ : SB_VERT;
      SCROLLINFO info{};
      info.cbSize = sizeof(info);
      info.fMask = SIF_ALL;
      ::GetScrollInfo(wnd_, bar, &info);
      const int content = bar == SB_HORZ ? layout_.width : layout_.height;
      const int position = ScrollPositionFor(RequestOf(LOWORD(wp)), bar == SB_HORZ ? scroll_.x : scroll_.y,
                                             info.nTrackPos, static_cast<int>(info.nPage), content, line);
      if (bar == SB_HORZ) {
        ScrollTo(position, scroll_.y);
      } else {
        ScrollTo(scroll_.x, position);
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
      ScrollTo(scroll_.x, scroll_.y - ::MulDiv(GET_WHEEL_DELTA_WPARAM(wp), 3 * line, WHEEL_DELTA));
      return 0;
    case WM_MOUSEHWHEEL:
      ScrollTo(scroll_.x + ::MulDiv(GET_WHEEL_DELTA_WPARAM(wp), 3 * line, WHEEL_DELTA), scroll_.y);
      return 0;
    case WM_KEYDOWN: {
      RECT client;
      ::GetClientRect(wnd_, &client);
      switch (wp) {
        case VK_UP: ScrollTo(scroll_.x, scroll_.y - line); return 0;
        case VK_DOWN: ScrollTo(scroll_.x, scroll_.y + line); return 0;
        case VK_LEFT: ScrollTo(scroll_.x - line, scroll_.y); return 0;
        case VK_RIGHT: ScrollTo(scroll_.x + line, scroll_.y); return 0;
        case VK_PRIOR: ScrollTo(scroll_.x, scroll_.y - client.bottom); return 0;
        case VK_NEXT: ScrollTo(scroll_.x, scroll_.y + client.bottom); return 0;
        case VK_HOME: ScrollTo(0, 0); return 0;
        case VK_END: ScrollTo(scroll_.x, layout_.height); return 0;
        case VK_ESCAPE: ::PostMessageW(wnd_, WM_CLOSE, 0, 0); return 0;
        default: break;
      }
      break;
    }
    case WM_DPICHANGED: {
      UseDpi(HIWORD(wp));
      UpdateLayout();
      PlaceControls();
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(wnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      UpdateScrollBars();
      ::InvalidateRect(wnd_, nullptr, FALSE);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(wnd_, msg, wp, lp);
}

}  // namespace veldrix

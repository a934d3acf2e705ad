#include "win32/win32_main_view.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <stdexcept>

#include "win32/dpi.h"
#include "win32/port_select_dialog.h"
#include "win32/wide_text.h"

namespace veldrix {

namespace {

// Kept: the picture's class name (like the window's) is what automation
// scripts on users' PCs look for, so it keeps the name it has always had.
constexpr wchar_t kPictureClass[] = L"TImage";
constexpr UINT_PTR kSamplingTimer = 1;
constexpr UINT_PTR kRetryTimer = 2;
constexpr UINT_PTR kWatchTimer = 3;
constexpr UINT_PTR kTurnTimer = 4;
// Posted to the main window: press START (see PressStartOnceRunning).
constexpr UINT kStartOnceRunningMessage = WM_APP + 1;
// Posted to the main window: show the status texts last given.
constexpr UINT kApplyStatusMessage = WM_APP + 2;
// Posted to the main window: the peers' next turn.
constexpr UINT kTurnMessage = WM_APP + 3;
constexpr int kClientWidth = 440;
constexpr int kClientHeight = 552;  // without the status bar below it
constexpr int kComboDropHeight = 160;
// The status bar's parts end here at the design width (monitor, port,
// traffic); a wider window widens them in proportion.
constexpr int kStatusPartEnds[] = {170, 305, kClientWidth};

enum class Kind { Picture, SpeedButton, Button, Edit, GroupBox, Label, Combo };

// One control of the window, in the window's design units (96 DPI).
struct ControlDef {
  ControlId id;
  Kind kind;
  bool inGroupBox;
  int left, top, width, height;
  const char16_t* text;
  DWORD style;
  bool bigFont;
};

// In creation order. Tab-stop controls come in their tab order, so the dialog
// keys walk them in that order; the settings panel holds its own controls.
const ControlDef kControls[] = {
    {kIdPicture, Kind::Picture, false, 8, 8, 217, 536, u"", 0, false},
    {kIdTargetPlus1, Kind::SpeedButton, false, 309, 188, 34, 22, u"+1", 0, false},
    {kIdTargetMinus1, Kind::SpeedButton, false, 349, 188, 35, 22, u"-1", 0, false},
    {kIdTargetPlus100, Kind::SpeedButton, false, 231, 188, 34, 22, u"+100", 0, false},
    {kIdTargetMinus100, Kind::SpeedButton, false, 271, 188, 35, 22, u"-100", 0, false},
    {kIdHeadPlus100, Kind::SpeedButton, false, 311, 125, 33, 22, u"+100", 0, false},
    {kIdHeadPlus1000, Kind::SpeedButton, false, 232, 125, 33, 22, u"+1000", 0, false},
    {kIdHeadMinus100, Kind::SpeedButton, false, 349, 125, 35, 22, u"-100", 0, false},
    {kIdHeadMinus1000, Kind::SpeedButton, false, 270, 125, 35, 22, u"-1000", 0, false},
    {kIdEnterHead, Kind::Button, false, 357, 94, 75, 25, u"先頭デバイス", WS_TABSTOP | WS_VISIBLE, false},
    {kIdHeadDevice, Kind::Edit, false, 231, 98, 120, 21, u"R000", WS_TABSTOP | WS_VISIBLE, false},
    {kIdSample, Kind::Button, false, 357, 216, 75, 25, u"現在値取得", WS_TABSTOP, false},  // never shown
    {kIdInvert, Kind::Button, false, 357, 159, 75, 25, u"反転", WS_TABSTOP | WS_VISIBLE, false},
    {kIdSettingsPanel, Kind::GroupBox, false, 231, 296, 201, 248, u"設定", WS_VISIBLE, false},
    {kIdScaleLabel, Kind::Label, true, 14, 23, 64, 13, u"全体の尺度：", SS_LEFT | WS_VISIBLE, false},
    {kIdCaptureWidthLabel, Kind::Label, true, 40, 50, 38, 13, u"captW :", SS_RIGHT | WS_VISIBLE, false},
    {kIdCaptureHeightLabel, Kind::Label, true, 43, 77, 35, 13, u"captH :", SS_RIGHT | WS_VISIBLE, false},
    {kIdCaptureLeftLabel, Kind::Label, true, 45, 104, 33, 13, u"captL :", SS_RIGHT | WS_VISIBLE, false},
    // Kept: the second sample column sits under the label "pickXOff0 :" and the
    // first under "pickXOff1 :", as users know them from their notes.
    {kIdSecondSampleXLabel, Kind::Label, true, 25, 130, 53, 13, u"pickXOff0 :", SS_RIGHT | WS_VISIBLE, false},
    {kIdFirstSampleXLabel, Kind::Label, true, 25, 157, 53, 13, u"pickXOff1 :", SS_RIGHT | WS_VISIBLE, false},
    {kIdRowOffsetLabel, Kind::Label, true, 31, 185, 47, 13, u"pickYOff :", SS_RIGHT | WS_VISIBLE, false},
    {kIdApplyGeometry, Kind::SpeedButton, true, 32, 215, 49, 22, u"更新", 0, false},
    {kIdRestoreGeometry, Kind::SpeedButton, true, 87, 215, 90, 22, u"規定値に戻す", 0, false},
    // Kept: the design text "Edit1" is never seen; creation replaces it.
    {kIdScale, Kind::Edit, true, 86, 20, 107, 21, u"Edit1", ES_RIGHT | WS_TABSTOP | WS_VISIBLE, false},
    {kIdCaptureWidth, Kind::Edit, true, 86, 47, 107, 21, u"Edit1", ES_RIGHT | WS_TABSTOP | WS_VISIBLE, false},
    {kIdCaptureHeight, Kind::Edit, true, 86, 74, 107, 21, u"Edit1", ES_RIGHT | WS_TABSTOP | WS_VISIBLE, false},
    {kIdCaptureLeft, Kind::Edit, true, 86, 101, 107, 21, u"Edit1", ES_RIGHT | WS_TABSTOP | WS_VISIBLE, false},
    {kIdSecondSampleX, Kind::Edit, true, 86, 128, 107, 21, u"Edit1", ES_RIGHT | WS_TABSTOP | WS_VISIBLE, false},
    {kIdFirstSampleX, Kind::Edit, true, 86, 155, 107, 21, u"Edit1", ES_RIGHT | WS_TABSTOP | WS_VISIBLE, false},
    {kIdRowOffset, Kind::Edit, true, 86, 182, 107, 21, u"Edit1", ES_RIGHT | WS_TABSTOP | WS_VISIBLE, false},
    {kIdTargetDevice, Kind::Edit, false, 231, 161, 120, 21, u"R000", WS_TABSTOP | WS_VISIBLE, false},
    {kIdChangedDevice, Kind::Edit, false, 231, 41, 121, 31, u"", WS_TABSTOP | WS_VISIBLE, true},
    {kIdStartStop, Kind::Button, false, 357, 8, 75, 25, u"START", WS_TABSTOP | WS_VISIBLE, false},
    {kIdChangedState, Kind::Edit, false, 358, 41, 74, 31, u"", ES_READONLY | WS_VISIBLE, true},
    // Kept: the port box shows "ComboBox1" until an entry is selected.
    {kIdPortChoice, Kind::Combo, false, 231, 10, 120, 21, u"ComboBox1", WS_TABSTOP | WS_VISIBLE, false},
};

// Speed buttons click like buttons but never take the keyboard focus.
LRESULT CALLBACK SpeedButtonProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      ::SetCapture(wnd);
      ::SendMessageW(wnd, BM_SETSTATE, TRUE, 0);
      return 0;
    case WM_MOUSEMOVE:
      if (::GetCapture() == wnd) {
        RECT r;
        ::GetClientRect(wnd, &r);
        const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ::SendMessageW(wnd, BM_SETSTATE, ::PtInRect(&r, p), 0);
      }
      return 0;
    case WM_LBUTTONUP:
      if (::GetCapture() == wnd) {
        RECT r;
        ::GetClientRect(wnd, &r);
        const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        const bool inside = ::PtInRect(&r, p) != FALSE;
        ::ReleaseCapture();
        if (inside) {
          ::SendMessageW(::GetParent(wnd), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(wnd), BN_CLICKED),
                         reinterpret_cast<LPARAM>(wnd));
        }
      }
      return 0;
    case WM_CAPTURECHANGED:
      ::SendMessageW(wnd, BM_SETSTATE, FALSE, 0);
      break;
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(wnd, SpeedButtonProc, 0);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(wnd, msg, wp, lp);
}

// The settings panel holds its controls; their notifications go on to the window.
LRESULT CALLBACK GroupBoxProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return ::SendMessageW(::GetParent(wnd), msg, wp, lp);
    case WM_ERASEBKGND: {
      RECT r;
      ::GetClientRect(wnd, &r);
      ::FillRect(reinterpret_cast<HDC>(wp), &r, ::GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(wnd, GroupBoxProc, 0);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(wnd, msg, wp, lp);
}

// The closed box is as high as the design says; its text field follows from
// that (the frame around the field differs between systems, so measure it).
void FitComboHeight(HWND combo, int height) {
  COMBOBOXINFO info{};
  info.cbSize = sizeof(info);
  LRESULT field = ::SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
  // Step from the last value asked for: some systems report the field height
  // with a padding that setting it does not include.
  for (int attempt = 0; attempt < 3 && field > 0 && ::GetComboBoxInfo(combo, &info); ++attempt) {
    const int closed = info.rcButton.bottom + info.rcButton.top;  // the button sits centred in the closed box
    if (closed == height) return;
    field += height - closed;
    if (field <= 0) return;
    ::SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
  }
}

// Labels take the size of their caption in their font, as auto-sized labels
// do: a left-aligned one keeps its left edge, a right-aligned one its right edge.
template <typename Scale>
void AutoSizeLabel(HWND label, const ControlDef& def, Scale scale) {
  HDC dc = ::GetDC(label);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(label, WM_GETFONT, 0, 0)));
  RECT text{0, 0, 0, 0};
  ::DrawTextW(dc, WidePtr(def.text), -1, &text, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, old);
  ::ReleaseDC(label, dc);
  const int width = text.right - text.left;
  const int left = (def.style & SS_RIGHT) ? scale(def.left + def.width) - width : scale(def.left);
  ::MoveWindow(label, left, scale(def.top), width, scale(def.height), TRUE);
}

BOOL CALLBACK AddWorkArea(HMONITOR monitor, HDC, LPRECT, LPARAM lp) {
  auto* areas = reinterpret_cast<std::vector<ScreenArea>*>(lp);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
  const ScreenArea area{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  if (info.dwFlags & MONITORINFOF_PRIMARY) {
    areas->insert(areas->begin(), area);
  } else {
    areas->push_back(area);
  }
  return TRUE;
}

}  // namespace

Win32MainView::Win32MainView(HINSTANCE instance, std::u16string caption, std::u16string programTitle)
    : instance_(instance),
      caption_(std::move(caption)),
      programTitle_(std::move(programTitle)),
      calibration_(instance, picture_) {}

Win32MainView::~Win32MainView() {
  if (wnd_ && ::IsWindow(wnd_)) {
    destroying_ = true;
    logic_ = nullptr;
    ::DestroyWindow(wnd_);
  }
  if (font_) ::DeleteObject(font_);
  if (bigFont_) ::DeleteObject(bigFont_);
}

void Win32MainView::Create() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance_;
  wc.hIcon = static_cast<HICON>(::LoadImageW(instance_, L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                             ::GetSystemMetrics(SM_CYICON), 0));
  wc.hIconSm = static_cast<HICON>(::LoadImageW(instance_, L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                               ::GetSystemMetrics(SM_CYSMICON), 0));
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::runtime_error("Unable to register the main window class");
  }

  WNDCLASSEXW pc{};
  pc.cbSize = sizeof(pc);
  pc.style = CS_DBLCLKS;  // a double-click opens the calibration view
  pc.lpfnWndProc = PictureProc;
  pc.hInstance = instance_;
  pc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  pc.lpszClassName = kPictureClass;
  if (!::RegisterClassExW(&pc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::runtime_error("Unable to register the picture class");
  }

  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME | WS_CLIPCHILDREN;
  // Created on the primary monitor; creation then moves it to its place.
  wnd_ = ::CreateWindowExW(WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, kWindowClass, WidePtr(caption_), style, 0, 0,
                           kClientWidth, kClientHeight, nullptr, nullptr, instance_, this);
  if (!wnd_) throw std::runtime_error("Unable to create the main window");
  dpi_ = DpiOf(wnd_);
  CreateControls();
  Layout(dpi_);
  SetClientSize(dpi_);
}

HWND Win32MainView::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void Win32MainView::CreateControls() {
  HWND settingsPanel = nullptr;
  for (const ControlDef& def : kControls) {
    const wchar_t* cls = WC_BUTTONW;
    DWORD style = WS_CHILD | WS_GROUP | WS_CLIPSIBLINGS | def.style;
    DWORD exStyle = 0;
    switch (def.kind) {
      case Kind::Picture:
        cls = kPictureClass;
        style |= WS_VISIBLE;
        break;
      case Kind::SpeedButton:
        style |= BS_PUSHBUTTON | WS_VISIBLE;
        break;
      case Kind::Button:
        style |= BS_PUSHBUTTON;
        break;
      case Kind::Edit:
        cls = WC_EDITW;
        style |= ES_AUTOHSCROLL;
        exStyle = WS_EX_CLIENTEDGE;
        break;
      case Kind::GroupBox:
        style |= BS_GROUPBOX | WS_CLIPCHILDREN;
        exStyle = WS_EX_CONTROLPARENT;
        break;
      case Kind::Label:
        cls = WC_STATICW;
        style |= SS_NOPREFIX;
        break;
      case Kind::Combo:
        cls = WC_COMBOBOXW;
        style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL;
        break;
    }
    HWND parent = def.inGroupBox ? settingsPanel : wnd_;
    HWND child = ::CreateWindowExW(exStyle, cls, WidePtr(def.text), style, 0, 0, 0, 0, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(def.id)), instance_, nullptr);
    if (!child) throw std::runtime_error("Unable to create the window's controls");
    controls_[def.id] = child;
    // A combo box does not pass its creation text on to its edit field.
    if (def.kind == Kind::Combo) ::SetWindowTextW(child, WidePtr(def.text));
    if (def.kind == Kind::SpeedButton) ::SetWindowSubclass(child, SpeedButtonProc, 0, 0);
    if (def.kind == Kind::GroupBox) {
      ::SetWindowSubclass(child, GroupBoxProc, 0, 0);
      settingsPanel = child;
    }
    if (def.kind == Kind::Picture) ::SetWindowLongPtrW(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  // Below the designed area; it is never a tab stop and takes no focus. No
  // size grip: the window may be resized, but its controls stay as they are.
  // A part's text cut at its edge (a covering window's name) shows whole as
  // its tooltip.
  HWND statusBar = ::CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SBT_TOOLTIPS,
                                     0, 0, 0, 0, wnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdStatusBar)),
                                     instance_, nullptr);
  if (!statusBar) throw std::runtime_error("Unable to create the window's controls");
  controls_[kIdStatusBar] = statusBar;
}

void Win32MainView::Layout(UINT dpi) {
  HFONT font = CreateTahoma(11, FW_NORMAL, dpi);
  HFONT bigFont = CreateTahoma(19, FW_BOLD, dpi);
  auto scale = [dpi](int v) { return ScaleToDpi(v, dpi); };
  ::SendMessageW(wnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const ControlDef& def : kControls) {
    HWND child = Control(def.id);
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(def.bigFont ? bigFont : font), TRUE);
    const int height = def.kind == Kind::Combo ? scale(def.height + kComboDropHeight) : scale(def.height);
    ::MoveWindow(child, scale(def.left), scale(def.top), scale(def.width), height, TRUE);
    if (def.kind == Kind::Combo) FitComboHeight(child, scale(def.height));
    if (def.kind == Kind::Label) AutoSizeLabel(child, def, scale);
  }
  ::SendMessageW(Control(kIdStatusBar), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  FitStatusBar();
  if (font_) ::DeleteObject(font_);
  if (bigFont_) ::DeleteObject(bigFont_);
  font_ = font;
  bigFont_ = bigFont;
}

void Win32MainView::FitStatusBar() {
  HWND statusBar = Control(kIdStatusBar);
  if (!statusBar) return;
  // The bar places itself along the parent's bottom edge when told of a size.
  ::SendMessageW(statusBar, WM_SIZE, 0, 0);
  RECT client;
  ::GetClientRect(wnd_, &client);
  int ends[std::size(kStatusPartEnds)];
  for (std::size_t i = 0; i < std::size(kStatusPartEnds); ++i) {
    ends[i] = ::MulDiv(client.right, kStatusPartEnds[i], kClientWidth);
  }
  ends[std::size(kStatusPartEnds) - 1] = -1;  // the last part reaches the right edge
  ::SendMessageW(statusBar, SB_SETPARTS, std::size(kStatusPartEnds), reinterpret_cast<LPARAM>(ends));
}

void Win32MainView::SetClientSize(UINT dpi) {
  RECT bar{};
  ::GetWindowRect(Control(kIdStatusBar), &bar);
  const int width = ScaleToDpi(kClientWidth, dpi);
  const int height = ScaleToDpi(kClientHeight, dpi) + (bar.bottom - bar.top);
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(wnd_, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(wnd_, GWL_EXSTYLE));
  const RECT outer = OuterRectFor(RECT{0, 0, width, height}, style, exStyle, dpi);
  ::SetWindowPos(wnd_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Whatever the frame metrics say, the client area is what counts.
  RECT client, window;
  ::GetClientRect(wnd_, &client);
  ::GetWindowRect(wnd_, &window);
  const int dw = width - (client.right - client.left);
  const int dh = height - (client.bottom - client.top);
  if (dw != 0 || dh != 0) {
    ::SetWindowPos(wnd_, nullptr, 0, 0, window.right - window.left + dw, window.bottom - window.top + dh,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void Win32MainView::Show(int showCommand) {
  ::ShowWindow(wnd_, showCommand);
  ::UpdateWindow(wnd_);
}

void Win32MainView::PressStartOnceRunning() { ::PostMessageW(wnd_, kStartOnceRunningMessage, 0, 0); }

void Win32MainView::Dispatch(const std::function<void(MainWindow&)>& handler) {
  if (MainWindow* logic = logic_) logic->HandleEvent([&] { handler(*logic); });
}

void Win32MainView::DispatchService(const std::function<void(MainWindow&)>& handler) {
  if (MainWindow* logic = logic_) logic->HandleServiceEvent([&] { handler(*logic); });
}

bool Win32MainView::UserInputWaiting() { return HIWORD(::GetQueueStatus(QS_MOUSEBUTTON | QS_KEY)) != 0; }

void Win32MainView::ScheduleTurn(std::uint32_t delayMs) {
  if (destroying_) return;
  // A posted message comes before the user's input, the timers and the
  // repaints: with any of them waiting, the turn waits for a timer message,
  // which comes after them, so that a flood of lines can hold up none of it.
  if (delayMs == 0 && HIWORD(::GetQueueStatus(QS_INPUT | QS_TIMER | QS_PAINT)) == 0) {
    if (turnPosted_) return;
    turnPosted_ = ::PostMessageW(wnd_, kTurnMessage, 0, 0) != 0;
    if (turnPosted_) return;
  }
  ::SetTimer(wnd_, kTurnTimer, std::max<UINT>(delayMs, USER_TIMER_MINIMUM), nullptr);
}

LRESULT CALLBACK Win32MainView::WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    auto* self = static_cast<Win32MainView*>(create->lpCreateParams);
    ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->wnd_ = wnd;
  }
  auto* self = reinterpret_cast<Win32MainView*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (!self) return ::DefWindowProcW(wnd, msg, wp, lp);
  return self->OnMessage(msg, wp, lp);
}

LRESULT Win32MainView::OnMessage(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (lp != 0) OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_TIMER:
      if (wp == kSamplingTimer && timerRunning_) DispatchService([](MainWindow& w) { w.OnSample(); });
      if (wp == kRetryTimer && retryTimerRunning_) DispatchService([](MainWindow& w) { w.OnRetry(); });
      if (wp == kWatchTimer && watchTimerRunning_) DispatchService([](MainWindow& w) { w.OnWatch(); });
      if (wp == kTurnTimer) {
        ::KillTimer(wnd_, kTurnTimer);
        DispatchService([](MainWindow& w) { w.OnTurn(); });
      }
      return 0;
    case kTurnMessage:
      turnPosted_ = false;
      DispatchService([](MainWindow& w) { w.OnTurn(); });
      return 0;
    case kApplyStatusMessage:
      ApplyStatus();
      return 0;
    case WM_DISPLAYCHANGE:
      Dispatch([](MainWindow& w) { w.OnDisplayChange(); });
      return 0;
    case kStartOnceRunningMessage:
      Dispatch([](MainWindow& w) { w.OnStartAtOnce(); });
      return 0;
    case WM_SIZE:
      FitStatusBar();
      return 0;
    case WM_CTLCOLORSTATIC:
      // Read-only, but it looks like an edit.
      if (reinterpret_cast<HWND>(lp) == Control(kIdChangedState)) {
        HDC dc = reinterpret_cast<HDC>(wp);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
      }
      {
        // Labels and the group box caption sit on the window's button face.
        HDC dc = reinterpret_cast<HDC>(wp);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(wnd_, focus)) lastFocus_ = focus;
      }
      break;
    case WM_SETFOCUS: {
      HWND target = lastFocus_ && ::IsWindow(lastFocus_) && ::IsWindowEnabled(lastFocus_)
                        ? lastFocus_
                        : ::GetNextDlgTabItem(wnd_, nullptr, FALSE);
      if (target) ::SetFocus(target);
      return 0;
    }
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wp);
      Layout(dpi_);
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(wnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      // The status bar's height follows its font, not the DPI: size the client exactly.
      SetClientSize(dpi_);
      return 0;
    }
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Windows is shutting down or the user signs off: the process may end as
      // soon as this returns, so the exit path (port closed, settings saved)
      // runs now.
      if (wp && ::IsWindow(wnd_)) ::DestroyWindow(wnd_);
      return 0;
    case WM_DESTROY:
      destroying_ = true;
      Dispatch([](MainWindow& w) { w.OnDestroy(); });
      ::KillTimer(wnd_, kSamplingTimer);
      ::KillTimer(wnd_, kRetryTimer);
      ::KillTimer(wnd_, kWatchTimer);
      ::KillTimer(wnd_, kTurnTimer);
      timerRunning_ = false;
      retryTimerRunning_ = false;
      watchTimerRunning_ = false;
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(wnd_, msg, wp, lp);
}

void Win32MainView::OnCommand(int id, int code) {
  if (code == EN_CHANGE) {
    // The device texts are the user's to type; the logic keeps what they say.
    if (id == kIdHeadDevice) Dispatch([this](MainWindow& w) { w.OnHeadDeviceEdited(Text(kIdHeadDevice)); });
    if (id == kIdTargetDevice) Dispatch([this](MainWindow& w) { w.OnTargetDeviceEdited(Text(kIdTargetDevice)); });
    return;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case kIdStartStop: Dispatch([](MainWindow& w) { w.OnStartStop(); }); break;
    case kIdEnterHead: Dispatch([](MainWindow& w) { w.OnEnterHead(); }); break;
    case kIdSample: Dispatch([](MainWindow& w) { w.OnSample(); }); break;
    case kIdInvert: Dispatch([](MainWindow& w) { w.OnInvert(); }); break;
    case kIdTargetPlus1: Dispatch([](MainWindow& w) { w.OnStepTarget(1); }); break;
    case kIdTargetMinus1: Dispatch([](MainWindow& w) { w.OnStepTarget(-1); }); break;
    case kIdTargetPlus100: Dispatch([](MainWindow& w) { w.OnStepTarget(100); }); break;
    case kIdTargetMinus100: Dispatch([](MainWindow& w) { w.OnStepTarget(-100); }); break;
    case kIdHeadPlus100: Dispatch([](MainWindow& w) { w.OnStepHead(100); }); break;
    case kIdHeadPlus1000: Dispatch([](MainWindow& w) { w.OnStepHead(1000); }); break;
    case kIdHeadMinus100: Dispatch([](MainWindow& w) { w.OnStepHead(-100); }); break;
    case kIdHeadMinus1000: Dispatch([](MainWindow& w) { w.OnStepHead(-1000); }); break;
    case kIdApplyGeometry: Dispatch([](MainWindow& w) { w.OnApplyGeometry(); }); break;
    case kIdRestoreGeometry: Dispatch([](MainWindow& w) { w.OnRestoreGeometry(); }); break;
    default: break;
  }
}

LRESULT CALLBACK Win32MainView::PictureProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* self = reinterpret_cast<Win32MainView*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // painting covers every pixel
    case WM_PAINT:
      if (self) {
        self->PaintPicture(wnd);
        return 0;
      }
      break;
    case WM_LBUTTONDBLCLK:
      if (self) self->Dispatch([](MainWindow& w) { w.OnOpenCalibration(); });
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(wnd, msg, wp, lp);
}

// The bitmap unscaled from the top-left corner, clipped; the rest in the window colour.
void Win32MainView::PaintPicture(HWND wnd) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(wnd, &ps);
  RECT client;
  ::GetClientRect(wnd, &client);
  const int w = std::min<int>(picture_.Width(), client.right);
  const int h = std::min<int>(picture_.Height(), client.bottom);
  if (w > 0 && h > 0) ::BitBlt(dc, 0, 0, w, h, picture_.Dc(), 0, 0, SRCCOPY);
  HBRUSH face = ::GetSysColorBrush(COLOR_BTNFACE);
  const int paintedW = std::max(w, 0), paintedH = std::max(h, 0);
  if (paintedH > 0) {
    const RECT right{paintedW, 0, client.right, paintedH};
    ::FillRect(dc, &right, face);
  }
  const RECT below{0, paintedH, client.right, client.bottom};
  ::FillRect(dc, &below, face);
  ::EndPaint(wnd, &ps);
}

std::u16string Win32MainView::Text(int id) const {
  HWND wnd = Control(id);
  const int length = ::GetWindowTextLengthW(wnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(wnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return ToU16(text);
}

void Win32MainView::SetText(int id, const std::u16string& text) {
  // An unchanged text is left alone: setting it again would move the caret
  // and drop the selection of a field the user is in.
  if (Text(id) != text) ::SetWindowTextW(Control(id), WidePtr(text));
}

void Win32MainView::ShowRunning(bool running) { SetText(kIdStartStop, running ? u"STOP" : u"START"); }

void Win32MainView::AddPortEntry(const std::u16string& text) {
  ::SendMessageW(Control(kIdPortChoice), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WidePtr(text)));
}

int Win32MainView::PortEntryCount() {
  return static_cast<int>(::SendMessageW(Control(kIdPortChoice), CB_GETCOUNT, 0, 0));
}

int Win32MainView::SelectedPortEntry() {
  return static_cast<int>(::SendMessageW(Control(kIdPortChoice), CB_GETCURSEL, 0, 0));
}

void Win32MainView::SelectPortEntry(int index) {
  ::SendMessageW(Control(kIdPortChoice), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void Win32MainView::ShowPortText(const std::u16string& text) {
  HWND combo = Control(kIdPortChoice);
  // No entry selected (that also empties the field), then the text, with no
  // part of it highlighted.
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  ::SetWindowTextW(combo, WidePtr(text));
  ::SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(-1, 0));
}

void Win32MainView::EnablePortChoice(bool enabled) { ::EnableWindow(Control(kIdPortChoice), enabled ? TRUE : FALSE); }

std::uint16_t Win32MainView::AskForPort(const std::vector<std::uint16_t>& ports) {
  return ShowSelectPortDialog(MessageBoxOwner(), ports);
}

void Win32MainView::ShowChange(const std::u16string& device, const std::u16string& state) {
  SetText(kIdChangedDevice, device);
  SetText(kIdChangedState, state);
}

GeometryTexts Win32MainView::GeometryFields() {
  return GeometryTexts{Text(kIdScale),        Text(kIdCaptureWidth),  Text(kIdCaptureHeight), Text(kIdCaptureLeft),
                       Text(kIdSecondSampleX), Text(kIdFirstSampleX), Text(kIdRowOffset)};
}

void Win32MainView::ShowGeometryFields(const GeometryTexts& texts) {
  SetText(kIdScale, texts.scale);
  SetText(kIdCaptureWidth, texts.captureWidth);
  SetText(kIdCaptureHeight, texts.captureHeight);
  SetText(kIdCaptureLeft, texts.captureLeft);
  SetText(kIdSecondSampleX, texts.secondSampleX);
  SetText(kIdFirstSampleX, texts.firstSampleX);
  SetText(kIdRowOffset, texts.rowOffset);
}

void Win32MainView::PictureChanged() { ::InvalidateRect(Control(kIdPicture), nullptr, FALSE); }

void Win32MainView::ShowStatus(const StatusTexts& texts) {
  // The status bar repaints as its text is set, which takes milliseconds under
  // Wine: drawn once the message in hand is done, it never delays a reply.
  pendingStatus_ = texts;
  if (statusPosted_) return;
  statusPosted_ = ::PostMessageW(wnd_, kApplyStatusMessage, 0, 0) != 0;
  if (!statusPosted_) ApplyStatus();
}

void Win32MainView::ApplyStatus() {
  statusPosted_ = false;
  HWND statusBar = Control(kIdStatusBar);
  const StatusTexts& texts = pendingStatus_;
  const std::u16string* parts[] = {&texts.monitor, &texts.port, &texts.traffic};
  std::u16string* shown[] = {&shownStatus_.monitor, &shownStatus_.port, &shownStatus_.traffic};
  for (int i = 0; i < 3; ++i) {
    // Every tick sends the texts; only a changed part is redrawn.
    if (*parts[i] == *shown[i]) continue;
    *shown[i] = *parts[i];
    ::SendMessageW(statusBar, SB_SETTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(WidePtr(*parts[i])));
    ::SendMessageW(statusBar, SB_SETTIPTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(WidePtr(*parts[i])));
  }
}

void Win32MainView::ShowCalibration(const CalibrationView& view) {
  if (destroying_) return;
  calibration_.Show(wnd_, view);
}

void Win32MainView::Start() {
  if (timerRunning_) return;
  timerRunning_ = true;
  ::SetTimer(wnd_, kSamplingTimer, samplingIntervalMs_, nullptr);  // a fresh period
}

void Win32MainView::Stop() {
  if (!timerRunning_) return;
  timerRunning_ = false;
  ::KillTimer(wnd_, kSamplingTimer);
}

void Win32MainView::StartRetryTimer(std::uint32_t ms) {
  retryTimerRunning_ = true;
  ::SetTimer(wnd_, kRetryTimer, ms, nullptr);
}

void Win32MainView::StartWatchTimer(std::uint32_t ms) {
  watchTimerRunning_ = true;
  ::SetTimer(wnd_, kWatchTimer, ms, nullptr);
}

void Win32MainView::StopWatchTimer() {
  watchTimerRunning_ = false;
  ::KillTimer(wnd_, kWatchTimer);
}

void Win32MainView::StopRetryTimer() {
  retryTimerRunning_ = false;
  ::KillTimer(wnd_, kRetryTimer);
}

HWND Win32MainView::MessageBoxOwner() const { return destroying_ ? nullptr : wnd_; }

void Win32MainView::ShowMessage(const std::u16string& text) {
  ::MessageBoxW(MessageBoxOwner(), WidePtr(text), WidePtr(programTitle_), MB_OK);
}

void Win32MainView::ShowErrorBox(const std::u16string& text) {
  ::MessageBoxW(MessageBoxOwner(), WidePtr(text), WidePtr(programTitle_), MB_OK | MB_ICONERROR);
}

void Win32MainView::MoveWindowTo(WindowPoint position) {
  ::SetWindowPos(wnd_, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

WindowSize Win32MainView::OuterSize() {
  RECT r{};
  ::GetWindowRect(wnd_, &r);
  return WindowSize{r.right - r.left, r.bottom - r.top};
}

WindowPoint Win32MainView::RestoredPosition() {
  if (::IsIconic(wnd_)) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (::GetWindowPlacement(wnd_, &placement)) {
      // The placement is in work-area coordinates of the window's monitor.
      MONITORINFO info{};
      info.cbSize = sizeof(info);
      ::GetMonitorInfoW(::MonitorFromRect(&placement.rcNormalPosition, MONITOR_DEFAULTTOPRIMARY), &info);
      return WindowPoint{placement.rcNormalPosition.left + (info.rcWork.left - info.rcMonitor.left),
                         placement.rcNormalPosition.top + (info.rcWork.top - info.rcMonitor.top)};
    }
  }
  RECT r{};
  ::GetWindowRect(wnd_, &r);
  return WindowPoint{r.left, r.top};
}

std::vector<ScreenArea> Win32MainView::MonitorWorkAreas() {
  std::vector<ScreenArea> areas;
  ::EnumDisplayMonitors(nullptr, nullptr, AddWorkArea, reinterpret_cast<LPARAM>(&areas));
  return areas;
}

std::int32_t Win32MainView::TitleBarHeight() {
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(wnd_, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(wnd_, GWL_EXSTYLE));
  // Above an empty client area sit exactly the caption and the top frame.
  return -OuterRectFor(RECT{0, 0, 0, 0}, style, exStyle, dpi_).top;
}

}  // namespace veldrix

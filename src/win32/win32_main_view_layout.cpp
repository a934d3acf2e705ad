// The main window's controls: what they are and where they sit (one table, in
// the window's design units), how the window and they are created, and how
// they are laid out for a DPI.
#include "win32/win32_main_view.h"

#include <commctrl.h>

#include <iterator>
#include <stdexcept>

#include "win32/dpi.h"
#include "win32/subclassed_controls.h"
#include "win32/wide_text.h"

namespace veldrix {

namespace {

// Kept: the picture's class name (like the window's) is what automation
// scripts on users' PCs look for, so it keeps the name it has always had.
constexpr wchar_t kPictureClass[] = L"TImage";
constexpr int kClientWidth = 440;
constexpr int kClientHeight = 552;  // without the status bar below it
constexpr int kComboDropHeight = 160;
// The status bar's parts end here at the design width (monitor, port,
// traffic); a wider window widens them in proportion.
constexpr int kStatusPartEnds[] = {170, 305, kClientWidth};

// What a control is. The step buttons (+1, -100, ...), 更新 and 規定値に戻す are
// NoFocusButtons: they click without taking the focus from the field the user is in.
enum class Kind { Picture, NoFocusButton, Button, Edit, GroupBox, Label, Combo };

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
    {kIdTargetPlus1, Kind::NoFocusButton, false, 309, 188, 34, 22, u"+1", 0, false},
    {kIdTargetMinus1, Kind::NoFocusButton, false, 349, 188, 35, 22, u"-1", 0, false},
    {kIdTargetPlus100, Kind::NoFocusButton, false, 231, 188, 34, 22, u"+100", 0, false},
    {kIdTargetMinus100, Kind::NoFocusButton, false, 271, 188, 35, 22, u"-100", 0, false},
    {kIdHeadPlus100, Kind::NoFocusButton, false, 311, 125, 33, 22, u"+100", 0, false},
    {kIdHeadPlus1000, Kind::NoFocusButton, false, 232, 125, 33, 22, u"+1000", 0, false},
    {kIdHeadMinus100, Kind::NoFocusButton, false, 349, 125, 35, 22, u"-100", 0, false},
    {kIdHeadMinus1000, Kind::NoFocusButton, false, 270, 125, 35, 22, u"-1000", 0, false},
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
    {kIdApplyGeometry, Kind::NoFocusButton, true, 32, 215, 49, 22, u"更新", 0, false},
    {kIdRestoreGeometry, Kind::NoFocusButton, true, 87, 215, 90, 22, u"規定値に戻す", 0, false},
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

}  // namespace

void Win32MainView::Create() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = WindowProcOf<Win32MainView, &Win32MainView::OnMessage>;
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
  pc.lpfnWndProc = WindowProcOf<Win32MainView, &Win32MainView::OnPictureMessage>;
  pc.hInstance = instance_;
  pc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  pc.lpszClassName = kPictureClass;
  if (!::RegisterClassExW(&pc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::runtime_error("Unable to register the picture class");
  }

  // From the window's first message on, what escapes a handler is told here.
  SetWindowErrorReporter(this);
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
      case Kind::NoFocusButton:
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
    // The picture finds the view again from its creation on.
    void* owner = def.kind == Kind::Picture ? this : nullptr;
    HWND child = ::CreateWindowExW(exStyle, cls, WidePtr(def.text), style, 0, 0, 0, 0, parent,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(def.id)), instance_, owner);
    if (!child) throw std::runtime_error("Unable to create the window's controls");
    controls_[def.id] = child;
    // A combo box does not pass its creation text on to its edit field.
    if (def.kind == Kind::Combo) ::SetWindowTextW(child, WidePtr(def.text));
    if (def.kind == Kind::NoFocusButton) SubclassAsNoFocusButton(child);
    if (def.kind == Kind::GroupBox) {
      SubclassAsGroupBox(child);
      settingsPanel = child;
    }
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

}  // namespace veldrix

// monitor-sim: a stand-in for the other application's batch monitor window,
// for trying VELDRIX without it. The window layout is what VELDRIX walks to:
// the top-level window, its first child (a toolbar), that child's next sibling
// (a container) and the container's first child, the grid pane.
//
// monitor-sim [--on R000,R003] [--head R000] [--pos X,Y] [--log FILE] [--alone] [--linger]
//             [--flip DEVICE:MIN-MAX] [--pulse DEVICE:WIDTH:EVERY]
//             [--row-pitch PX] [--columns STATE,LAMP] [--scale S]
//
// --flip R006:300-900: the program behind the monitor turns R006 over by
// itself, again and again, each time after a random wait of 300 to 900 ms.
// --pulse R007:100:1000: it turns R007 ON for 100 ms, then OFF again, every
// 1000 ms. No input is involved, only a repaint, as when a PLC changes a relay.
// Each change is painted first, then logged with its time on the
// performance counter in ms (the clock VELDRIX's change times come from):
//   self R006 ON t=123456
//
// --row-pitch, --columns, --scale: a grid other than the default one (rows
// 36 px apart, the state cell at x 465 and the lamp at x 680, at 100 %): the
// rows PX apart (the header as tall), the state cell and the lamp (90 px wide
// each) beginning at these x, every size drawn at display scaling S (1.25 for
// 125 %), as the calibration has to find them.
//
// --alone: when a window titled 一括モニタ is open already (the real monitor, or
// another monitor-sim), log "refused ..." and end with exit code 3 without a
// window, so that a self-test never drives the user's real monitor.
//
// --linger: the process goes on running after its window is closed (it logs
// "closed"), as an application does whose batch monitor is only one of its
// windows; it ends when it is killed.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "grid_model.h"

namespace {

// "一括モニタ", written as code units so the source encoding cannot alter it.
const wchar_t kTitle[] = L"\u4E00\u62EC\u30E2\u30CB\u30BF";
// Registered once each in wWinMain, where a window can only be created from its class after that.
const wchar_t kFrameClass[] = L"VeldrixMonitorSimFrame";
const wchar_t kToolbarClass[] = L"VeldrixMonitorSimToolbar";
const wchar_t kContainerClass[] = L"VeldrixMonitorSimContainer";
const wchar_t kPaneClass[] = L"VeldrixMonitorSimGrid";
// Client height of the frame is this plus msim::kPaneHeight, and the container starts at this y,
// directly below the toolbar.
constexpr int kToolbarHeight = 28;
// Posted by wWinMain once the windows exist and are shown; FrameProc answers it with the "ready"
// log line.
constexpr UINT kMsgReady = WM_APP + 1;

msim::GridModel g_model;
FILE* g_log = nullptr;
HWND g_frame = nullptr;
HWND g_toolbar = nullptr;
HWND g_pane = nullptr;
HFONT g_font = nullptr;
bool g_linger = false;

// The changes monitor-sim makes by itself.
struct Flip {
  std::string device;
  int minMs = 0, maxMs = 0;
};
struct Pulse {
  std::string device;
  int widthMs = 0, everyMs = 0;
};
std::vector<Flip> g_flips;
std::vector<Pulse> g_pulses;
constexpr UINT_PTR kFlipTimer = 100;      // + the flip's index
constexpr UINT_PTR kPulseOnTimer = 200;   // + the pulse's index
constexpr UINT_PTR kPulseOffTimer = 300;  // + the pulse's index
unsigned g_random = 12345;

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  // The first call only measures. The length passed leaves out the terminating NUL, so n is the
  // exact byte count of the string. An empty text has to return before this, as the API rejects a
  // length of 0.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // ASCII texts only

void Log(const std::vector<std::string>& lines) {
  if (!g_log) return;
  for (const auto& line : lines) std::fprintf(g_log, "%s\n", line.c_str());
  // Flushed after each batch, so that a process following the file sees the lines while the window
  // is still open.
  std::fflush(g_log);
}

// The model's colours are 0xRRGGBB while a COLORREF keeps red in the low byte: 0xFF8000 becomes
// RGB(255, 128, 0), which is stored as 0x0080FF.
COLORREF Colour(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The right and bottom edges are exclusive, so a call with t and t + 1 draws a line one pixel
// high. The brush lives for this call only.
void Fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
  const RECT rc{l, t, r, b};
  HBRUSH brush = CreateSolidBrush(c);
  FillRect(dc, &rc, brush);
  DeleteObject(brush);
}

// Text is clipped to its cell, so it never reaches a neighbouring cell.
void Text(HDC dc, int l, int t, int r, int b, const std::wstring& s, COLORREF fg, UINT align = DT_LEFT) {
  // Leaves 6 pixels free on the left and 4 on the right, inside the cell the caller names.
  RECT rc{l + 6, t, r - 4, b};
  SetTextColor(dc, fg);
  SetBkMode(dc, TRANSPARENT);
  // DT_VCENTER takes effect only together with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand
  // from being drawn as an underline.
  DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &rc, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

void PaintGrid(HDC dc) {
  using namespace msim;
  const PaneLayout& l = g_model.Layout();
  const COLORREF line = RGB(128, 128, 128);
  const int width = l.S(l.Width());
  const int height = l.Height();
  // Every size at the display scaling, truncated; rules stay one pixel wide.
  const auto x = [&](int v) { return l.S(v); };
  Fill(dc, 0, 0, width, height, RGB(240, 240, 240));
  HGDIOBJ oldFont = SelectObject(dc, g_font);

  const Column address = l.Address(), state = l.StateCell(), onOff = l.OnOffText(), lamp = l.Lamp();
  // Header band.
  const int headerBottom = l.BandTop(1);
  Fill(dc, 0, 0, width, headerBottom, RGB(212, 208, 200));
  const std::pair<Column, const wchar_t*> heads[] = {
      {kNumberColumn, L"No."}, {kCommentColumn, L"Comment"}, {address, L"Device"},
      {state, L"State"},       {onOff, L"ON/OFF"},          {lamp, L"Lamp"}};
  for (const auto& [col, caption] : heads) Text(dc, x(col.left), 0, x(col.right), headerBottom, caption, RGB(0, 0, 0));

  for (int i = 0; i < kRows; ++i) {
    const int top = l.BandTop(i + 1);
    const int bottom = l.BandTop(i + 2);
    const bool on = g_model.IsOn(i);
    const bool rowSelected = g_model.selectedRow() == i;
    const std::string device = g_model.DeviceAt(i);

    Fill(dc, 0, top, width, top + 1, line);
    Text(dc, x(kNumberColumn.left), top, x(kNumberColumn.right), bottom, std::to_wstring(i + 1), RGB(96, 96, 96),
         DT_RIGHT);

    // Device address; row 0's is the head cell, which also takes the head entry.
    std::wstring text = Wide(device);
    COLORREF addrBg = RGB(255, 255, 255), addrFg = RGB(0, 0, 0);
    if (i == 0 && g_model.focus() == Focus::HeadCell) {
      addrBg = RGB(0, 84, 166);
      addrFg = RGB(255, 255, 255);
    } else if (i == 0 && g_model.focus() == Focus::HeadEntry) {
      addrBg = RGB(255, 255, 200);
      text = Wide(g_model.entryText()) + L"_";
    } else if (rowSelected) {
      addrBg = RGB(200, 220, 255);
    }
    Fill(dc, x(address.left) + 1, top + 1, x(address.right), bottom, addrBg);
    Text(dc, x(address.left), top + 1, x(address.right), bottom, text, addrFg);

    Fill(dc, x(state.left), top + 1, x(state.right), bottom, Colour(g_model.StateCellColour(i)));
    if (onOff.right > onOff.left) {
      Text(dc, x(onOff.left), top + 1, x(onOff.right), bottom, on ? L"ON" : L"OFF",
           on ? RGB(192, 0, 0) : RGB(96, 96, 96));
    }
    Fill(dc, x(lamp.left), top + 1, x(lamp.right), bottom, Colour(g_model.LampColour(i)));
  }
  // Column rules, all well away from the two sample columns.
  for (int v : {kCommentColumn.left, address.left, state.left, onOff.left, lamp.left, lamp.right}) {
    Fill(dc, x(v), 0, x(v) + 1, height, line);
  }
  SelectObject(dc, oldFont);
}

// Paints into a bitmap of the full client size and copies it over in one go, so that no half-drawn
// state is seen. BeginPaint also marks the area as painted; without it WM_PAINT would keep coming.
// A plain function pointer is enough, as the painters take their data from the globals.
void PaintBuffered(HWND hwnd, void (*paint)(HDC, const RECT&)) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT rc;
  GetClientRect(hwnd, &rc);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bmp = CreateCompatibleBitmap(dc, rc.right, rc.bottom);
  HGDIOBJ old = SelectObject(mem, bmp);
  paint(mem, rc);
  BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
  // The bitmap has to be out of the memory DC before it can be deleted.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  EndPaint(hwnd, &ps);
}

long long CounterMs() {
  LARGE_INTEGER f{}, c{};
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return c.QuadPart / f.QuadPart * 1000 + c.QuadPart % f.QuadPart * 1000 / f.QuadPart;
}

int RandomBetween(int lo, int hi) {
  g_random = g_random * 1103515245u + 12345u;
  return lo + static_cast<int>((g_random >> 8) % static_cast<unsigned>(hi - lo + 1));
}

// The program turns `device` ON or OFF: painted at once, then logged.
void ChangeByItself(const std::string& device, bool on) {
  g_model.SetState(device, on);
  RedrawWindow(g_pane, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  GdiFlush();
  char line[128];
  std::snprintf(line, sizeof line, "self %s %s t=%lld", device.c_str(), on ? "ON" : "OFF", CounterMs());
  Log({line});
}

void OnSelfTimer(HWND hwnd, UINT_PTR id) {
  if (id >= kFlipTimer && id < kFlipTimer + g_flips.size()) {
    const Flip& flip = g_flips[id - kFlipTimer];
    ChangeByItself(flip.device, !g_model.IsOn(flip.device));
    SetTimer(hwnd, id, static_cast<UINT>(RandomBetween(flip.minMs, flip.maxMs)), nullptr);
  } else if (id >= kPulseOnTimer && id < kPulseOnTimer + g_pulses.size()) {
    const std::size_t i = id - kPulseOnTimer;
    ChangeByItself(g_pulses[i].device, true);
    SetTimer(hwnd, kPulseOffTimer + i, static_cast<UINT>(g_pulses[i].widthMs), nullptr);
  } else if (id >= kPulseOffTimer && id < kPulseOffTimer + g_pulses.size()) {
    KillTimer(hwnd, id);
    ChangeByItself(g_pulses[id - kPulseOffTimer].device, false);
  }
}

bool ParseFlip(const std::wstring& s, Flip& flip) {
  wchar_t wide[16] = {};
  if (swscanf(s.c_str(), L"%15l[^:]:%d-%d", wide, &flip.minMs, &flip.maxMs) != 3) return false;
  msim::Device d;
  if (!msim::ParseDevice(Utf8(wide), d) || flip.minMs < 1 || flip.maxMs < flip.minMs) return false;
  flip.device = msim::DeviceName(d);
  return true;
}

bool ParsePulse(const std::wstring& s, Pulse& pulse) {
  wchar_t wide[16] = {};
  if (swscanf(s.c_str(), L"%15l[^:]:%d:%d", wide, &pulse.widthMs, &pulse.everyMs) != 3) return false;
  msim::Device d;
  if (!msim::ParseDevice(Utf8(wide), d) || pulse.widthMs < 1 || pulse.everyMs <= pulse.widthMs) return false;
  pulse.device = msim::DeviceName(d);
  return true;
}

// Both windows show model state, the toolbar the head and the selection. Nothing is erased first,
// because the buffered paint covers the full client area.
void RefreshAll() {
  InvalidateRect(g_pane, nullptr, FALSE);
  InvalidateRect(g_toolbar, nullptr, FALSE);
}

LRESULT CALLBACK PaneProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT:
      PaintBuffered(hwnd, [](HDC dc, const RECT&) { PaintGrid(dc); });
      return 0;
    // Claims the erase as done, which avoids a flash of background before the buffered copy.
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN: {
      // Take the keyboard so that keys pressed after the click arrive here.
      if (GetForegroundWindow() != g_frame) SetForegroundWindow(g_frame);
      SetFocus(hwnd);
      // Client coordinates are signed 16-bit halves of lp, so 0xFFFF has to be read as -1 and not
      // as 65535.
      Log(g_model.Click(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))));
      RefreshAll();
      return 0;
    }
    // A key that also yields a character arrives here first and then once more as WM_CHAR.
    case WM_KEYDOWN:
      Log(g_model.KeyDown(static_cast<unsigned>(wp)));
      RefreshAll();
      return 0;
    case WM_CHAR:
      Log(g_model.Char(static_cast<unsigned>(wp)));
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTALLKEYS | DLGC_WANTCHARS;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void PaintToolbar(HDC dc, const RECT& rc) {
  Fill(dc, 0, 0, rc.right, rc.bottom, RGB(212, 208, 200));
  Fill(dc, 0, rc.bottom - 1, rc.right, rc.bottom, RGB(128, 128, 128));
  HGDIOBJ oldFont = SelectObject(dc, g_font);
  // The text is rebuilt from the model at each paint, so it needs no update call of its own beyond
  // RefreshAll.
  std::wstring s = L"Head " + Wide(g_model.Head());
  switch (g_model.focus()) {
    case msim::Focus::HeadCell: s += L"   [head cell selected: Return to enter a head device]"; break;
    case msim::Focus::HeadEntry: s += L"   [head entry: " + Wide(g_model.entryText()) + L"_  Return to apply]"; break;
    case msim::Focus::Row:
      s += L"   [" + Wide(g_model.DeviceAt(g_model.selectedRow())) + L" selected: Space inverts]";
      break;
    case msim::Focus::None: break;
  }
  Text(dc, 0, 0, rc.right, rc.bottom, s, RGB(0, 0, 0));
  SelectObject(dc, oldFont);
}

// Display only: no input message changes the model here.
LRESULT CALLBACK ToolbarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PaintBuffered(hwnd, PaintToolbar);
    return 0;
  }
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Only default handling is needed, since the pane covers the container's whole client area and
// gets the mouse itself.
LRESULT CALLBACK ContainerProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK FrameProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SETFOCUS:
      // Activation hands the keyboard on to the grid, as the real monitor does.
      if (g_pane) SetFocus(g_pane);
      return 0;
    case kMsgReady: {
      // Painted before anyone is told to look.
      RedrawWindow(g_frame, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
      GdiFlush();
      RECT pr;
      GetWindowRect(g_pane, &pr);
      std::string on;
      for (const auto& d : g_model.OnDevices()) on += (on.empty() ? "" : ",") + d;
      char line[256];
      std::snprintf(line, sizeof line, "ready pane=%ld,%ld size=%ldx%ld head=%s on=%s", pr.left, pr.top,
                    pr.right - pr.left, pr.bottom - pr.top, g_model.Head().c_str(), on.c_str());
      Log({line});
      // The changes by itself begin once it is painted and has said where it is.
      for (std::size_t i = 0; i < g_flips.size(); ++i)
        SetTimer(hwnd, kFlipTimer + i, static_cast<UINT>(RandomBetween(g_flips[i].minMs, g_flips[i].maxMs)), nullptr);
      for (std::size_t i = 0; i < g_pulses.size(); ++i)
        SetTimer(hwnd, kPulseOnTimer + i, static_cast<UINT>(g_pulses[i].everyMs), nullptr);
      return 0;
    }
    case WM_TIMER:
      OnSelfTimer(hwnd, static_cast<UINT_PTR>(wp));
      return 0;
    case WM_DESTROY:
      if (g_linger) {
        Log({"closed"});
      } else {
        PostQuitMessage(0);
      }
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

bool ParsePos(const std::wstring& s, int& x, int& y) {
  return swscanf(s.c_str(), L"%d,%d", &x, &y) == 2;
}

// Blocks until the message box is closed, then returns the exit code for wWinMain to pass on; 3 is
// kept for the --alone refusal.
int Fail(const std::wstring& message) {
  MessageBoxW(nullptr, message.c_str(), kTitle, MB_OK | MB_ICONERROR);
  return 2;
}

// The result is not looked at here: a class that did not register makes its CreateWindowExW fail,
// and wWinMain checks the handles.
void Register(const wchar_t* name, WNDPROC proc, HINSTANCE inst, HCURSOR cursor) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hCursor = cursor;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int show) {
  // Pixel positions must be physical pixels, as the reader's are.
  SetProcessDPIAware();
  g_random = static_cast<unsigned>(GetTickCount());

  int x = 0, y = 0;
  bool alone = false;
  msim::PaneLayout layout;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    const bool hasNext = i + 1 < argc;
    std::string error;
    if (a == L"--on" && hasNext) {
      if (!g_model.SetOnList(Utf8(argv[++i]), error)) return Fail(L"--on: " + Wide(error));
    } else if (a == L"--head" && hasNext) {
      if (!g_model.SetHead(Utf8(argv[++i]), error)) return Fail(L"--head: " + Wide(error));
    } else if (a == L"--pos" && hasNext) {
      if (!ParsePos(argv[++i], x, y)) return Fail(L"--pos wants X,Y");
    } else if (a == L"--log" && hasNext) {
      g_log = _wfopen(argv[++i], L"ab");  // LF line ends, whatever the platform
      if (!g_log) return Fail(L"cannot open the log file");
    } else if (a == L"--flip" && hasNext) {
      Flip flip;
      if (!ParseFlip(argv[++i], flip)) return Fail(L"--flip wants DEVICE:MIN-MAX (ms)");
      g_flips.push_back(flip);
    } else if (a == L"--pulse" && hasNext) {
      Pulse pulse;
      if (!ParsePulse(argv[++i], pulse)) return Fail(L"--pulse wants DEVICE:WIDTH:EVERY (ms, WIDTH below EVERY)");
      g_pulses.push_back(pulse);
    } else if (a == L"--row-pitch" && hasNext) {
      layout.rowPitch = _wtoi(argv[++i]);
    } else if (a == L"--columns" && hasNext) {
      if (!ParsePos(argv[++i], layout.stateLeft, layout.lampLeft)) return Fail(L"--columns wants STATE,LAMP");
    } else if (a == L"--scale" && hasNext) {
      layout.scale = _wtof(argv[++i]);
    } else if (a == L"--alone") {
      alone = true;
    } else if (a == L"--linger") {
      g_linger = true;
    } else {
      return Fail(L"usage: monitor-sim [--on R000,R003] [--head R000] [--pos X,Y] [--log FILE] [--alone] [--linger]"
                  L" [--flip DEVICE:MIN-MAX] [--pulse DEVICE:WIDTH:EVERY] [--row-pitch PX] [--columns STATE,LAMP] [--scale S]\nunknown: " +
                  a);
    }
  }
  LocalFree(argv);
  {
    std::string error;
    if (!msim::CheckLayout(layout, error)) return Fail(Wide(error));
    g_model.SetLayout(layout);
  }
  if (alone && FindWindowW(nullptr, kTitle)) {
    Log({"refused: a batch monitor window is open already"});
    if (g_log) std::fclose(g_log);
    return 3;
  }

  const msim::PaneLayout& l = g_model.Layout();
  const int paneWidth = l.S(l.Width()), paneHeight = l.Height(), toolbarHeight = l.S(kToolbarHeight);
  g_font = CreateFontW(-l.S(15), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
  HCURSOR arrow = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  Register(kFrameClass, FrameProc, inst, arrow);
  Register(kToolbarClass, ToolbarProc, inst, arrow);
  Register(kContainerClass, ContainerProc, inst, arrow);
  Register(kPaneClass, PaneProc, inst, arrow);

  // Fixed size, no maximize box, not topmost.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT rc{0, 0, paneWidth, toolbarHeight + paneHeight};
  AdjustWindowRectEx(&rc, style, FALSE, 0);
  g_frame = CreateWindowExW(0, kFrameClass, kTitle, style, x, y, rc.right - rc.left, rc.bottom - rc.top, nullptr,
                            nullptr, inst, nullptr);
  if (!g_frame) return Fail(L"cannot create the window");
  // Creation order is the child order that the reader walks.
  g_toolbar = CreateWindowExW(0, kToolbarClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, paneWidth, toolbarHeight,
                              g_frame, nullptr, inst, nullptr);
  HWND container = CreateWindowExW(0, kContainerClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0,
                                   toolbarHeight, paneWidth, paneHeight, g_frame, nullptr, inst, nullptr);
  g_pane = CreateWindowExW(0, kPaneClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, paneWidth, paneHeight, container,
                           nullptr, inst, nullptr);
  if (!g_toolbar || !container || !g_pane) return Fail(L"cannot create the child windows");

  ShowWindow(g_frame, show == SW_HIDE ? SW_SHOWNORMAL : show);
  UpdateWindow(g_frame);
  SetFocus(g_pane);
  PostMessageW(g_frame, kMsgReady, 0, 0);

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (g_log) std::fclose(g_log);
  DeleteObject(g_font);
  return 0;
}

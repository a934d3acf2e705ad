// intruder: another program's window in the way of the batch monitor, for the
// tests. It logs every click and key it gets, so that a test can tell that
// VELDRIX sent it nothing.
//
//   intruder --log FILE --rect X,Y,W,H [--topmost] [--steal]
//
// --topmost  always on top (WS_EX_TOPMOST), as a clock, a notification or a
//            chat window pinned by the person at the PC
// --steal    takes the foreground back within a few ms whenever it loses it,
//            as a person typing in it would
//
// Log lines: "ready hwnd=H", "click X,Y", "key VK=0xNN", "char 0xNN",
// "foreground taken back" (once a second at most).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

const wchar_t kClass[] = L"VeldrixTestIntruder";
const wchar_t kTitle[] = L"Intruder";
constexpr UINT_PTR kStealTimer = 1;
constexpr UINT kStealMs = 5;
constexpr UINT kStealNow = WM_APP + 1;

FILE* g_log = nullptr;
bool g_steal = false;
DWORD g_lastStealLog = 0;

void Log(const char* format, long long a = 0, long long b = 0) {
  if (!g_log) return;
  std::fprintf(g_log, format, a, b);
  std::fputc('\n', g_log);
  std::fflush(g_log);
}

void TakeForegroundBack(HWND wnd) {
  if (::GetForegroundWindow() == wnd) return;
  ::SetForegroundWindow(wnd);
  ::SetFocus(wnd);
  const DWORD now = ::GetTickCount();
  if (now - g_lastStealLog >= 1000) {
    g_lastStealLog = now;
    Log("foreground taken back");
  }
}

LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      Log("click %lld,%lld", static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      Log("key VK=0x%02llX", static_cast<long long>(wp));
      return 0;
    case WM_CHAR:
      Log("char 0x%02llX", static_cast<long long>(wp));
      return 0;
    case WM_ACTIVATE:
      if (g_steal && LOWORD(wp) == WA_INACTIVE) ::PostMessageW(wnd, kStealNow, 0, 0);
      break;
    case kStealNow:
      TakeForegroundBack(wnd);
      return 0;
    case WM_TIMER:
      if (wp == kStealTimer) TakeForegroundBack(wnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(wnd, &ps);
      // Plain mid-grey: nothing that decodes as a relay that is ON.
      HBRUSH brush = ::CreateSolidBrush(RGB(128, 128, 128));
      ::FillRect(dc, &ps.rcPaint, brush);
      ::DeleteObject(brush);
      ::EndPaint(wnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(wnd, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
  ::SetProcessDPIAware();
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  int x = 0, y = 0, w = 200, h = 200;
  bool topmost = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--log" && i + 1 < argc) {
      g_log = ::_wfopen(argv[++i], L"ab");
    } else if (a == L"--rect" && i + 1 < argc) {
      if (std::swscanf(argv[++i], L"%d,%d,%d,%d", &x, &y, &w, &h) != 4) return 2;
    } else if (a == L"--topmost") {
      topmost = true;
    } else if (a == L"--steal") {
      g_steal = true;
    } else {
      return 2;
    }
  }
  ::LocalFree(argv);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = inst;
  wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = kClass;
  ::RegisterClassExW(&wc);
  HWND wnd = ::CreateWindowExW(topmost ? WS_EX_TOPMOST : 0, kClass, kTitle, WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr,
                               nullptr, inst, nullptr);
  if (!wnd) return 1;
  ::SetForegroundWindow(wnd);
  ::SetFocus(wnd);
  ::UpdateWindow(wnd);
  if (g_steal) ::SetTimer(wnd, kStealTimer, kStealMs, nullptr);
  Log("ready hwnd=%lld", static_cast<long long>(reinterpret_cast<INT_PTR>(wnd)));

  MSG m;
  while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
  if (g_log) std::fclose(g_log);
  return 0;
}

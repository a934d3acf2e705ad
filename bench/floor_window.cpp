// floor_window: the least a Win32 program does to show a window, built the way
// VELDRIX.exe is (GUI subsystem, static runtime). Its size and its start-up
// time are the floor that VELDRIX.exe's are compared with.
#include <windows.h>

namespace {
LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(wnd, msg, wp, lp);
}
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"VeldrixFloorWindow";
  ::RegisterClassExW(&wc);
  HWND wnd = ::CreateWindowExW(0, wc.lpszClassName, L"VELDRIX floor window", WS_OVERLAPPEDWINDOW, 1040, 20, 640,
                               600, nullptr, nullptr, instance, nullptr);
  ::ShowWindow(wnd, show);
  ::UpdateWindow(wnd);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}

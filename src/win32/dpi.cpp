/*
 * Finds the newer DPI functions of user32.dll at run time and falls back to older calls when one
 * is absent or fails, so the program can start on a system without those exports.
 */
#include "win32/dpi.h"

namespace veldrix {

namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <typename Fn>
Fn User32Function(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

UINT DpiOf(HWND wnd) {
  if (auto forWindow = User32Function<GetDpiForWindowFn>("GetDpiForWindow")) {
    if (UINT dpi = forWindow(wnd)) return dpi;
  }
  if (auto forSystem = User32Function<GetDpiForSystemFn>("GetDpiForSystem")) {
    if (UINT dpi = forSystem()) return dpi;
  }
  HDC dc = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(dc, LOGPIXELSX);
  ::ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

HFONT CreateTahoma(int pixelHeight, int weight, UINT dpi) {
  // The negative height asks for the character height without internal leading: 12 at 144 DPI
  // becomes -18.
  return ::CreateFontW(-ScaleToDpi(pixelHeight, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
}

RECT OuterRectFor(RECT client, DWORD style, DWORD exStyle, UINT dpi) {
  RECT outer = client;
  auto adjustForDpi = User32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
  if (!adjustForDpi || !adjustForDpi(&outer, style, FALSE, exStyle, dpi)) {
    // Starts again from the client rectangle, in case the failed call changed `outer`.
    outer = client;
    ::AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  }
  return outer;
}

}  // namespace veldrix

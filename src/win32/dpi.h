#pragma once
// Per-monitor DPI for the program's windows. The functions that take a DPI
// came with Windows 10; on older systems (and where Wine lacks one) these fall
// back to the system DPI.
#include <windows.h>

namespace veldrix {

// The DPI of the monitor the window is on.
UINT DpiOf(HWND wnd);
// A length of the 96-DPI design at `dpi`, rounded as MulDiv rounds.
inline int ScaleToDpi(int designUnits, UINT dpi) { return ::MulDiv(designUnits, static_cast<int>(dpi), 96); }
// Tahoma `pixelHeight` pixels high at 96 DPI, scaled to `dpi`. The caller deletes it.
HFONT CreateTahoma(int pixelHeight, int weight, UINT dpi);
// The outer rectangle for `client` with this style at `dpi` (AdjustWindowRectExForDpi).
RECT OuterRectFor(RECT client, DWORD style, DWORD exStyle, UINT dpi);

}  // namespace veldrix

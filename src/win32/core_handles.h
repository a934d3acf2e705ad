#pragma once
// The portable core's opaque handles (Hwnd, Hmonitor: screen/desktop_platform.h;
// Hdc: screen/image.h) hold the Win32 handles' values. These are the only
// casts between the two.
#include <windows.h>

#include "screen/desktop_platform.h"
#include "screen/image.h"

namespace veldrix {

inline HWND AsHWND(Hwnd wnd) { return reinterpret_cast<HWND>(wnd); }
inline Hwnd AsCoreHwnd(HWND wnd) { return reinterpret_cast<Hwnd>(wnd); }
inline HDC AsHDC(Hdc dc) { return reinterpret_cast<HDC>(dc); }
inline Hdc AsCoreHdc(HDC dc) { return reinterpret_cast<Hdc>(dc); }
inline Hmonitor AsCoreHmonitor(HMONITOR monitor) { return reinterpret_cast<Hmonitor>(monitor); }

}  // namespace veldrix

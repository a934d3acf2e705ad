#pragma once
// Subclass procedures (SetWindowSubclass) for the main window's controls
// that behave unlike the stock ones. Each removes itself at WM_NCDESTROY.
#include <windows.h>

namespace veldrix {

// A push button that clicks like any other (BN_CLICKED to its parent when
// the button is released over it) but never takes the keyboard focus, so a
// click leaves the caret in the field the user is typing in.
LRESULT CALLBACK NoFocusButtonProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR);

// A group box that holds controls of its own: their notifications and colour
// requests go on to its parent, and it paints its background in the button
// face colour.
LRESULT CALLBACK GroupBoxProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR);

}  // namespace veldrix

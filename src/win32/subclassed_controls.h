#pragma once
// The main window's controls that behave unlike the stock ones, subclassed
// (SetWindowSubclass) through the window trampoline; each subclass is removed
// when its control is destroyed.
#include <windows.h>

namespace veldrix {

// A push button that clicks like any other (BN_CLICKED to its parent when
// the button is released over it) but never takes the keyboard focus, so a
// click leaves the caret in the field the user is typing in.
void SubclassAsNoFocusButton(HWND button);

// A group box that holds controls of its own: their notifications and colour
// requests go on to its parent, and it paints its background in the button
// face colour.
void SubclassAsGroupBox(HWND groupBox);

}  // namespace veldrix

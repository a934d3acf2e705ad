// A hidden message-only window of an owner object, whose messages go to the
// owner's handler through the window trampoline: how the port, the listeners
// and the screen copier get their events delivered on the UI thread.
#pragma once

#include <windows.h>

#include "win32/window_procedure.h"

namespace veldrix {

namespace message_window_detail {
HWND Create(const wchar_t* className, WNDPROC proc, void* owner, const char* what);
}  // namespace message_window_detail

// Registers `className` (once per process) and creates the window for
// `owner`, whose `Handler` gets every message from then on (DefWindowProcW
// for what it leaves alone); throws std::runtime_error naming `what` when it
// can't. Call on the UI thread.
template <typename Owner, LRESULT (Owner::*Handler)(HWND, UINT, WPARAM, LPARAM)>
HWND CreateMessageWindow(const wchar_t* className, Owner* owner, const char* what) {
  return message_window_detail::Create(className, &WindowProcOf<Owner, Handler>, owner, what);
}

}  // namespace veldrix

// A hidden message-only window whose procedure finds its owner again through
// GWLP_USERDATA: how the port and the listener get their events delivered on
// the UI thread.
#pragma once

#include <windows.h>

namespace veldrix {

// Registers `className` (once per process) with `proc` and creates the window
// for `owner`; throws std::runtime_error naming `what` when it can't.
HWND CreateMessageWindow(const wchar_t* className, WNDPROC proc, void* owner, const char* what);

// The owner given at creation, or nullptr before it is set.
template <typename Owner>
Owner* MessageWindowOwner(HWND wnd) {
  return reinterpret_cast<Owner*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
}

}  // namespace veldrix

#pragma once
// Waiting under Wine for what arrives as window messages.
#include <windows.h>

#include <functional>

namespace veldrix {

// Handles this thread's messages until `done` holds; false when it did not
// within `ms` (a screen copy takes tens of ms, a busy machine many times that).
inline bool PumpUntil(const std::function<bool()>& done, DWORD ms = 30000) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  while (!done()) {
    if (::GetTickCount64() >= end) return false;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    // Woken by the next message, or after 10 ms for what arrives otherwise.
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

}  // namespace veldrix

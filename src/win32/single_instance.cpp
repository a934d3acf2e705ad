#include "win32/single_instance.h"

namespace veldrix {

SingleInstance::SingleInstance(const wchar_t* mutexName) {
  // Owned by this thread until the process ends, so that a later start can
  // tell a VELDRIX that is ending (the wait ends) from one that runs.
  mutex_ = ::CreateMutexW(nullptr, TRUE, mutexName);
  // Without a mutex there is nothing to coordinate with: run.
  first_ = mutex_ == nullptr || ::GetLastError() != ERROR_ALREADY_EXISTS;
}

SingleInstance::~SingleInstance() {
  if (!mutex_) return;
  if (first_) ::ReleaseMutex(mutex_);
  ::CloseHandle(mutex_);
}

HWND SingleInstance::WaitForRunningWindow(const wchar_t* windowClass, const wchar_t* caption, DWORD timeoutMs) {
  if (first_) return nullptr;
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    // A hidden window is one still being built, or one being destroyed
    // because that VELDRIX is ending: wait for it to show, or for the end.
    HWND wnd = ::FindWindowW(windowClass, caption);
    if (wnd && ::IsWindowVisible(wnd)) return wnd;
    const DWORD waited = ::WaitForSingleObject(mutex_, 50);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      first_ = true;
      return nullptr;
    }
    if (waited == WAIT_FAILED || ::GetTickCount64() >= deadline) return ::FindWindowW(windowClass, caption);
  }
}

void BringToFront(HWND wnd) {
  if (::IsIconic(wnd)) ::ShowWindow(wnd, SW_RESTORE);
  // A modal box it has open is what the user has to answer first.
  HWND popup = ::GetLastActivePopup(wnd);
  ::SetForegroundWindow(popup ? popup : wnd);
}

}  // namespace veldrix

#pragma once
#include <windows.h>

namespace veldrix {

// One VELDRIX per desktop: two would fight over one monitor window. The first
// process takes a named mutex in its session's namespace and holds it until it
// ends; a later one finds it taken.
class SingleInstance {
 public:
  explicit SingleInstance(const wchar_t* mutexName);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // This process holds the name: no other VELDRIX runs.
  bool First() const { return first_; }

  // For a later process: the running one's visible top-level window of this
  // class and caption, waiting up to `timeoutMs` while it is still being built.
  // When the running one ends meanwhile, this process takes the name over
  // (First() is then true) and gets nullptr. When the time is up, the window
  // as it is (hidden, behind a box that the start-up opened), or nullptr.
  HWND WaitForRunningWindow(const wchar_t* windowClass, const wchar_t* caption, DWORD timeoutMs);

 private:
  HANDLE mutex_ = nullptr;
  bool first_ = false;
};

// Restores the window if it is minimized and makes it (or the box it has
// open) the foreground window. A process that the user has just started is
// allowed to do that.
void BringToFront(HWND wnd);

}  // namespace veldrix

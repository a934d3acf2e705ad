#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "control/screen_copier.h"
#include "win32/dib_image.h"
#include "win32/win32_desktop.h"

namespace veldrix {

// Takes the sampling cycles' screen copies on a thread of its own, so that a
// line that comes during a copy is answered at once:
// - Begin (UI thread) hands the copy to the copying thread and returns;
// - that thread runs TakeCopy (the lookup, the look before, the copy, the
//   look after, close together) through a Win32Desktop and DIB sections of
//   its own, then posts one message to a hidden window of the UI thread,
//   which lands the copy there. It never waits on the UI thread and sends no
//   message to any window (TakeCopy asks no window for its text).
// Create and destroy it on the UI thread. Destroying it waits for a copy
// under way to end (as long as a copy takes); a copy that has not landed is
// let go of.
class Win32ScreenCopier : public ScreenCopier {
 public:
  explicit Win32ScreenCopier(std::function<std::uint64_t()> clock);
  ~Win32ScreenCopier() override;
  Win32ScreenCopier(const Win32ScreenCopier&) = delete;
  Win32ScreenCopier& operator=(const Win32ScreenCopier&) = delete;

  void SetLanding(Landing landing) override { landing_ = std::move(landing); }
  bool Begin(PaneCopy copy) override;
  bool Busy() const override { return busy_; }
  // The copying thread's id, for tests.
  DWORD CopyingThreadId() const { return workerId_; }

 private:
  static unsigned __stdcall WorkerMain(void* self);
  void WorkerLoop();
  // UI thread: the copy the worker posted.
  void Land();
  LRESULT OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

  std::function<std::uint64_t()> clock_;
  // The copying thread's: the desktop calls have no state, the images' cache
  // is locked.
  Win32Desktop desk_;
  DibImageFacility images_;
  HWND messageWnd_ = nullptr;
  HANDLE wake_ = nullptr;  // auto-reset: an order, or the end
  HANDLE worker_ = nullptr;
  unsigned workerId_ = 0;

  // UI thread only.
  Landing landing_;
  bool busy_ = false;

  std::mutex mutex_;
  bool stop_ = false;
  std::optional<PaneCopy> order_;  // for the copying thread
  std::optional<PaneCopy> done_;   // for the UI thread
};

}  // namespace veldrix

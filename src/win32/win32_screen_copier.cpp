#include "win32/win32_screen_copier.h"

#include <process.h>

#include <stdexcept>
#include <utility>

#include "control/point_reader.h"
#include "win32/extended_precision.h"
#include "win32/message_window.h"

namespace veldrix {

namespace {

constexpr UINT kCopyMessage = WM_APP + 1;
constexpr wchar_t kMessageClass[] = L"VeldrixScreenCopier";

}  // namespace

Win32ScreenCopier::Win32ScreenCopier(std::function<std::uint64_t()> clock) : clock_(std::move(clock)) {
  messageWnd_ = CreateMessageWindow<Win32ScreenCopier, &Win32ScreenCopier::OnMessage>(kMessageClass, this,
                                                                                    "screen copier");
  wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake_) {
    worker_ = reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, WorkerMain, this, 0, &workerId_));
  }
  if (!worker_) {
    if (wake_) ::CloseHandle(wake_);
    ::DestroyWindow(messageWnd_);
    throw std::runtime_error("Unable to start the screen copier's thread");
  }
}

Win32ScreenCopier::~Win32ScreenCopier() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  ::SetEvent(wake_);
  // The copying thread never waits on this one, so this wait ends once the
  // copy under way does. Messages sent to this thread's windows meanwhile
  // are taken all the same, so that nothing can wait on it here.
  for (;;) {
    const DWORD woke = ::MsgWaitForMultipleObjects(1, &worker_, FALSE, INFINITE, QS_SENDMESSAGE);
    if (woke != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  ::CloseHandle(worker_);
  ::CloseHandle(wake_);
  ::DestroyWindow(messageWnd_);
}

bool Win32ScreenCopier::Begin(PaneCopy copy) {
  if (busy_) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    order_ = std::move(copy);
  }
  busy_ = true;
  ::SetEvent(wake_);
  return true;
}

unsigned __stdcall Win32ScreenCopier::WorkerMain(void* self) {
  static_cast<Win32ScreenCopier*>(self)->WorkerLoop();
  return 0;
}

void Win32ScreenCopier::WorkerLoop() {
  // The sample points are worked out here.
  UseExtendedPrecision();
  // This thread's own, made and let go of here.
  PointReader pointReader(desk_, images_);
  for (;;) {
    ::WaitForSingleObject(wake_, INFINITE);
    std::optional<PaneCopy> copy;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      copy.swap(order_);
    }
    if (!copy) continue;
    try {
      TakeCopy(desk_, images_, clock_, *copy, &pointReader);
    } catch (...) {
      // TakeCopy ends its own errors as CaptureFailed; nothing else may end this thread.
      copy->capture.reset();
      copy->copied = false;
      copy->state = MonitorState::CaptureFailed;
      copy->error = "The screen copy failed";
      copy->stage = PaneCopy::Stage::Done;
    }
    // The copy is in the DIB section before the UI thread reads it.
    ::GdiFlush();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = std::move(copy);
    }
    // A full message queue refuses it: the copy would never land, and no
    // cycle would begin after it.
    while (!::PostMessageW(messageWnd_, kCopyMessage, 0, 0)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
      }
      ::Sleep(10);
    }
  }
}

void Win32ScreenCopier::Land() {
  std::optional<PaneCopy> copy;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    copy.swap(done_);
  }
  if (!copy) return;
  busy_ = false;
  // The landing may begin the next copy (it goes on once the monitor is in
  // front); the copy it got stays this thread's to let go of.
  if (landing_) landing_(*copy);
}

LRESULT Win32ScreenCopier::OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != kCopyMessage) return ::DefWindowProcW(wnd, msg, wp, lp);
  Land();
  return 0;
}

}  // namespace veldrix

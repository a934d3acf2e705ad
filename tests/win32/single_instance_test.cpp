// One VELDRIX per desktop: the first start holds the name, a later one finds
// the running window, or takes over when the running one ends.
#include "win32/single_instance.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

namespace veldrix {
namespace {

// A name of its own for each test, so that tests never meet.
std::wstring UniqueName(const wchar_t* what) {
  // The process id keeps two runs of this program apart, and the `Local\` prefix confines the name
  // to the logon session.
  return std::wstring(L"Local\\VELDRIX.test.") + what + L"." + std::to_wstring(::GetCurrentProcessId());
}

HWND TopLevelWindow(const std::wstring& caption, bool visible) {
  // The system registers the STATIC class itself, so these tests need no class of their own.
  // Window class names ignore case in Win32, hence `Static` in the searches below.
  return ::CreateWindowExW(0, L"STATIC", caption.c_str(), WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0), 50, 50,
                           200, 100, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
}

// A manual-reset event: once set it stays set, so a Wait that begins after Set returns at once and
// the threads may arrive in either order. Wait gives up after 30 seconds, which lets a thread go
// on instead of hanging the run when its signal never comes.
class ScopedEvent {
 public:
  ScopedEvent() : h_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~ScopedEvent() { ::CloseHandle(h_); }
  void Set() { ::SetEvent(h_); }
  bool Wait() { return ::WaitForSingleObject(h_, 30000) == WAIT_OBJECT_0; }

 private:
  HANDLE h_;
};

TEST(SingleInstance, ALaterStartFindsTheRunningWindowAndIsNotFirst) {
  const std::wstring name = UniqueName(L"running");
  const std::wstring caption = L"VELDRIX single instance test " + std::to_wstring(::GetCurrentProcessId());
  SingleInstance running(name.c_str());
  ASSERT_TRUE(running.First());
  HWND wnd = TopLevelWindow(caption, true);
  ASSERT_NE(wnd, nullptr);

  // Ownership of a mutex belongs to a thread: a later start is another thread here.
  bool laterFirst = true;
  HWND found = nullptr;
  std::thread later([&] {
    SingleInstance second(name.c_str());
    laterFirst = second.First();
    found = second.WaitForRunningWindow(L"Static", caption.c_str(), 10000);
    // Asked again because the wait can change the answer, as the takeover test below shows; the OR
    // keeps a true from either moment.
    laterFirst = laterFirst || second.First();
  });
  // `running` lives in this scope and so outlasts the later start. The join also has to come
  // before the checks, since the thread writes these locals without a lock.
  later.join();
  EXPECT_FALSE(laterFirst);
  EXPECT_EQ(found, wnd);
  ::DestroyWindow(wnd);
}

TEST(SingleInstance, ALaterStartTakesOverWhenTheRunningOneEndsBeforeShowingAWindow) {
  const std::wstring name = UniqueName(L"ending");
  const std::wstring caption = L"VELDRIX never shown " + std::to_wstring(::GetCurrentProcessId());
  ScopedEvent runningHolds, laterStarted;
  // These flags, and `found` below, start as the opposite of what is expected, so a thread that
  // never assigns its result fails the test.
  bool runningFirst = false, laterFirstAtStart = true, laterFirstAtEnd = false;
  HWND found = reinterpret_cast<HWND>(1);
  std::thread runningThread([&] {
    SingleInstance running(name.c_str());
    runningFirst = running.First();
    runningHolds.Set();
    // Keeps `running` alive until the later start has tried for the name. Without this wait the
    // thread could end first, and the later start would simply be the first one.
    laterStarted.Wait();
  });  // ends, and the name is free
  std::thread laterThread([&] {
    runningHolds.Wait();
    SingleInstance later(name.c_str());
    laterFirstAtStart = later.First();
    // Comes after First() has been read, because this signal is what lets the running instance
    // end.
    laterStarted.Set();
    found = later.WaitForRunningWindow(L"Static", caption.c_str(), 20000);
    laterFirstAtEnd = later.First();
  });
  runningThread.join();
  laterThread.join();
  EXPECT_TRUE(runningFirst);
  EXPECT_FALSE(laterFirstAtStart);
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(laterFirstAtEnd) << "the later start goes on as the only one";
}

// A VELDRIX that is ending hides its window before it lets go of the name.
TEST(SingleInstance, AHiddenWindowIsWaitedOutAndItsEndingOwnerLeftBehind) {
  const std::wstring name = UniqueName(L"closing");
  const std::wstring caption = L"VELDRIX closing " + std::to_wstring(::GetCurrentProcessId());
  // Created on the test's own thread, not on runningThread: Windows destroys a thread's windows
  // when it ends. The hidden window therefore still exists when the name comes free, and a null
  // result means it was passed over, not that it had gone.
  HWND wnd = TopLevelWindow(caption, false);
  ASSERT_NE(wnd, nullptr);
  ScopedEvent runningHolds, laterStarted;
  HWND found = reinterpret_cast<HWND>(1);
  bool laterFirst = false;
  std::thread runningThread([&] {
    SingleInstance running(name.c_str());
    runningHolds.Set();
    laterStarted.Wait();
  });
  std::thread laterThread([&] {
    runningHolds.Wait();
    SingleInstance later(name.c_str());
    laterStarted.Set();
    found = later.WaitForRunningWindow(L"Static", caption.c_str(), 20000);
    laterFirst = later.First();
  });
  runningThread.join();
  laterThread.join();
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(laterFirst);
  ::DestroyWindow(wnd);
}

TEST(SingleInstance, AHiddenWindowIsOnlyTakenWhenTheWaitIsOver) {
  const std::wstring name = UniqueName(L"hidden");
  const std::wstring caption = L"VELDRIX hidden " + std::to_wstring(::GetCurrentProcessId());
  SingleInstance running(name.c_str());
  HWND wnd = TopLevelWindow(caption, false);
  ASSERT_NE(wnd, nullptr);
  HWND found = nullptr;
  std::thread later([&] {
    SingleInstance second(name.c_str());
    // `running` holds the name on the test's thread throughout, so no takeover can end this wait.
    // The 200 ms run out, and the hidden window is the answer instead of null.
    found = second.WaitForRunningWindow(L"Static", caption.c_str(), 200);
  });
  later.join();
  EXPECT_EQ(found, wnd);
  ::DestroyWindow(wnd);
}

TEST(SingleInstance, BringToFrontRestoresAMinimizedWindow) {
  const std::wstring caption = L"VELDRIX to the front " + std::to_wstring(::GetCurrentProcessId());
  HWND wnd = TopLevelWindow(caption, true);
  ASSERT_NE(wnd, nullptr);
  ::ShowWindow(wnd, SW_MINIMIZE);
  // Makes sure the window really is minimized; otherwise the check after BringToFront could pass
  // without anything having been restored.
  ASSERT_TRUE(::IsIconic(wnd));
  BringToFront(wnd);
  EXPECT_FALSE(::IsIconic(wnd));
  EXPECT_TRUE(::IsWindowVisible(wnd));
  EXPECT_EQ(::GetForegroundWindow(), wnd);
  ::DestroyWindow(wnd);
}

}  // namespace
}  // namespace veldrix

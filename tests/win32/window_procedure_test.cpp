// What escapes a window's handler, through the trampolines every window of
// VELDRIX uses: the process goes on, the error is told where the main window
// tells its errors (the user's in the error box, the program's in the status
// bar), a paint that failed does not come again and again, and the window
// handles its next messages. The windows here are the test's own, built as
// VELDRIX builds its own (a top-level window, a message-only window, a
// subclassed control), beside a real main view with its logic.
#include "win32/window_procedure.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "win32/app_environment.h"
#include "win32/dib_image.h"
#include "win32/message_window.h"
#include "win32/win32_desktop.h"
#include "win32/win32_main_view.h"
#include "win32/win32_serial_port.h"

namespace veldrix {
namespace {

constexpr UINT kWork = WM_APP + 7;
constexpr wchar_t kTopClass[] = L"VeldrixTrampolineTest";
constexpr wchar_t kMessageClass[] = L"VeldrixTrampolineTestMessages";

// A window's object: each message it is given something to do for is counted
// and done (which may throw); the rest get the default handling.
class Owner {
 public:
  std::map<UINT, std::function<void(HWND)>> actions;
  std::map<UINT, int> count;

  LRESULT OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    const auto it = actions.find(msg);
    if (it == actions.end()) return ::DefWindowProcW(wnd, msg, wp, lp);
    ++count[msg];
    it->second(wnd);
    return 0;
  }
};

// A subclassed control has no object: its handler finds this one.
Owner* subclassOwner = nullptr;

LRESULT SubclassedMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  const auto it = subclassOwner->actions.find(msg);
  if (it == subclassOwner->actions.end()) return ::DefSubclassProc(wnd, msg, wp, lp);
  ++subclassOwner->count[msg];
  it->second(wnd);
  return 0;
}

void Paint(HWND wnd) { const PaintScope paint(wnd); }

// Takes this thread's messages until `done` (false after `ms`, or after
// `limit` messages: a paint that is never validated comes back for ever).
bool RunMessagesUntil(const std::function<bool()>& done, DWORD ms = 5000, int limit = 10000) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  int taken = 0;
  while (!done()) {
    if (::GetTickCount64() > end || taken > limit) return false;
    MSG msg;
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      continue;
    }
    ++taken;
    ::DispatchMessageW(&msg);
  }
  return true;
}

// Everything now in the queue, paints included; false when it never empties.
bool RunMessages(int limit = 1000) {
  MSG msg;
  for (int taken = 0; taken < limit; ++taken) {
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return true;
    ::DispatchMessageW(&msg);
  }
  return false;
}

// A click as a person's: the pointer moved there and the button pressed and
// released, each input carrying its point.
void ClickAt(POINT p) {
  const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
  const LONG x = static_cast<LONG>(p.x * 65535LL / (w - 1)), y = static_cast<LONG>(p.y * 65535LL / (h - 1));
  INPUT in[3] = {};
  const DWORD flags[3] = {MOUSEEVENTF_MOVE, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP};
  for (int i = 0; i < 3; ++i) {
    in[i].type = INPUT_MOUSE;
    in[i].mi.dx = x;
    in[i].mi.dy = y;
    in[i].mi.dwFlags = flags[i] | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  }
  ::SendInput(3, in, sizeof(INPUT));
}

POINT CentreOf(HWND wnd) {
  RECT r{};
  ::GetWindowRect(wnd, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// Waits on its own thread for every message box of this process, notes its
// title and text, and closes it with a click on OK, as the user would.
class BoxWatcher {
 public:
  struct Box {
    std::wstring title, text;
    bool closedByClick = false;
  };

  BoxWatcher() : thread_([this] { Run(); }) {}
  ~BoxWatcher() {
    stop_ = true;
    thread_.join();
  }
  // The boxes seen and closed so far, once `count` of them have been (or
  // after five seconds).
  std::vector<Box> Boxes(std::size_t count = 0) {
    Wait(5000, [&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return boxes_.size() >= count;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }

 private:
  static HWND FindBox() {
    struct Search {
      HWND box = nullptr;
    } search;
    ::EnumWindows(
        [](HWND wnd, LPARAM lp) -> BOOL {
          DWORD pid = 0;
          ::GetWindowThreadProcessId(wnd, &pid);
          wchar_t cls[16] = {};
          ::GetClassNameW(wnd, cls, 16);
          if (pid != ::GetCurrentProcessId() || std::wstring(cls) != L"#32770" || !::IsWindowVisible(wnd)) return TRUE;
          reinterpret_cast<Search*>(lp)->box = wnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.box;
  }

  static bool Wait(DWORD ms, const std::function<bool()>& done) {
    const ULONGLONG end = ::GetTickCount64() + ms;
    while (!done()) {
      if (::GetTickCount64() > end) return false;
      ::Sleep(20);
    }
    return true;
  }

  void Run() {
    while (!stop_) {
      HWND box = FindBox();
      if (!box) {
        ::Sleep(20);
        continue;
      }
      Box seen;
      wchar_t text[512] = {};
      ::GetWindowTextW(box, text, 512);
      seen.title = text;
      ::GetDlgItemTextW(box, 0xFFFF, text, 512);  // a message box's text
      seen.text = text;
      HWND ok = ::GetDlgItem(box, IDOK);
      const POINT at = CentreOf(ok);
      Wait(2000, [&] { return ::WindowFromPoint(at) == ok; });
      ClickAt(at);
      seen.closedByClick = Wait(3000, [&] { return !::IsWindow(box); });
      // Never left open: the test would hang in it.
      if (!seen.closedByClick) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
      Wait(3000, [&] { return !::IsWindow(box); });
      std::lock_guard<std::mutex> lock(mutex_);
      boxes_.push_back(seen);
    }
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Box> boxes_;
  std::thread thread_;
};

class TrampolineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_unique<Win32MainView>(::GetModuleHandleW(nullptr), u"VELDRIX trampoline test", u"Veldrix");
    view_->Create();
    logic_ = std::make_unique<MainWindow>(*view_, desktop_, images_, port_, ports_,
                                          MakeAppEnvironment(ExecutablePath()));
    view_->SetLogic(logic_.get());

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProcOf<Owner, &Owner::OnMessage>;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kTopClass;
    ::RegisterClassExW(&wc);
    top_ = ::CreateWindowExW(WS_EX_TOPMOST, kTopClass, L"trampoline test", WS_POPUP | WS_VISIBLE, 200, 200, 240,
                             160, nullptr, nullptr, wc.hInstance, &topOwner_);
    ASSERT_NE(top_, nullptr);
    messages_ = CreateMessageWindow<Owner, &Owner::OnMessage>(kMessageClass, &messageOwner_, "test");
    control_ = ::CreateWindowExW(0, WC_STATICW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, top_, nullptr,
                                 wc.hInstance, nullptr);
    ASSERT_NE(control_, nullptr);
    subclassOwner = &controlOwner_;
    ASSERT_TRUE(SubclassWith<SubclassedMessage>(control_));
    for (Owner* owner : {&topOwner_, &controlOwner_}) owner->actions[WM_PAINT] = Paint;
    ASSERT_TRUE(RunMessages());
  }
  void TearDown() override {
    if (control_) ::DestroyWindow(control_);
    if (top_) ::DestroyWindow(top_);
    if (messages_) ::DestroyWindow(messages_);
    subclassOwner = nullptr;
    view_->SetLogic(nullptr);
    logic_.reset();
    view_.reset();
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // The status bar's part that tells the last problem, once drawn.
  std::wstring Traffic() {
    RunMessages();
    wchar_t text[512] = {};
    ::SendMessageW(::GetDlgItem(view_->Handle(), kIdStatusBar), SB_GETTEXTW, 2, reinterpret_cast<LPARAM>(text));
    return text;
  }
  static bool Shows(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

  // A click at the middle of the test's window, once it is there to be clicked.
  void ClickTheWindow() {
    ::SetForegroundWindow(top_);
    const POINT at = CentreOf(top_);
    ASSERT_TRUE(RunMessagesUntil([&] { return ::WindowFromPoint(at) == top_; })) << "the window never showed";
    ClickAt(at);
  }

  Win32Desktop desktop_;
  DibImageFacility images_;
  Win32SerialPort port_;
  Win32PortCatalog ports_;
  std::unique_ptr<Win32MainView> view_;
  std::unique_ptr<MainWindow> logic_;
  Owner topOwner_, messageOwner_, controlOwner_;
  HWND top_ = nullptr, messages_ = nullptr, control_ = nullptr;
};

// Posted messages, timers, a subclassed control's own work: the program's,
// told in the status bar, never a box (nobody may be there to close it).
TEST_F(TrampolineTest, AnErrorOfTheProgramsOwnWorkGoesToTheStatusBarAndTheWindowGoesOn) {
  struct Case {
    const char* what;
    Owner* owner;
    UINT msg;
    std::function<void()> deliver;
    std::function<void()> fail;
    const wchar_t* told;
  };
  const Case cases[] = {
      {"a message-only window's posted message", &messageOwner_, kWork,
       [&] { ::PostMessageW(messages_, kWork, 0, 0); },
       [] { throw std::runtime_error("The inbox could not be taken"); }, L"The inbox could not be taken"},
      {"a timer of a top-level window", &topOwner_, WM_TIMER,
       [&] { ::SetTimer(top_, 1, USER_TIMER_MINIMUM, nullptr); },
       [&] {
         ::KillTimer(top_, 1);
         throw std::length_error("Layout ran out of room");
       },
       L"Layout ran out of room"},
      {"a subclassed control's message", &controlOwner_, kWork, [&] { ::PostMessageW(control_, kWork, 0, 0); },
       [] { throw 42; }, L"An unknown error occurred"},
  };
  BoxWatcher boxes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.owner->actions[c.msg] = [&c](HWND) { c.fail(); };
    c.deliver();
    ASSERT_TRUE(RunMessagesUntil([&] { return c.owner->count[c.msg] == 1; }));
    EXPECT_TRUE(Shows(Traffic(), L"last problem ")) << Traffic();
    EXPECT_TRUE(Shows(Traffic(), c.told)) << Traffic();

    // The window handles what comes next.
    c.owner->actions[c.msg] = [](HWND wnd) { ::KillTimer(wnd, 1); };
    c.deliver();
    EXPECT_TRUE(RunMessagesUntil([&] { return c.owner->count[c.msg] == 2; })) << "the next message was not handled";
  }
  EXPECT_TRUE(boxes.Boxes().empty()) << "a box opened for the program's own work";
}

TEST_F(TrampolineTest, APaintThatFailsIsToldOnceAndDoesNotComeBackUntilTheWindowIsInvalidAgain) {
  struct Case {
    const char* what;
    std::function<void(HWND)> paint;
    const wchar_t* told;
  };
  const Case cases[] = {
      {"before BeginPaint", [](HWND) { throw std::runtime_error("No brush for the picture"); },
       L"No brush for the picture"},
      {"between BeginPaint and EndPaint",
       [](HWND wnd) {
         const PaintScope paint(wnd);
         throw std::runtime_error("The picture could not be drawn");
       },
       L"The picture could not be drawn"},
  };
  BoxWatcher boxes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    topOwner_.count[WM_PAINT] = 0;
    topOwner_.actions[WM_PAINT] = c.paint;
    ::InvalidateRect(top_, nullptr, FALSE);
    ASSERT_TRUE(RunMessages()) << "the paint came again and again";
    EXPECT_EQ(topOwner_.count[WM_PAINT], 1);
    EXPECT_FALSE(::GetUpdateRect(top_, nullptr, FALSE)) << "its region was left invalid";
    EXPECT_TRUE(Shows(Traffic(), c.told)) << Traffic();

    topOwner_.actions[WM_PAINT] = Paint;
    ::InvalidateRect(top_, nullptr, FALSE);
    ASSERT_TRUE(RunMessages());
    EXPECT_EQ(topOwner_.count[WM_PAINT], 2) << "the next paint was not handled";
  }
  EXPECT_TRUE(boxes.Boxes().empty());
}

// What the user does at a window: the standard error box, as for an error of
// a button's handler; then the window takes the next click.
TEST_F(TrampolineTest, AnErrorOfTheUsersClickShowsTheErrorBoxAndTheNextClickIsHandled) {
  BoxWatcher boxes;
  topOwner_.actions[WM_LBUTTONDOWN] = [](HWND) { throw std::runtime_error("Nothing can be done here"); };
  topOwner_.actions[WM_LBUTTONUP] = [](HWND) {};
  ClickTheWindow();
  ASSERT_TRUE(RunMessagesUntil([&] { return topOwner_.count[WM_LBUTTONUP] == 1; }, 10000));
  EXPECT_EQ(topOwner_.count[WM_LBUTTONDOWN], 1);
  const std::vector<BoxWatcher::Box> shown = boxes.Boxes(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, L"Veldrix");
  EXPECT_EQ(shown[0].text, L"Nothing can be done here.") << "the standard box's text, a full stop added";
  EXPECT_TRUE(shown[0].closedByClick);
  EXPECT_FALSE(Shows(Traffic(), L"last problem")) << "the user's error is boxed, not noted: " << Traffic();

  topOwner_.actions[WM_LBUTTONDOWN] = [](HWND) {};
  ClickTheWindow();
  ASSERT_TRUE(RunMessagesUntil([&] { return topOwner_.count[WM_LBUTTONUP] == 2; }, 10000));
  EXPECT_EQ(topOwner_.count[WM_LBUTTONDOWN], 2);
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

// Before the main view exists (and after it is gone) there is nobody to tell:
// the error goes no further than the trampoline, and the window goes on.
TEST(Trampoline, WithNoMainViewAnErrorStopsAtTheTrampoline) {
  ASSERT_EQ(CurrentWindowErrorReporter(), nullptr);
  Owner owner;
  HWND wnd = CreateMessageWindow<Owner, &Owner::OnMessage>(kMessageClass, &owner, "test");
  owner.actions[kWork] = [](HWND) { throw std::runtime_error("nobody hears this"); };
  ::PostMessageW(wnd, kWork, 0, 0);
  ASSERT_TRUE(RunMessagesUntil([&] { return owner.count[kWork] == 1; }));
  owner.actions[kWork] = [](HWND) {};
  ::PostMessageW(wnd, kWork, 0, 0);
  EXPECT_TRUE(RunMessagesUntil([&] { return owner.count[kWork] == 2; }));
  ::DestroyWindow(wnd);
}

}  // namespace
}  // namespace veldrix

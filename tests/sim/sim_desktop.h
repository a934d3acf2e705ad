#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "screen/desktop_platform.h"
#include "screen/image.h"

namespace veldrix {

// Synthetic input as the simulated desktop delivers it to a test's hook.
struct SimInput {
  enum class Kind { MouseDown, MouseUp, KeyDown, KeyUp };
  Kind kind = Kind::MouseDown;
  std::uint8_t vk = 0;     // keys only
  ScreenPoint pointer;     // where the pointer is
  Hwnd focus = 0;          // the window that has the keyboard focus
  Hwnd underPointer = 0;   // the window shown at the pointer
  bool byPerson = false;   // the person's own hand (PersonClick), not a platform call
};

// A desktop in memory: a tree of windows with titles, classes, owning
// programs, visibility, rectangles and Z order, one screen with a framebuffer,
// a pointer, a foreground window and a virtual clock. Every platform call is
// appended to Log() as a readable entry:
//   FindWindowW(null,"一括モニタ")   GetWindow(100,5)   GetAncestor(103,2)
//   IsWindowVisible(102)   GetWindowRect(102)   WindowFromPoint(51,41)
//   MonitorFromPoint(51,41)   SetForegroundWindow(100)   GetForegroundWindow()
//   GetWindowTextW(105)   GetClassNameW(105)   GetWindowThreadProcessId(105)
//   QueryFullProcessImageNameW(1001)   Sleep(100)   CreateDCW("DISPLAY")=dc1
//   BitBlt(image,0,0,475,1188,dc1,320,40,0x40CC0020)   DeleteDC(dc1)
//   GetCursorPos()   SetCursorPos(724,46)   mouse_event(2)   keybd_event(0x52,0)
// Arguments that callers always pass as zero are only shown when they are not.
// The scene operations below (building, hiding, raising, taking the
// foreground) are not platform calls and are not logged, so a hook can use
// them to change the desktop between two calls.
//
// A left press activates the window under the pointer (its top-level window
// comes to the front and becomes the foreground) and gives it the focus; keys
// go to the focus window, which hooks see in SimInput::focus.
//
// GetWindow on the handle 0 answers as some platforms do: with the frontmost
// top-level window (as if 0 were the desktop), not with 0.
//
// Z order: top-level windows are created in front of the others; child windows
// are created behind their siblings, so GetWindow(parent, GW_CHILD) returns the
// first-created child unless another one was raised (as on Windows and Wine).
//
// The framebuffer is a MemoryImage the size of the screen that tests paint;
// windows draw nothing themselves. BitBlt takes its target to be the
// DrawingContext() of a MemoryImage and copies pixels that lie off the screen
// as black, as a display copy of an area outside the desktop does. A failed
// BitBlt returns false and leaves the image as it was, as on Windows.
class SimDesktop : public DesktopPlatform {
 public:
  SimDesktop(std::int32_t screenWidth = 1600, std::int32_t screenHeight = 1400);

  // --- building the scene ---
  // parent 0 makes a top-level window. A window's class is "SimWindow" and its
  // program that of its top-level window (C:\\Sim\\sim.exe) until set.
  Hwnd AddWindow(Hwnd parent, const std::u16string& title, ScreenRect rect, bool visible = true);
  void SetClass(Hwnd wnd, const std::u16string& className);
  // The program file of a top-level window and its children; each program is
  // one process of its own.
  void SetProgram(Hwnd topLevel, const std::u16string& path);
  // Moves a window (with its children) under another parent, in front of its
  // new siblings.
  void SetParent(Hwnd wnd, Hwnd parent);
  void SetVisible(Hwnd wnd, bool visible);
  // WindowFromPoint passes over the window (as over a cloaked window, or one
  // that lets the mouse through); it is still shown.
  void SetPassedOverByPoints(Hwnd wnd, bool passed);
  // A minimized window keeps its style and its children, as on Windows.
  void SetMinimized(Hwnd wnd, bool minimized);
  // The window has not painted this part of it (client coordinates) since it
  // was shown or invalidated; Painted: it has painted all of it.
  void SetUnpainted(Hwnd wnd, ScreenRect clientRect);
  void Painted(Hwnd wnd) { SetUnpainted(wnd, ScreenRect{}); }
  void MoveWindow(Hwnd wnd, ScreenRect rect);  // children do not follow
  void Raise(Hwnd wnd);                        // to the front of its siblings
  void DestroyWindow(Hwnd wnd);                // with its children
  MemoryImage& Screen() { return screen_; }
  void FillScreen(ScreenRect r, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  void SetPointer(ScreenPoint p) { pointer_ = p; }
  // The person at the PC clicks where the pointer is: a press (which, as any
  // press, activates the window under the pointer) and a release, seen by the
  // hooks with SimInput::byPerson. Not a platform call, not logged. As the
  // system queues hardware input behind an input event it is taking in, a
  // click of the person's while a mouse_event or keybd_event is delivered
  // comes only once that call's own input has all been delivered.
  void PersonClick();
  // Time passes on the virtual clock (Sleep also moves it).
  void Wait(std::uint64_t ms) { clockMs_ += ms; }
  ScreenPoint Pointer() const { return pointer_; }
  Hwnd Foreground() const { return foreground_; }
  Hwnd Focus() const { return focus_; }
  // Makes `wnd` (a top-level window) the foreground window and gives it the
  // focus, as the person at the PC or another program does.
  void TakeForeground(Hwnd wnd);
  // How SetForegroundWindow answers: it switches; it is refused (false,
  // nothing changes: the foreground lock); or it says yes (true) while the
  // switch has not happened (yet), as across processes on Windows.
  enum class ForegroundAnswer { Switch, Refuse, YesWithoutSwitch };
  void SetForegroundAnswer(ForegroundAnswer answer) { foregroundAnswer_ = answer; }
  // The next `count` BitBlt calls fail (false, the image untouched), or the
  // next `count` CreateDCW calls (0).
  void FailBitBlts(int count) { failBitBlts_ = count; }
  void FailCreateDCWs(int count) { failCreateDCWs_ = count; }
  // Called after every mouse button and key event.
  void SetInputHook(std::function<void(const SimInput&)> hook) { hook_ = std::move(hook); }
  // What a simulated program does with the input it gets (SimGrid), before the
  // input hook sees it.
  void SetProgramBehaviour(std::function<void(const SimInput&)> behaviour) { behaviour_ = std::move(behaviour); }
  // Called when a platform call has done its work, with its log entry; not
  // while it runs. It must not throw.
  void SetCallHook(std::function<void(const std::string&)> hook) { callHook_ = std::move(hook); }

  // --- what happened ---
  const std::vector<std::string>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  void Note(const std::string& entry) { log_.push_back(entry); }  // for test views sharing the journal
  std::uint64_t NowMs() const { return clockMs_; }
  std::size_t LiveDcCount() const { return liveDcs_.size(); }
  // The innermost visible window at p without logging (for hooks and asserts).
  Hwnd WindowAt(ScreenPoint p) const;
  Hwnd TopLevelOf(Hwnd wnd) const;
  std::u16string TitleOf(Hwnd wnd) const;  // without logging

  // --- DesktopPlatform ---
  Hwnd FindWindowW(const char16_t* className, const std::u16string& title) override;
  Hwnd GetWindow(Hwnd wnd, std::uint32_t relation) override;
  Hwnd GetAncestor(Hwnd wnd, std::uint32_t flags) override;
  bool IsWindowVisible(Hwnd wnd) override;
  bool IsIconic(Hwnd wnd) override;
  bool GetWindowRect(Hwnd wnd, ScreenRect& rect) override;
  // A simulated window has no frame: its client area is its whole rectangle.
  bool GetClientRect(Hwnd wnd, ScreenRect& rect) override;
  bool ClientToScreen(Hwnd wnd, ScreenPoint& p) override;
  bool GetUpdateRect(Hwnd wnd, ScreenRect& rect) override;
  std::int32_t GetSystemMetrics(int index) override;
  Hwnd WindowFromPoint(ScreenPoint p) override;
  Hmonitor MonitorFromPoint(ScreenPoint p, std::uint32_t flags) override;
  std::u16string GetWindowTextW(Hwnd wnd) override;
  std::u16string GetClassNameW(Hwnd wnd) override;
  std::uint32_t GetWindowThreadProcessId(Hwnd wnd, std::uint32_t& processId) override;
  std::u16string QueryFullProcessImageNameW(std::uint32_t processId) override;
  bool SetForegroundWindow(Hwnd wnd) override;
  Hwnd GetForegroundWindow() override;
  void Sleep(std::uint32_t ms) override;
  Hdc CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* port, const void* mode) override;
  bool BitBlt(Hdc target, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Hdc source, std::int32_t sx,
              std::int32_t sy, std::uint32_t rop) override;
  bool DeleteDC(Hdc dc) override;
  bool GetCursorPos(ScreenPoint& p) override;
  bool SetCursorPos(std::int32_t x, std::int32_t y) override;
  void mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                   std::uintptr_t extra) override;
  void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uintptr_t extra) override;

 private:
  struct Window {
    Hwnd parent = 0;
    std::u16string title;
    std::u16string className = u"SimWindow";
    std::u16string program;  // top-level windows: the program file; empty: the default
    ScreenRect rect;
    bool visible = true;
    bool minimized = false;
    bool passedOver = false;
    ScreenRect unpainted;  // client coordinates; empty: all painted
    std::vector<Hwnd> children;  // front first
  };
  std::vector<Hwnd>& SiblingsOf(Hwnd wnd);
  Hwnd WindowAtIn(const std::vector<Hwnd>& siblings, ScreenPoint p) const;
  std::string DcName(Hdc dc) const;
  void Deliver(SimInput::Kind kind, std::uint8_t vk, bool byPerson = false);
  void Press();  // activates the window under the pointer and gives it the focus
  void DeliverPersonClicks();
  void Logged(std::string entry);
  // Marks the time in which one input event is delivered to the hooks.
  class Delivering {
   public:
    explicit Delivering(SimDesktop& desk) : desk_(desk), was_(desk.delivering_) { desk_.delivering_ = true; }
    ~Delivering() { desk_.delivering_ = was_; }
    Delivering(const Delivering&) = delete;
    Delivering& operator=(const Delivering&) = delete;

   private:
    SimDesktop& desk_;
    bool was_;
  };
  // Runs the call hook when the platform call that made it ends.
  class CallEnd {
   public:
    explicit CallEnd(SimDesktop& desk) : desk_(desk) {}
    ~CallEnd() { desk_.CallDone(); }
    CallEnd(const CallEnd&) = delete;
    CallEnd& operator=(const CallEnd&) = delete;

   private:
    SimDesktop& desk_;
  };
  void CallDone();
  std::uint32_t ProcessOf(const std::u16string& program);

  MemoryImage screen_;
  std::map<Hwnd, Window> windows_;
  std::vector<Hwnd> topLevel_;  // front first
  Hwnd nextHandle_ = 100;
  Hwnd foreground_ = 0;
  Hwnd focus_ = 0;
  ScreenPoint pointer_{5, 5};
  ForegroundAnswer foregroundAnswer_ = ForegroundAnswer::Switch;
  int failBitBlts_ = 0;
  int failCreateDCWs_ = 0;
  bool delivering_ = false;  // a platform call's input is being delivered
  int personClicksWaiting_ = 0;
  std::function<void(const SimInput&)> hook_;
  std::function<void(const SimInput&)> behaviour_;
  std::function<void(const std::string&)> callHook_;
  bool inCallHook_ = false;
  std::vector<std::u16string> programs_;  // process id 1000 + position
  std::vector<std::string> log_;
  std::uint64_t clockMs_ = 0;
  std::map<Hdc, int> liveDcs_;  // screen DC -> its number in the log
  int dcCount_ = 0;
};

// UTF-16 to UTF-8 for log entries and messages.
std::string Utf8(const std::u16string& text);

}  // namespace veldrix

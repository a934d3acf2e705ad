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
};

// A desktop in memory: a tree of windows with titles, visibility, rectangles
// and Z order, a screen framebuffer, a pointer, a foreground window and a
// virtual clock. Every platform call is appended to Log() as a readable entry:
//   FindWindowW(null,"一括モニタ")   GetWindow(100,5)   IsWindowVisible(102)
//   GetWindowRect(102)   WindowFromPoint(51,41)   SetForegroundWindow(100)
//   GetForegroundWindow()   Sleep(100)   CreateDCW("DISPLAY")=dc1
//   BitBlt(image,0,0,475,1188,dc1,320,40,0x40CC0020)   DeleteDC(dc1)
//   GetCursorPos()   SetCursorPos(724,46)   mouse_event(2)   keybd_event(0x52,0)
// Arguments that callers always pass as zero are only shown when they are not.
//
// A left press activates the window under the pointer (its top-level window
// comes to the front and becomes the foreground) and gives it the focus; keys
// go to the focus window, which hooks see in SimInput::focus.
//
// Z order: top-level windows are created in front of the others; child windows
// are created behind their siblings, so GetWindow(parent, GW_CHILD) returns the
// first-created child unless another one was raised (as on Windows and Wine).
//
// The framebuffer is a MemoryImage the size of the screen that tests paint;
// windows draw nothing themselves. BitBlt takes its target to be the
// DrawingContext() of a MemoryImage and copies pixels that lie off the screen
// as black, as a display copy of an area outside the desktop does.
class SimDesktop : public DesktopPlatform {
 public:
  SimDesktop(std::int32_t screenWidth = 1600, std::int32_t screenHeight = 1400);

  // --- building the scene ---
  // parent 0 makes a top-level window.
  Hwnd AddWindow(Hwnd parent, const std::u16string& title, ScreenRect rect, bool visible = true);
  void SetVisible(Hwnd wnd, bool visible);
  // A minimized window keeps its style and its children, as on Windows.
  void SetMinimized(Hwnd wnd, bool minimized);
  void MoveWindow(Hwnd wnd, ScreenRect rect);  // children do not follow
  void Raise(Hwnd wnd);                        // to the front of its siblings
  void DestroyWindow(Hwnd wnd);                // with its children
  MemoryImage& Screen() { return screen_; }
  void FillScreen(ScreenRect r, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  void SetPointer(ScreenPoint p) { pointer_ = p; }
  ScreenPoint Pointer() const { return pointer_; }
  Hwnd Foreground() const { return foreground_; }
  Hwnd Focus() const { return focus_; }
  // When refused, SetForegroundWindow changes nothing (the foreground lock).
  void SetRefuseForeground(bool refuse) { refuseForeground_ = refuse; }
  // Makes the next BitBlt throw std::runtime_error after logging it.
  void FailNextBitBlt() { failNextBitBlt_ = true; }
  // Called after every mouse button and key event.
  void SetInputHook(std::function<void(const SimInput&)> hook) { hook_ = std::move(hook); }

  // --- what happened ---
  const std::vector<std::string>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  void Note(const std::string& entry) { log_.push_back(entry); }  // for test views sharing the journal
  std::uint64_t NowMs() const { return clockMs_; }
  std::size_t LiveDcCount() const { return liveDcs_.size(); }
  // The innermost visible window at p without logging (for hooks and asserts).
  Hwnd WindowAt(ScreenPoint p) const;
  Hwnd TopLevelOf(Hwnd wnd) const;

  // --- DesktopPlatform ---
  Hwnd FindWindowW(const char16_t* className, const std::u16string& title) override;
  Hwnd GetWindow(Hwnd wnd, std::uint32_t relation) override;
  bool IsWindowVisible(Hwnd wnd) override;
  bool IsIconic(Hwnd wnd) override;
  bool GetWindowRect(Hwnd wnd, ScreenRect& rect) override;
  Hwnd WindowFromPoint(ScreenPoint p) override;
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
    ScreenRect rect;
    bool visible = true;
    bool minimized = false;
    std::vector<Hwnd> children;  // front first
  };
  std::vector<Hwnd>& SiblingsOf(Hwnd wnd);
  Hwnd WindowAtIn(const std::vector<Hwnd>& siblings, ScreenPoint p) const;
  std::string DcName(Hdc dc) const;
  void Deliver(SimInput::Kind kind, std::uint8_t vk);

  MemoryImage screen_;
  std::map<Hwnd, Window> windows_;
  std::vector<Hwnd> topLevel_;  // front first
  Hwnd nextHandle_ = 100;
  Hwnd foreground_ = 0;
  Hwnd focus_ = 0;
  ScreenPoint pointer_{5, 5};
  bool refuseForeground_ = false;
  bool failNextBitBlt_ = false;
  std::function<void(const SimInput&)> hook_;
  std::vector<std::string> log_;
  std::uint64_t clockMs_ = 0;
  std::map<Hdc, int> liveDcs_;  // screen DC -> its number in the log
  int dcCount_ = 0;
};

// UTF-16 to UTF-8 for log entries and messages.
std::string Utf8(const std::u16string& text);

}  // namespace veldrix

#pragma once
#include <cstdint>
#include <string>

#include "screen/image.h"

namespace veldrix {

using Hwnd = std::uintptr_t;      // opaque window handle; 0 is no window
using Hmonitor = std::uintptr_t;  // opaque display monitor handle; 0 is none

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint& o) const { return x == o.x && y == o.y; }
};

// Left and Top inside, Right and Bottom just outside, as Windows has it.
struct ScreenRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
  bool operator==(const ScreenRect& o) const {
    return Left == o.Left && Top == o.Top && Right == o.Right && Bottom == o.Bottom;
  }
  bool operator!=(const ScreenRect& o) const { return !(*this == o); }
  bool Contains(ScreenPoint p) const { return Left <= p.x && p.x < Right && Top <= p.y && p.y < Bottom; }
  // Whether the two share a point.
  bool Meets(const ScreenRect& o) const { return Left < o.Right && o.Left < Right && Top < o.Bottom && o.Top < Bottom; }
  // The part the two share; empty (no width or no height) when they share none.
  ScreenRect Intersect(const ScreenRect& o) const {
    ScreenRect r{Left > o.Left ? Left : o.Left, Top > o.Top ? Top : o.Top, Right < o.Right ? Right : o.Right,
                 Bottom < o.Bottom ? Bottom : o.Bottom};
    if (r.Right < r.Left) r.Right = r.Left;
    if (r.Bottom < r.Top) r.Bottom = r.Top;
    return r;
  }
};

// The values of the Windows constants that the operations below take, named
// for what they ask (win32_desktop.cpp checks each against the Windows headers).
constexpr std::uint32_t kWindowBelow = 2;          // GetWindow: GW_HWNDNEXT, the next window down the z-order
constexpr std::uint32_t kWindowAbove = 3;          // GetWindow: GW_HWNDPREV, the next window up
constexpr std::uint32_t kFirstChild = 5;           // GetWindow: GW_CHILD, the topmost child
constexpr std::uint32_t kTopLevelAncestor = 2;     // GetAncestor: GA_ROOT
constexpr std::uint32_t kNoDefaultMonitor = 0;     // MonitorFromPoint: MONITOR_DEFAULTTONULL
constexpr int kVirtualScreenLeft = 76;             // GetSystemMetrics: SM_XVIRTUALSCREEN
constexpr int kVirtualScreenTop = 77;              // SM_YVIRTUALSCREEN
constexpr int kVirtualScreenWidth = 78;            // SM_CXVIRTUALSCREEN
constexpr int kVirtualScreenHeight = 79;           // SM_CYVIRTUALSCREEN
constexpr std::uint32_t kCaptureRop = 0x40CC0020;  // BitBlt: SRCCOPY | CAPTUREBLT
constexpr std::uint32_t kMouseMove = 0x0001;       // mouse_event: MOUSEEVENTF_MOVE
constexpr std::uint32_t kMouseLeftDown = 0x0002;   // MOUSEEVENTF_LEFTDOWN
constexpr std::uint32_t kMouseLeftUp = 0x0004;     // MOUSEEVENTF_LEFTUP
constexpr std::uint32_t kMouseVirtualDesk = 0x4000;  // MOUSEEVENTF_VIRTUALDESK: dx, dy span every screen
constexpr std::uint32_t kMouseAbsolute = 0x8000;   // MOUSEEVENTF_ABSOLUTE: dx, dy from 0 to 65535
constexpr std::uint32_t kKeyUp = 0x0002;           // keybd_event: KEYEVENTF_KEYUP
constexpr std::uint8_t kVkReturn = 0x0D;           // VK_RETURN
constexpr std::uint8_t kVkSpace = 0x20;            // VK_SPACE

// Everything VELDRIX does to other programs' windows, the screen, the pointer
// and the keyboard goes through here. Operations keep their Windows names and
// arguments; results that callers never look at are still returned.
class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;
  virtual Hwnd FindWindowW(const char16_t* className, const std::u16string& title) = 0;
  virtual Hwnd GetWindow(Hwnd wnd, std::uint32_t relation) = 0;
  // kTopLevelAncestor: the top-level window that holds `wnd` (itself when it is one).
  virtual Hwnd GetAncestor(Hwnd wnd, std::uint32_t flags) = 0;
  virtual bool IsWindowVisible(Hwnd wnd) = 0;
  virtual bool IsIconic(Hwnd wnd) = 0;
  virtual bool GetWindowRect(Hwnd wnd, ScreenRect& rect) = 0;
  // The client area: (0, 0) to its size; ClientToScreen maps a client point.
  virtual bool GetClientRect(Hwnd wnd, ScreenRect& rect) = 0;
  virtual bool ClientToScreen(Hwnd wnd, ScreenPoint& p) = 0;
  // True when the window has an update region: a part not painted since it
  // was shown or invalidated; `rect` bounds it, in client coordinates.
  virtual bool GetUpdateRect(Hwnd wnd, ScreenRect& rect) = 0;
  // kVirtualScreenLeft ... kVirtualScreenHeight: the rectangle that holds every screen.
  virtual std::int32_t GetSystemMetrics(int index) = 0;
  virtual Hwnd WindowFromPoint(ScreenPoint p) = 0;
  // kNoDefaultMonitor: 0 when the point lies on no screen.
  virtual Hmonitor MonitorFromPoint(ScreenPoint p, std::uint32_t flags) = 0;
  // What a window is called, for naming it to the user: its title, its class,
  // the process that owns it (0 when gone) and that process's program file
  // (the full path, empty when it cannot be learnt).
  virtual std::u16string GetWindowTextW(Hwnd wnd) = 0;
  virtual std::u16string GetClassNameW(Hwnd wnd) = 0;
  virtual std::uint32_t GetWindowThreadProcessId(Hwnd wnd, std::uint32_t& processId) = 0;
  virtual std::u16string QueryFullProcessImageNameW(std::uint32_t processId) = 0;
  virtual bool SetForegroundWindow(Hwnd wnd) = 0;
  virtual Hwnd GetForegroundWindow() = 0;
  virtual void Sleep(std::uint32_t ms) = 0;
  virtual Hdc CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* port, const void* mode) = 0;
  virtual bool BitBlt(Hdc target, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Hdc source,
                      std::int32_t sx, std::int32_t sy, std::uint32_t rop) = 0;
  virtual bool DeleteDC(Hdc dc) = 0;
  virtual bool GetCursorPos(ScreenPoint& p) = 0;
  virtual bool SetCursorPos(std::int32_t x, std::int32_t y) = 0;
  virtual void mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                           std::uintptr_t extra) = 0;
  virtual void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uintptr_t extra) = 0;
};

}  // namespace veldrix

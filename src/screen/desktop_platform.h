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

struct ScreenRect {
  std::int32_t Left = 0;
  std::int32_t Top = 0;
  std::int32_t Right = 0;
  std::int32_t Bottom = 0;
};

constexpr std::uint32_t GW_HWNDNEXT_ = 2;
constexpr std::uint32_t GW_HWNDPREV_ = 3;
constexpr std::uint32_t GW_CHILD_ = 5;
constexpr std::uint32_t GA_ROOT_ = 2;
constexpr std::uint32_t MONITOR_DEFAULTTONULL_ = 0;
constexpr int SM_XVIRTUALSCREEN_ = 76;
constexpr int SM_YVIRTUALSCREEN_ = 77;
constexpr int SM_CXVIRTUALSCREEN_ = 78;
constexpr int SM_CYVIRTUALSCREEN_ = 79;
constexpr std::uint32_t kCaptureRop = 0x40CC0020;  // SRCCOPY | CAPTUREBLT
constexpr std::uint32_t kMouseLeftDown = 0x0002;
constexpr std::uint32_t kMouseLeftUp = 0x0004;
constexpr std::uint32_t kKeyUp = 0x0002;
constexpr std::uint8_t kVkReturn = 0x0D;
constexpr std::uint8_t kVkSpace = 0x20;

// Everything VELDRIX does to other programs' windows, the screen, the pointer
// and the keyboard goes through here. Operations keep their Windows names and
// arguments; results that callers never look at are still returned.
class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;
  virtual Hwnd FindWindowW(const char16_t* className, const std::u16string& title) = 0;
  virtual Hwnd GetWindow(Hwnd wnd, std::uint32_t relation) = 0;
  // GA_ROOT: the top-level window that holds `wnd` (itself when it is one).
  virtual Hwnd GetAncestor(Hwnd wnd, std::uint32_t flags) = 0;
  virtual bool IsWindowVisible(Hwnd wnd) = 0;
  virtual bool IsIconic(Hwnd wnd) = 0;
  virtual bool GetWindowRect(Hwnd wnd, ScreenRect& rect) = 0;
  // The client area: (0, 0) to its size; ClientToScreen maps a client point.
  virtual bool GetClientRect(Hwnd wnd, ScreenRect& rect) = 0;
  virtual bool ClientToScreen(Hwnd wnd, ScreenPoint& p) = 0;
  // SM_XVIRTUALSCREEN ... SM_CYVIRTUALSCREEN: the rectangle that holds every screen.
  virtual std::int32_t GetSystemMetrics(int index) = 0;
  virtual Hwnd WindowFromPoint(ScreenPoint p) = 0;
  // MONITOR_DEFAULTTONULL: 0 when the point lies on no screen.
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

#pragma once
#include "screen/desktop_platform.h"

namespace veldrix {

// The desktop operations, each the Windows function of the same name.
class Win32Desktop : public DesktopPlatform {
 public:
  Hwnd FindWindowW(const char16_t* className, const std::u16string& title) override;
  Hwnd GetWindow(Hwnd wnd, std::uint32_t relation) override;
  Hwnd GetAncestor(Hwnd wnd, std::uint32_t flags) override;
  bool IsWindowVisible(Hwnd wnd) override;
  bool IsIconic(Hwnd wnd) override;
  bool GetWindowRect(Hwnd wnd, ScreenRect& rect) override;
  bool GetClientRect(Hwnd wnd, ScreenRect& rect) override;
  bool ClientToScreen(Hwnd wnd, ScreenPoint& p) override;
  bool GetUpdateRect(Hwnd wnd, ScreenRect& rect) override;
  std::int32_t GetSystemMetrics(int index) override;
  Hwnd WindowFromPoint(ScreenPoint p) override;
  Hmonitor MonitorFromPoint(ScreenPoint p, std::uint32_t flags) override;
  std::u16string GetWindowTextW(Hwnd wnd) override;
  std::u16string GetClassNameW(Hwnd wnd) override;
  std::uint32_t GetWindowThreadProcessId(Hwnd wnd, std::uint32_t& processId) override;
  // OpenProcess for limited query rights, then the path of its program file.
  std::u16string QueryFullProcessImageNameW(std::uint32_t processId) override;
  bool SetForegroundWindow(Hwnd wnd) override;
  Hwnd GetForegroundWindow() override;
  void Sleep(std::uint32_t ms) override;
  Hdc CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* port, const void* mode) override;
  bool BitBlt(Hdc target, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Hdc source,
              std::int32_t sx, std::int32_t sy, std::uint32_t rop) override;
  bool DeleteDC(Hdc dc) override;
  bool GetCursorPos(ScreenPoint& p) override;
  bool SetCursorPos(std::int32_t x, std::int32_t y) override;
  void mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                   std::uintptr_t extra) override;
  void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uintptr_t extra) override;
};

}  // namespace veldrix

#include "win32/win32_desktop.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

#include "win32/core_handles.h"
#include "win32/wide_text.h"

namespace veldrix {

// The core passes these on to the calls of the same names as they are.
static_assert(kWindowBelow == GW_HWNDNEXT && kWindowAbove == GW_HWNDPREV && kFirstChild == GW_CHILD);
static_assert(kTopLevelAncestor == GA_ROOT && kNoDefaultMonitor == MONITOR_DEFAULTTONULL);
static_assert(kVirtualScreenLeft == SM_XVIRTUALSCREEN && kVirtualScreenTop == SM_YVIRTUALSCREEN &&
              kVirtualScreenWidth == SM_CXVIRTUALSCREEN && kVirtualScreenHeight == SM_CYVIRTUALSCREEN);
static_assert(kCaptureRop == (SRCCOPY | CAPTUREBLT));
static_assert(kMouseLeftDown == MOUSEEVENTF_LEFTDOWN && kMouseLeftUp == MOUSEEVENTF_LEFTUP);
static_assert(kMouseMove == MOUSEEVENTF_MOVE && kMouseAbsolute == MOUSEEVENTF_ABSOLUTE &&
              kMouseVirtualDesk == MOUSEEVENTF_VIRTUALDESK);
static_assert(kKeyUp == KEYEVENTF_KEYUP && kVkReturn == VK_RETURN && kVkSpace == VK_SPACE);

Hwnd Win32Desktop::FindWindowW(const char16_t* className, const std::u16string& title) {
  return AsCoreHwnd(::FindWindowW(className ? WidePtr(className) : nullptr, WidePtr(title)));
}

Hwnd Win32Desktop::GetWindow(Hwnd wnd, std::uint32_t relation) {
  if (wnd == 0) return 0;
  return AsCoreHwnd(::GetWindow(AsHWND(wnd), relation));
}

Hwnd Win32Desktop::GetAncestor(Hwnd wnd, std::uint32_t flags) {
  if (wnd == 0) return 0;
  return AsCoreHwnd(::GetAncestor(AsHWND(wnd), flags));
}

bool Win32Desktop::IsWindowVisible(Hwnd wnd) { return ::IsWindowVisible(AsHWND(wnd)) != FALSE; }

bool Win32Desktop::IsIconic(Hwnd wnd) { return ::IsIconic(AsHWND(wnd)) != FALSE; }

bool Win32Desktop::GetWindowRect(Hwnd wnd, ScreenRect& rect) {
  RECT r{};
  const bool ok = ::GetWindowRect(AsHWND(wnd), &r) != FALSE;
  rect = ScreenRect{r.left, r.top, r.right, r.bottom};
  return ok;
}

bool Win32Desktop::GetClientRect(Hwnd wnd, ScreenRect& rect) {
  RECT r{};
  const bool ok = ::GetClientRect(AsHWND(wnd), &r) != FALSE;
  rect = ScreenRect{r.left, r.top, r.right, r.bottom};
  return ok;
}

bool Win32Desktop::ClientToScreen(Hwnd wnd, ScreenPoint& p) {
  POINT pt{p.x, p.y};
  const bool ok = ::ClientToScreen(AsHWND(wnd), &pt) != FALSE;
  p = ScreenPoint{pt.x, pt.y};
  return ok;
}

bool Win32Desktop::GetUpdateRect(Hwnd wnd, ScreenRect& rect) {
  // Of another program's window too: the update region is the system's.
  RECT r{};
  const bool pending = ::GetUpdateRect(AsHWND(wnd), &r, FALSE) != FALSE;
  rect = ScreenRect{r.left, r.top, r.right, r.bottom};
  return pending;
}

std::int32_t Win32Desktop::GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }

Hwnd Win32Desktop::WindowFromPoint(ScreenPoint p) { return AsCoreHwnd(::WindowFromPoint(POINT{p.x, p.y})); }

Hmonitor Win32Desktop::MonitorFromPoint(ScreenPoint p, std::uint32_t flags) {
  return AsCoreHmonitor(::MonitorFromPoint(POINT{p.x, p.y}, flags));
}

std::u16string Win32Desktop::GetWindowTextW(Hwnd wnd) {
  // Of another program's window this is the text Windows keeps; no message
  // is sent, so a hung program cannot hold VELDRIX up.
  wchar_t text[256] = L"";
  const int n = ::GetWindowTextW(AsHWND(wnd), text, static_cast<int>(std::size(text)));
  return ToU16(std::wstring(text, static_cast<std::size_t>(std::max(n, 0))));
}

std::u16string Win32Desktop::GetClassNameW(Hwnd wnd) {
  wchar_t name[256] = L"";
  const int n = ::GetClassNameW(AsHWND(wnd), name, static_cast<int>(std::size(name)));
  return ToU16(std::wstring(name, static_cast<std::size_t>(std::max(n, 0))));
}

std::uint32_t Win32Desktop::GetWindowThreadProcessId(Hwnd wnd, std::uint32_t& processId) {
  DWORD process = 0;
  const DWORD thread = ::GetWindowThreadProcessId(AsHWND(wnd), &process);
  processId = process;
  return thread;
}

std::u16string Win32Desktop::QueryFullProcessImageNameW(std::uint32_t processId) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return std::u16string();
  wchar_t path[MAX_PATH * 2] = L"";
  DWORD size = static_cast<DWORD>(std::size(path));
  const bool ok = ::QueryFullProcessImageNameW(process, 0, path, &size) != FALSE;
  ::CloseHandle(process);
  return ok ? ToU16(std::wstring(path, size)) : std::u16string();
}

bool Win32Desktop::SetForegroundWindow(Hwnd wnd) { return ::SetForegroundWindow(AsHWND(wnd)) != FALSE; }

Hwnd Win32Desktop::GetForegroundWindow() { return AsCoreHwnd(::GetForegroundWindow()); }

void Win32Desktop::Sleep(std::uint32_t ms) { ::Sleep(ms); }

Hdc Win32Desktop::CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* port, const void* mode) {
  return AsCoreHdc(::CreateDCW(driver ? WidePtr(driver) : nullptr, device ? WidePtr(device) : nullptr,
                               port ? WidePtr(port) : nullptr, static_cast<const DEVMODEW*>(mode)));
}

bool Win32Desktop::BitBlt(Hdc target, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Hdc source,
                          std::int32_t sx, std::int32_t sy, std::uint32_t rop) {
  return ::BitBlt(AsHDC(target), x, y, w, h, AsHDC(source), sx, sy, rop) != FALSE;
}

bool Win32Desktop::DeleteDC(Hdc dc) { return ::DeleteDC(AsHDC(dc)) != FALSE; }

bool Win32Desktop::GetCursorPos(ScreenPoint& p) {
  POINT pt{};
  const bool ok = ::GetCursorPos(&pt) != FALSE;
  // As with GetWindowRect, `p` is written on failure too.
  p = ScreenPoint{pt.x, pt.y};
  return ok;
}

bool Win32Desktop::SetCursorPos(std::int32_t x, std::int32_t y) { return ::SetCursorPos(x, y) != FALSE; }

// The offsets are unsigned, so a relative move to the left or up is passed in two's complement: -5
// is 0xFFFFFFFB.
void Win32Desktop::mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                               std::uintptr_t extra) {
  ::mouse_event(flags, dx, dy, data, static_cast<ULONG_PTR>(extra));
}

void Win32Desktop::keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uintptr_t extra) {
  ::keybd_event(vk, scan, flags, static_cast<ULONG_PTR>(extra));
}

}  // namespace veldrix

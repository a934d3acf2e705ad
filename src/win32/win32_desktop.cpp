/*
 * Forwards each desktop operation to the Win32 function of the same name, converting handles,
 * strings and structures on the way. The leading `::` matters: without it a call would look up the
 * member function itself instead of the API. Failures come back as false or a zero handle, and
 * nothing here throws or keeps state.
 */
#include "win32/win32_desktop.h"

#include <windows.h>

#include "win32/wide_text.h"

namespace veldrix {

namespace {
// These casts change only the type, so a zero handle and a null one stand for each other.
HWND H(Hwnd wnd) { return reinterpret_cast<HWND>(wnd); }
Hwnd FromH(HWND wnd) { return reinterpret_cast<Hwnd>(wnd); }
HDC D(Hdc dc) { return reinterpret_cast<HDC>(dc); }
}  // namespace

Hwnd Win32Desktop::FindWindowW(const char16_t* className, const std::u16string& title) {
  // A null class name matches windows of every class. The title is never passed as null, so it
  // always takes part in the match.
  return FromH(::FindWindowW(className ? WidePtr(className) : nullptr, WidePtr(title)));
}

Hwnd Win32Desktop::GetWindow(Hwnd wnd, std::uint32_t relation) {
  // No window has no relatives: the answer is 0 without asking Windows.
  if (wnd == 0) return 0;
  return FromH(::GetWindow(H(wnd), relation));
}

bool Win32Desktop::IsWindowVisible(Hwnd wnd) { return ::IsWindowVisible(H(wnd)) != FALSE; }

bool Win32Desktop::IsIconic(Hwnd wnd) { return ::IsIconic(H(wnd)) != FALSE; }

bool Win32Desktop::GetWindowRect(Hwnd wnd, ScreenRect& rect) {
  RECT r{};
  const bool ok = ::GetWindowRect(H(wnd), &r) != FALSE;
  // `rect` is overwritten even when the call fails, so the result has to be looked at before the
  // rectangle is used.
  rect = ScreenRect{r.left, r.top, r.right, r.bottom};
  return ok;
}

Hwnd Win32Desktop::WindowFromPoint(ScreenPoint p) { return FromH(::WindowFromPoint(POINT{p.x, p.y})); }

bool Win32Desktop::SetForegroundWindow(Hwnd wnd) { return ::SetForegroundWindow(H(wnd)) != FALSE; }

Hwnd Win32Desktop::GetForegroundWindow() { return FromH(::GetForegroundWindow()); }

void Win32Desktop::Sleep(std::uint32_t ms) { ::Sleep(ms); }

Hdc Win32Desktop::CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* port, const void* mode) {
  // Null names stay null, which CreateDCW tells apart from empty strings.
  return reinterpret_cast<Hdc>(::CreateDCW(driver ? WidePtr(driver) : nullptr, device ? WidePtr(device) : nullptr,
                                           port ? WidePtr(port) : nullptr, static_cast<const DEVMODEW*>(mode)));
}

bool Win32Desktop::BitBlt(Hdc target, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Hdc source,
                          std::int32_t sx, std::int32_t sy, std::uint32_t rop) {
  return ::BitBlt(D(target), x, y, w, h, D(source), sx, sy, rop) != FALSE;
}

bool Win32Desktop::DeleteDC(Hdc dc) { return ::DeleteDC(D(dc)) != FALSE; }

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

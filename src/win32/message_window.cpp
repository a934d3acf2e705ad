#include "win32/message_window.h"

#include <stdexcept>
#include <string>

namespace veldrix {

HWND message_window_detail::Create(const wchar_t* className, WNDPROC proc, void* owner, const char* what) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = className;
  ::RegisterClassExW(&wc);  // fails harmlessly when registered before
  HWND wnd = ::CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!wnd) throw std::runtime_error(std::string("Unable to create the ") + what + "'s message window");
  // Only now: the owner's handler sees nothing of the window's creation.
  ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  return wnd;
}

}  // namespace veldrix

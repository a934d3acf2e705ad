// The one way into VELDRIX's code from a window, a subclassed control or a
// dialog: a noexcept trampoline per shape of procedure that finds the object
// the window belongs to, runs its handler, and catches whatever escapes it.
// An exception must never unwind through user32 (undefined behaviour, and a
// crash on x64): what escapes is told where errors are told, and the window
// goes on with its next message.
#pragma once
#include <windows.h>

#include <commctrl.h>

#include <exception>

namespace veldrix {

// Who a message comes from: the user at the window (a click, a key, a scroll,
// a command from a control) or the program by itself (timers, turns, posted
// and socket messages, painting, sizing, creation and destruction).
enum class MessageOrigin { User, Program };
MessageOrigin OriginOf(UINT msg);

// Where errors that escape a handler are told. The user's go to the standard
// error box; the program's to the status bar and the log, never a box, since
// nobody may be there to close it.
class WindowErrorReporter {
 public:
  virtual ~WindowErrorReporter() = default;
  // May show a box, which runs its own message loop. `error` is never null.
  virtual void ReportWindowError(MessageOrigin origin, const std::exception_ptr& error) = 0;
};

// The reporter of every window of the UI thread from now on; nullptr: none
// (an error is then only written to the debugger). Call on the UI thread.
void SetWindowErrorReporter(WindowErrorReporter* reporter);
WindowErrorReporter* CurrentWindowErrorReporter();

// What the trampolines do with an error that escaped a handler of `msg` for
// `wnd`: a paint's region is validated (else WM_PAINT would come again and
// again), then the error is reported. Never throws.
void HandleEscapedError(HWND wnd, UINT msg, const std::exception_ptr& error) noexcept;

namespace window_procedure_detail {

// Runs `handle`; after an error, `fallback` gives the message's default
// handling (0 for a paint, whose region is validated).
template <typename Result, typename Handle, typename Fallback>
Result Guarded(HWND wnd, UINT msg, const Handle& handle, const Fallback& fallback) noexcept {
  std::exception_ptr error;
  try {
    return handle();
  } catch (...) {
    error = std::current_exception();
  }
  // Told outside the catch block: a box runs a message loop of its own.
  HandleEscapedError(wnd, msg, error);
  if (msg == WM_PAINT) return 0;
  return fallback();
}

}  // namespace window_procedure_detail

// A window whose owner is `CreateWindowExW`'s last argument, or whose
// GWLP_USERDATA is set to it right after creation. Before the owner is known
// and after WM_NCDESTROY (which still reaches the handler) the window gets
// the default handling.
template <typename Owner, LRESULT (Owner::*Handler)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK WindowProcOf(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lp);
    if (create->lpCreateParams) {
      ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
  }
  auto* owner = reinterpret_cast<Owner*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
  if (!owner) return ::DefWindowProcW(wnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) ::SetWindowLongPtrW(wnd, GWLP_USERDATA, 0);
  return window_procedure_detail::Guarded<LRESULT>(
      wnd, msg, [&] { return (owner->*Handler)(wnd, msg, wp, lp); },
      [&] { return ::DefWindowProcW(wnd, msg, wp, lp); });
}

// A control subclassed with `SubclassWith<Handler>` (no owner object: the
// handler ends in DefSubclassProc for what it leaves alone). The subclass is
// removed when the control is destroyed.
template <LRESULT (*Handler)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK SubclassProcOf(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR) noexcept {
  if (msg == WM_NCDESTROY) ::RemoveWindowSubclass(wnd, &SubclassProcOf<Handler>, id);
  return window_procedure_detail::Guarded<LRESULT>(
      wnd, msg, [&] { return Handler(wnd, msg, wp, lp); }, [&] { return ::DefSubclassProc(wnd, msg, wp, lp); });
}

template <LRESULT (*Handler)(HWND, UINT, WPARAM, LPARAM)>
bool SubclassWith(HWND control) {
  return ::SetWindowSubclass(control, &SubclassProcOf<Handler>, 0, 0) != FALSE;
}

// A dialog whose owner is the lParam of DialogBoxParam (kept in DWLP_USER from
// WM_INITDIALOG on). FALSE, as for any message a dialog procedure leaves to
// the dialog manager, before the owner is known and after an error.
template <typename Owner, INT_PTR (Owner::*Handler)(HWND, UINT, WPARAM, LPARAM)>
INT_PTR CALLBACK DialogProcOf(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  if (msg == WM_INITDIALOG) ::SetWindowLongPtrW(dlg, DWLP_USER, lp);
  auto* owner = reinterpret_cast<Owner*>(::GetWindowLongPtrW(dlg, DWLP_USER));
  if (!owner) return FALSE;
  return window_procedure_detail::Guarded<INT_PTR>(
      dlg, msg, [&] { return (owner->*Handler)(dlg, msg, wp, lp); }, [] { return INT_PTR{FALSE}; });
}

// BeginPaint and EndPaint on every path: a paint that throws half-way still
// ends, with its region validated.
class PaintScope {
 public:
  explicit PaintScope(HWND wnd) : wnd_(wnd), dc_(::BeginPaint(wnd, &ps_)) {}
  ~PaintScope() { ::EndPaint(wnd_, &ps_); }
  PaintScope(const PaintScope&) = delete;
  PaintScope& operator=(const PaintScope&) = delete;
  HDC Dc() const { return dc_; }

 private:
  HWND wnd_;
  PAINTSTRUCT ps_{};
  HDC dc_;
};

}  // namespace veldrix

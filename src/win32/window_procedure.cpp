#include "win32/window_procedure.h"

namespace veldrix {

namespace {

// UI thread only, as every window of VELDRIX is.
WindowErrorReporter* reporter = nullptr;

bool IsNonClientMouse(UINT msg) {
  return (msg >= WM_NCMOUSEMOVE && msg <= WM_NCMBUTTONDBLCLK) || (msg >= WM_NCXBUTTONDOWN && msg <= WM_NCXBUTTONDBLCLK);
}

}  // namespace

MessageOrigin OriginOf(UINT msg) {
  if ((msg >= WM_KEYFIRST && msg <= WM_KEYLAST) || (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) ||
      IsNonClientMouse(msg)) {
    return MessageOrigin::User;
  }
  switch (msg) {
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CONTEXTMENU:
    case WM_CLOSE:
      return MessageOrigin::User;
    default:
      return MessageOrigin::Program;
  }
}

void SetWindowErrorReporter(WindowErrorReporter* newReporter) { reporter = newReporter; }

WindowErrorReporter* CurrentWindowErrorReporter() { return reporter; }

void HandleEscapedError(HWND wnd, UINT msg, const std::exception_ptr& error) noexcept {
  if (msg == WM_PAINT) ::ValidateRect(wnd, nullptr);
  if (!error) return;
  try {
    if (reporter) {
      reporter->ReportWindowError(OriginOf(msg), error);
      return;
    }
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Nobody to tell (no main window yet, or the report itself failed).
    ::OutputDebugStringA(e.what());
  } catch (...) {
    ::OutputDebugStringA("an error that is no std::exception escaped a window's handler");
  }
}

}  // namespace veldrix

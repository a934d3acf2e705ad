#include "win32/subclassed_controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include "win32/window_procedure.h"

namespace veldrix {

namespace {

LRESULT NoFocusButtonMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      ::SetCapture(wnd);
      ::SendMessageW(wnd, BM_SETSTATE, TRUE, 0);
      return 0;
    case WM_MOUSEMOVE:
      if (::GetCapture() == wnd) {
        RECT r;
        ::GetClientRect(wnd, &r);
        const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        ::SendMessageW(wnd, BM_SETSTATE, ::PtInRect(&r, p), 0);
      }
      return 0;
    case WM_LBUTTONUP:
      if (::GetCapture() == wnd) {
        RECT r;
        ::GetClientRect(wnd, &r);
        const POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
        const bool inside = ::PtInRect(&r, p) != FALSE;
        ::ReleaseCapture();
        if (inside) {
          ::SendMessageW(::GetParent(wnd), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(wnd), BN_CLICKED),
                         reinterpret_cast<LPARAM>(wnd));
        }
      }
      return 0;
    case WM_CAPTURECHANGED:
      ::SendMessageW(wnd, BM_SETSTATE, FALSE, 0);
      break;
    default:
      break;
  }
  return ::DefSubclassProc(wnd, msg, wp, lp);
}

LRESULT GroupBoxMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return ::SendMessageW(::GetParent(wnd), msg, wp, lp);
    case WM_ERASEBKGND: {
      RECT r;
      ::GetClientRect(wnd, &r);
      ::FillRect(reinterpret_cast<HDC>(wp), &r, ::GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    default:
      break;
  }
  return ::DefSubclassProc(wnd, msg, wp, lp);
}

}  // namespace

void SubclassAsNoFocusButton(HWND button) { SubclassWith<NoFocusButtonMessage>(button); }

void SubclassAsGroupBox(HWND groupBox) { SubclassWith<GroupBoxMessage>(groupBox); }

}  // namespace veldrix

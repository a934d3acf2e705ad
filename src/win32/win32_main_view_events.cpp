// The main window's procedures: every message to the window or its picture
// goes to a MainWindow handler as one event (Dispatch), or to the view's own
// upkeep (layout, focus, colours, the status bar).
#include "win32/win32_main_view.h"

#include "app/error_text.h"
#include "win32/wide_text.h"
#include "win32/win32_main_view_messages.h"

namespace veldrix {

void Win32MainView::DispatchService(const std::function<void(MainWindow&)>& handler) {
  if (MainWindow* logic = logic_) logic->HandleServiceEvent([&] { handler(*logic); });
}

void Win32MainView::Dispatch(const std::function<void(MainWindow&)>& handler) {
  if (MainWindow* logic = logic_) logic->HandleEvent([&] { handler(*logic); });
}

// An error that escaped a handler of one of VELDRIX's windows: told as the
// logic tells the errors of its own handlers, the user's in the error box, the
// program's in the status bar and the log. Without the logic (before it is set
// and at exit) the user's still go to the box, the program's to the debugger.
void Win32MainView::ReportWindowError(MessageOrigin origin, const std::exception_ptr& error) {
  const auto rethrow = [&error] { std::rethrow_exception(error); };
  MainWindow* logic = logic_;
  if (logic && origin == MessageOrigin::User) {
    logic->HandleEvent(rethrow);
  } else if (logic) {
    logic->HandleServiceEvent(rethrow);
  } else {
    std::u16string message = kUnknownErrorMessage;
    try {
      rethrow();
    } catch (const std::exception& e) {
      message = ErrorMessageOf(e);
    } catch (...) {
    }
    if (origin == MessageOrigin::User) {
      ShowErrorBox(ErrorBoxText(message));
    } else {
      ::OutputDebugStringW(WidePtr(message));
    }
  }
}

LRESULT Win32MainView::OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) wnd_ = wnd;
  switch (msg) {
    // --- Events for the window's logic ---
    case WM_COMMAND:
      if (lp != 0) OnCommand(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_TIMER:
      OnTimer(wp);
      return 0;
    case kStartOnceRunningMessage:
      Dispatch([](MainWindow& w) { w.OnStartAtOnce(); });
      return 0;
    case WM_DISPLAYCHANGE:
      Dispatch([](MainWindow& w) { w.OnDisplayChange(); });
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // Windows is shutting down or the user signs off: the process may end as
      // soon as this returns, so the exit path (port closed, settings saved)
      // runs now.
      if (wp && ::IsWindow(wnd_)) ::DestroyWindow(wnd_);
      return 0;
    case WM_DESTROY:
      destroying_ = true;
      Dispatch([](MainWindow& w) { w.OnDestroy(); });
      StopTimers();
      ::PostQuitMessage(0);
      return 0;

    // --- The view's own upkeep ---
    case kTurnMessage:
      turnPosted_ = false;
      DispatchService([](MainWindow& w) { w.OnTurn(); });
      return 0;
    case kApplyStatusMessage:
      ApplyStatus();
      return 0;
    case WM_SIZE:
      FitStatusBar();
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wp);
      Layout(dpi_);
      const RECT* suggested = reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(wnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      // The status bar's height follows its font, not the DPI: size the client exactly.
      SetClientSize(dpi_);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // Read-only, but it looks like an edit.
      if (reinterpret_cast<HWND>(lp) == Control(kIdChangedState)) {
        HDC dc = reinterpret_cast<HDC>(wp);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
      }
      {
        // Labels and the group box caption sit on the window's button face.
        HDC dc = reinterpret_cast<HDC>(wp);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
      }
    case WM_ACTIVATE:
      // The focus comes back to the control that had it when the window was left.
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(wnd_, focus)) lastFocus_ = focus;
      }
      break;
    case WM_SETFOCUS: {
      HWND target = lastFocus_ && ::IsWindow(lastFocus_) && ::IsWindowEnabled(lastFocus_)
                        ? lastFocus_
                        : ::GetNextDlgTabItem(wnd_, nullptr, FALSE);
      if (target) ::SetFocus(target);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(wnd_, msg, wp, lp);
}

// A tick of a timer that was stopped meanwhile may still be queued: it is dropped.
void Win32MainView::OnTimer(UINT_PTR id) {
  switch (id) {
    case kSamplingTimer:
      if (timerRunning_) DispatchService([](MainWindow& w) { w.OnSample(); });
      break;
    case kRetryTimer:
      if (retryTimerRunning_) DispatchService([](MainWindow& w) { w.OnRetry(); });
      break;
    case kWatchTimer:
      if (watchTimerRunning_) DispatchService([](MainWindow& w) { w.OnWatch(); });
      break;
    case kTurnTimer:
      ::KillTimer(wnd_, kTurnTimer);
      DispatchService([](MainWindow& w) { w.OnTurn(); });
      break;
    case kStatusTimer:
      ::KillTimer(wnd_, kStatusTimer);
      trafficWaiting_ = false;
      ApplyStatus();
      break;
    default:
      break;
  }
}

void Win32MainView::OnCommand(int id, int code) {
  if (code == EN_CHANGE) {
    // The device texts are the user's to type; the logic keeps what they say.
    if (id == kIdHeadDevice) Dispatch([this](MainWindow& w) { w.OnHeadDeviceEdited(Text(kIdHeadDevice)); });
    if (id == kIdTargetDevice) Dispatch([this](MainWindow& w) { w.OnTargetDeviceEdited(Text(kIdTargetDevice)); });
    return;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case kIdStartStop: Dispatch([](MainWindow& w) { w.OnStartStop(); }); break;
    case kIdEnterHead: Dispatch([](MainWindow& w) { w.OnEnterHead(); }); break;
    case kIdSample: Dispatch([](MainWindow& w) { w.OnSample(); }); break;
    case kIdInvert: Dispatch([](MainWindow& w) { w.OnInvert(); }); break;
    case kIdTargetPlus1: Dispatch([](MainWindow& w) { w.OnStepTarget(1); }); break;
    case kIdTargetMinus1: Dispatch([](MainWindow& w) { w.OnStepTarget(-1); }); break;
    case kIdTargetPlus100: Dispatch([](MainWindow& w) { w.OnStepTarget(100); }); break;
    case kIdTargetMinus100: Dispatch([](MainWindow& w) { w.OnStepTarget(-100); }); break;
    case kIdHeadPlus100: Dispatch([](MainWindow& w) { w.OnStepHead(100); }); break;
    case kIdHeadPlus1000: Dispatch([](MainWindow& w) { w.OnStepHead(1000); }); break;
    case kIdHeadMinus100: Dispatch([](MainWindow& w) { w.OnStepHead(-100); }); break;
    case kIdHeadMinus1000: Dispatch([](MainWindow& w) { w.OnStepHead(-1000); }); break;
    case kIdApplyGeometry: Dispatch([](MainWindow& w) { w.OnApplyGeometry(); }); break;
    case kIdRestoreGeometry: Dispatch([](MainWindow& w) { w.OnRestoreGeometry(); }); break;
    default: break;
  }
}

LRESULT Win32MainView::OnPictureMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;  // painting covers every pixel
    case WM_PAINT:
      PaintPicture(wnd);
      return 0;
    case WM_LBUTTONDBLCLK:
      Dispatch([](MainWindow& w) { w.ShowCalibration(); });
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(wnd, msg, wp, lp);
}

}  // namespace veldrix

// The view's operations (MainView and SamplingTimer) on the real controls.
#include "win32/win32_main_view.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>

#include "win32/dpi.h"
#include "win32/port_select_dialog.h"
#include "win32/wide_text.h"
#include "win32/win32_main_view_messages.h"

namespace veldrix {

namespace {

struct WorkAreas {
  std::vector<ScreenArea> areas;
  std::exception_ptr error;  // carried past EnumDisplayMonitors, never through it
};

BOOL CALLBACK AddWorkArea(HMONITOR monitor, HDC, LPRECT, LPARAM lp) noexcept {
  auto* found = reinterpret_cast<WorkAreas*>(lp);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
  const ScreenArea area{info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  try {
    if (info.dwFlags & MONITORINFOF_PRIMARY) {
      found->areas.insert(found->areas.begin(), area);
    } else {
      found->areas.push_back(area);
    }
  } catch (...) {
    found->error = std::current_exception();
    return FALSE;
  }
  return TRUE;
}

}  // namespace

Win32MainView::Win32MainView(HINSTANCE instance, std::u16string caption, std::u16string programTitle)
    : instance_(instance),
      caption_(std::move(caption)),
      programTitle_(std::move(programTitle)),
      calibration_(instance, picture_, foundPicture_, [this](CalibrationWindow::Button button) {
        if (button == CalibrationWindow::Button::FindGrid) {
          Dispatch([](MainWindow& w) { w.OnFindGrid(); });
        } else {
          Dispatch([](MainWindow& w) { w.OnUseFoundGrid(); });
        }
      }) {}

Win32MainView::~Win32MainView() {
  if (wnd_ && ::IsWindow(wnd_)) {
    destroying_ = true;
    logic_ = nullptr;
    ::DestroyWindow(wnd_);
  }
  if (CurrentWindowErrorReporter() == this) SetWindowErrorReporter(nullptr);
  if (font_) ::DeleteObject(font_);
  if (bigFont_) ::DeleteObject(bigFont_);
}

HWND Win32MainView::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void Win32MainView::Show(int showCommand) {
  ::ShowWindow(wnd_, showCommand);
  ::UpdateWindow(wnd_);
}

void Win32MainView::PressStartOnceRunning() { ::PostMessageW(wnd_, kStartOnceRunningMessage, 0, 0); }

// The bitmap unscaled from the top-left corner, clipped; the rest in the window colour.
void Win32MainView::PaintPicture(HWND wnd) {
  const PaintScope paint(wnd);
  HDC dc = paint.Dc();
  RECT client;
  ::GetClientRect(wnd, &client);
  const int w = std::min<int>(picture_.Width(), client.right);
  const int h = std::min<int>(picture_.Height(), client.bottom);
  if (w > 0 && h > 0) ::BitBlt(dc, 0, 0, w, h, picture_.Dc(), 0, 0, SRCCOPY);
  HBRUSH face = ::GetSysColorBrush(COLOR_BTNFACE);
  const int paintedW = std::max(w, 0), paintedH = std::max(h, 0);
  if (paintedH > 0) {
    const RECT right{paintedW, 0, client.right, paintedH};
    ::FillRect(dc, &right, face);
  }
  const RECT below{0, paintedH, client.right, client.bottom};
  ::FillRect(dc, &below, face);
}

std::u16string Win32MainView::Text(int id) const {
  HWND wnd = Control(id);
  const int length = ::GetWindowTextLengthW(wnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(wnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return ToU16(text);
}

void Win32MainView::SetText(int id, const std::u16string& text) {
  // An unchanged text is left alone: setting it again would move the caret
  // and drop the selection of a field the user is in.
  if (Text(id) != text) ::SetWindowTextW(Control(id), WidePtr(text));
}

void Win32MainView::ShowRunning(bool running) { SetText(kIdStartStop, running ? u"STOP" : u"START"); }

void Win32MainView::AddPortEntry(const std::u16string& text) {
  ::SendMessageW(Control(kIdPortChoice), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WidePtr(text)));
}

int Win32MainView::PortEntryCount() {
  return static_cast<int>(::SendMessageW(Control(kIdPortChoice), CB_GETCOUNT, 0, 0));
}

int Win32MainView::SelectedPortEntry() {
  return static_cast<int>(::SendMessageW(Control(kIdPortChoice), CB_GETCURSEL, 0, 0));
}

void Win32MainView::SelectPortEntry(int index) {
  ::SendMessageW(Control(kIdPortChoice), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void Win32MainView::ShowPortText(const std::u16string& text) {
  HWND combo = Control(kIdPortChoice);
  // No entry selected (that also empties the field), then the text, with no
  // part of it highlighted.
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  ::SetWindowTextW(combo, WidePtr(text));
  ::SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(-1, 0));
}

void Win32MainView::EnablePortChoice(bool enabled) { ::EnableWindow(Control(kIdPortChoice), enabled ? TRUE : FALSE); }

std::uint16_t Win32MainView::AskForPort(const std::vector<std::uint16_t>& ports) {
  return ShowSelectPortDialog(MessageBoxOwner(), ports);
}

void Win32MainView::ShowChange(const std::u16string& device, const std::u16string& state) {
  SetText(kIdChangedDevice, device);
  SetText(kIdChangedState, state);
}

GeometryTexts Win32MainView::GeometryFields() {
  return GeometryTexts{Text(kIdScale),        Text(kIdCaptureWidth),  Text(kIdCaptureHeight), Text(kIdCaptureLeft),
                       Text(kIdSecondSampleX), Text(kIdFirstSampleX), Text(kIdRowOffset)};
}

void Win32MainView::ShowGeometryFields(const GeometryTexts& texts) {
  SetText(kIdScale, texts.scale);
  SetText(kIdCaptureWidth, texts.captureWidth);
  SetText(kIdCaptureHeight, texts.captureHeight);
  SetText(kIdCaptureLeft, texts.captureLeft);
  SetText(kIdSecondSampleX, texts.secondSampleX);
  SetText(kIdFirstSampleX, texts.firstSampleX);
  SetText(kIdRowOffset, texts.rowOffset);
}

void Win32MainView::PictureChanged() { ::InvalidateRect(Control(kIdPicture), nullptr, FALSE); }

void Win32MainView::ShowStatus(const StatusTexts& texts) {
  // The status bar repaints as its text is set, which takes milliseconds under
  // Wine: drawn once the message in hand is done, it never delays a reply.
  // A traffic part told at once that has not been drawn yet stays so.
  const bool countsOnly = texts.trafficCountsOnly && (!statusPosted_ || pendingStatus_.trafficCountsOnly);
  pendingStatus_ = texts;
  pendingStatus_.trafficCountsOnly = countsOnly;
  if (statusPosted_) return;
  statusPosted_ = ::PostMessageW(wnd_, kApplyStatusMessage, 0, 0) != 0;
  if (!statusPosted_) ApplyStatus();
}

namespace {
constexpr ULONGLONG kTrafficRedrawMs = 500;
}  // namespace

void Win32MainView::ApplyStatus() {
  statusPosted_ = false;
  HWND statusBar = Control(kIdStatusBar);
  const StatusTexts& texts = pendingStatus_;
  const std::u16string* parts[] = {&texts.monitor, &texts.port, &texts.traffic};
  std::u16string* shown[] = {&shownStatus_.monitor, &shownStatus_.port, &shownStatus_.traffic};
  for (int i = 0; i < 3; ++i) {
    // Every tick sends the texts; only a changed part is redrawn.
    if (*parts[i] == *shown[i]) continue;
    if (parts[i] == &texts.traffic && texts.trafficCountsOnly) {
      // Its count of lines changes with every line a peer sends, and under
      // Wine each redraw holds this thread a millisecond, which the next line
      // waits for: a new count is drawn half a second after the last drawing
      // at the soonest. Anything else it tells (a problem) is drawn at once.
      const ULONGLONG now = ::GetTickCount64();
      if (now - trafficDrawnAtMs_ < kTrafficRedrawMs) {
        if (!trafficWaiting_) {
          const auto wait = static_cast<UINT>(kTrafficRedrawMs - (now - trafficDrawnAtMs_));
          trafficWaiting_ = ::SetTimer(wnd_, kStatusTimer, std::max<UINT>(wait, USER_TIMER_MINIMUM), nullptr) != 0;
        }
        if (trafficWaiting_) continue;
      }
      trafficDrawnAtMs_ = now;
    }
    *shown[i] = *parts[i];
    ::SendMessageW(statusBar, SB_SETTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(WidePtr(*parts[i])));
    ::SendMessageW(statusBar, SB_SETTIPTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(WidePtr(*parts[i])));
  }
}

void Win32MainView::ShowCalibration(const CalibrationView& view) {
  if (destroying_) return;
  calibration_.Show(wnd_, view);
}

void Win32MainView::Start() {
  if (timerRunning_) return;
  timerRunning_ = true;
  ::SetTimer(wnd_, kSamplingTimer, samplingIntervalMs_, nullptr);  // a fresh period
}

void Win32MainView::Stop() {
  if (!timerRunning_) return;
  timerRunning_ = false;
  ::KillTimer(wnd_, kSamplingTimer);
}

void Win32MainView::StartRetryTimer(std::uint32_t ms) {
  retryTimerRunning_ = true;
  ::SetTimer(wnd_, kRetryTimer, ms, nullptr);
}

void Win32MainView::StartWatchTimer(std::uint32_t ms) {
  watchTimerRunning_ = true;
  ::SetTimer(wnd_, kWatchTimer, ms, nullptr);
}

void Win32MainView::StopWatchTimer() {
  watchTimerRunning_ = false;
  ::KillTimer(wnd_, kWatchTimer);
}

void Win32MainView::StopRetryTimer() {
  retryTimerRunning_ = false;
  ::KillTimer(wnd_, kRetryTimer);
}

void Win32MainView::StopTimers() {
  ::KillTimer(wnd_, kSamplingTimer);
  ::KillTimer(wnd_, kRetryTimer);
  ::KillTimer(wnd_, kWatchTimer);
  ::KillTimer(wnd_, kTurnTimer);
  ::KillTimer(wnd_, kStatusTimer);
  trafficWaiting_ = false;
  timerRunning_ = false;
  retryTimerRunning_ = false;
  watchTimerRunning_ = false;
}

bool Win32MainView::UserInputWaiting() {
  // Looked at every few ms, not before every line: under Wine the look is a
  // round trip to the server, which would cost a peer that polls back to back
  // a quarter of its rate. A click waits that long more at most.
  const ULONGLONG now = ::GetTickCount64();
  if (!inputWaiting_ && now - inputLookedAtMs_ < kInputLookMs) return false;
  inputLookedAtMs_ = now;
  inputWaiting_ = HIWORD(::GetQueueStatus(QS_MOUSEBUTTON | QS_KEY)) != 0;
  return inputWaiting_;
}

void Win32MainView::ScheduleTurn(std::uint32_t delayMs) {
  if (destroying_) return;
  // A posted message comes before the user's input, the timers and the
  // repaints: with any of them waiting, the turn waits for a timer message,
  // which comes after them, so that a flood of lines can hold up none of it.
  if (delayMs == 0 && HIWORD(::GetQueueStatus(QS_INPUT | QS_TIMER | QS_PAINT)) == 0) {
    if (turnPosted_) return;
    turnPosted_ = ::PostMessageW(wnd_, kTurnMessage, 0, 0) != 0;
    if (turnPosted_) return;
  }
  ::SetTimer(wnd_, kTurnTimer, std::max<UINT>(delayMs, USER_TIMER_MINIMUM), nullptr);
}

HWND Win32MainView::MessageBoxOwner() const { return destroying_ ? nullptr : wnd_; }

void Win32MainView::ShowMessage(const std::u16string& text) {
  ::MessageBoxW(MessageBoxOwner(), WidePtr(text), WidePtr(programTitle_), MB_OK);
}

void Win32MainView::ShowErrorBox(const std::u16string& text) {
  ::MessageBoxW(MessageBoxOwner(), WidePtr(text), WidePtr(programTitle_), MB_OK | MB_ICONERROR);
}

void Win32MainView::MoveWindowTo(WindowPoint position) {
  ::SetWindowPos(wnd_, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

WindowSize Win32MainView::OuterSize() {
  RECT r{};
  ::GetWindowRect(wnd_, &r);
  return WindowSize{r.right - r.left, r.bottom - r.top};
}

WindowPoint Win32MainView::RestoredPosition() {
  if (::IsIconic(wnd_)) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (::GetWindowPlacement(wnd_, &placement)) {
      // The placement is in work-area coordinates of the window's monitor.
      MONITORINFO info{};
      info.cbSize = sizeof(info);
      ::GetMonitorInfoW(::MonitorFromRect(&placement.rcNormalPosition, MONITOR_DEFAULTTOPRIMARY), &info);
      return WindowPoint{placement.rcNormalPosition.left + (info.rcWork.left - info.rcMonitor.left),
                         placement.rcNormalPosition.top + (info.rcWork.top - info.rcMonitor.top)};
    }
  }
  RECT r{};
  ::GetWindowRect(wnd_, &r);
  return WindowPoint{r.left, r.top};
}

std::vector<ScreenArea> Win32MainView::MonitorWorkAreas() {
  WorkAreas found;
  ::EnumDisplayMonitors(nullptr, nullptr, AddWorkArea, reinterpret_cast<LPARAM>(&found));
  if (found.error) std::rethrow_exception(found.error);
  return found.areas;
}

std::int32_t Win32MainView::TitleBarHeight() {
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(wnd_, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(wnd_, GWL_EXSTYLE));
  // Above an empty client area sit exactly the caption and the top frame.
  return -OuterRectFor(RECT{0, 0, 0, 0}, style, exStyle, dpi_).top;
}

}  // namespace veldrix

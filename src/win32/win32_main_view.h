#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "app/main_window.h"
#include "win32/calibration_window.h"
#include "win32/control_ids.h"
#include "win32/dib_image.h"
#include "win32/window_procedure.h"

namespace veldrix {

// The main window with its real Win32 controls. Its window procedure only
// routes events to the MainWindow handlers; all behaviour lives there.
// Its parts, one file each:
// - win32_main_view_layout.cpp: the control table, the window's and the
//   controls' creation, their layout for a DPI;
// - win32_main_view_events.cpp: the window procedures, each message to its
//   MainWindow handler (timer ids and posted messages in
//   win32_main_view_messages.h);
// - win32_main_view.cpp: the MainView and SamplingTimer operations;
// - subclassed_controls.cpp: the buttons that take no focus, the group box.
// While it lives it is where an error that escapes a handler of any of
// VELDRIX's windows is told (window_procedure.h): through the window's logic,
// as the logic's own errors are.
class Win32MainView : public MainView, private WindowErrorReporter {
 public:
  // Kept: the window class is what automation scripts on users' PCs look
  // for (and a second VELDRIX, to find the running one), so it keeps the
  // name it has always had.
  static constexpr wchar_t kWindowClass[] = L"TForm4";

  Win32MainView(HINSTANCE instance, std::u16string caption, std::u16string programTitle);
  ~Win32MainView() override;
  Win32MainView(const Win32MainView&) = delete;
  Win32MainView& operator=(const Win32MainView&) = delete;

  // Builds the window and every control, hidden, at the DPI of the monitor it
  // is created on. Throws when the window cannot be created.
  void Create();
  void SetLogic(MainWindow* logic) { logic_ = logic; }
  void Show(int showCommand);
  HWND Handle() const { return wnd_; }
  // Presses START once the message loop runs, unless the service already runs.
  void PressStartOnceRunning();

  // --- MainView ---
  void ShowRunning(bool running) override;
  void AddPortEntry(const std::u16string& text) override;
  int PortEntryCount() override;
  int SelectedPortEntry() override;
  void SelectPortEntry(int index) override;
  std::u16string PortText() override { return Text(kIdPortChoice); }
  void ShowPortText(const std::u16string& text) override;
  void EnablePortChoice(bool enabled) override;
  std::uint16_t AskForPort(const std::vector<std::uint16_t>& ports) override;
  void ShowHeadDevice(const std::u16string& text) override { SetText(kIdHeadDevice, text); }
  void ShowTargetDevice(const std::u16string& text) override { SetText(kIdTargetDevice, text); }
  void ShowChange(const std::u16string& device, const std::u16string& state) override;
  GeometryTexts GeometryFields() override;
  void ShowGeometryFields(const GeometryTexts& texts) override;
  Image24& Picture() override { return picture_; }
  void PictureChanged() override;
  void ShowStatus(const StatusTexts& texts) override;
  bool CalibrationOpen() override { return calibration_.IsOpen(); }
  void ShowCalibration(const CalibrationView& view) override;
  Image24& FoundPicture() override { return foundPicture_; }
  void SetSamplingInterval(std::uint32_t ms) override { samplingIntervalMs_ = ms; }
  void StartRetryTimer(std::uint32_t ms) override;
  void StopRetryTimer() override;
  void StartWatchTimer(std::uint32_t ms) override;
  void StopWatchTimer() override;
  void ShowMessage(const std::u16string& text) override;
  void ShowErrorBox(const std::u16string& text) override;
  void MoveWindowTo(WindowPoint position) override;
  WindowSize OuterSize() override;
  WindowPoint RestoredPosition() override;
  std::vector<ScreenArea> MonitorWorkAreas() override;
  std::int32_t TitleBarHeight() override;
  // --- SamplingTimer ---
  bool IsRunning() const override { return timerRunning_; }
  void Start() override;
  void Stop() override;
  // --- TurnPlatform ---
  bool UserInputWaiting() override;
  void ScheduleTurn(std::uint32_t delayMs) override;

 private:
  // Events (win32_main_view_events.cpp).
  LRESULT OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnPictureMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  // --- WindowErrorReporter ---
  void ReportWindowError(MessageOrigin origin, const std::exception_ptr& error) override;
  void OnCommand(int id, int code);
  void OnTimer(UINT_PTR id);
  // Runs a handler of the window's logic as one event: one the user caused,
  // or one of the service's own (a timer, a turn), whose errors are never boxed.
  void Dispatch(const std::function<void(MainWindow&)>& handler);
  void DispatchService(const std::function<void(MainWindow&)>& handler);

  // Controls and layout (win32_main_view_layout.cpp).
  void CreateControls();
  void Layout(UINT dpi);
  void SetClientSize(UINT dpi);
  // Keeps the status bar along the bottom and its parts in proportion.
  void FitStatusBar();

  // The view's upkeep (win32_main_view.cpp).
  void PaintPicture(HWND wnd);
  void ApplyStatus();
  void StopTimers();
  HWND Control(int id) const;
  std::u16string Text(int id) const;
  void SetText(int id, const std::u16string& text);
  HWND MessageBoxOwner() const;

  HINSTANCE instance_;
  std::u16string caption_;
  std::u16string programTitle_;
  HWND wnd_ = nullptr;
  std::map<int, HWND> controls_;  // by control id, labels included
  MainWindow* logic_ = nullptr;
  HFONT font_ = nullptr;
  HFONT bigFont_ = nullptr;
  UINT dpi_ = 96;
  DibImage picture_;
  DibImage foundPicture_;          // what a geometry found would capture
  CalibrationWindow calibration_;  // paints from picture_ and foundPicture_
  StatusTexts shownStatus_;
  StatusTexts pendingStatus_;
  bool statusPosted_ = false;  // an ApplyStatus is on its way
  ULONGLONG trafficDrawnAtMs_ = 0;  // when the traffic part was last drawn
  bool trafficWaiting_ = false;     // its new text waits for kStatusTimer
  std::uint32_t samplingIntervalMs_ = 500;
  bool timerRunning_ = false;
  bool retryTimerRunning_ = false;
  bool watchTimerRunning_ = false;
  bool turnPosted_ = false;  // a kTurnMessage is on its way
  static constexpr ULONGLONG kInputLookMs = 10;
  ULONGLONG inputLookedAtMs_ = 0;  // when UserInputWaiting last asked the system
  bool inputWaiting_ = false;      // and what it learnt
  bool destroying_ = false;
  HWND lastFocus_ = nullptr;
};

}  // namespace veldrix

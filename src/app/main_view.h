#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "app/service_health.h"
#include "app/window_placement.h"
#include "control/action_guards.h"
#include "screen/calibration.h"
#include "screen/image.h"
#include "peers/peer_turns.h"

namespace veldrix {

// The seven texts of the settings panel, in the order the panel shows them.
struct GeometryTexts {
  std::u16string scale;
  std::u16string captureWidth;
  std::u16string captureHeight;
  std::u16string captureLeft;
  std::u16string secondSampleX;
  std::u16string firstSampleX;
  std::u16string rowOffset;
};

// What the main window's logic needs of the window the user sees. The Win32
// build shows it with real controls; tests use a headless one with plain
// values. Every call comes from the UI thread. As the turns' platform it
// calls MainWindow::OnTurn when a scheduled turn is due.
class MainView : public SamplingTimer, public TurnPlatform {
 public:
  // --- the service ---
  // The START/STOP button: "STOP" while the service runs, "START" otherwise.
  virtual void ShowRunning(bool running) = 0;

  // --- the port box: a list of entries with an editable text ---
  virtual void AddPortEntry(const std::u16string& text) = 0;
  virtual int PortEntryCount() = 0;
  // The selected entry, or -1.
  virtual int SelectedPortEntry() = 0;
  // Selecting an entry makes its text the box's text.
  virtual void SelectPortEntry(int index) = 0;
  virtual std::u16string PortText() = 0;
  // As if the user had typed it into the box.
  virtual void ShowPortText(const std::u16string& text) = 0;
  virtual void EnablePortChoice(bool enabled) = 0;
  // The modal "Select Port" dialog over these ports, the first preselected.
  // The chosen port, or 0 for Cancel or an empty list.
  virtual std::uint16_t AskForPort(const std::vector<std::uint16_t>& ports) = 0;

  // --- the device texts and the change display ---
  virtual void ShowHeadDevice(const std::u16string& text) = 0;
  virtual void ShowTargetDevice(const std::u16string& text) = 0;
  // The last device whose state changed, and "ON" or "OFF"; empty texts clear it.
  virtual void ShowChange(const std::u16string& device, const std::u16string& state) = 0;

  // --- the settings panel ---
  virtual GeometryTexts GeometryFields() = 0;
  virtual void ShowGeometryFields(const GeometryTexts& texts) = 0;

  // --- the picture: the last capture with its sample markers ---
  virtual Image24& Picture() = 0;
  virtual void PictureChanged() = 0;

  // --- the status bar ---
  virtual void ShowStatus(const StatusTexts& texts) = 0;

  // --- the calibration view: the last capture with where sampling looks ---
  virtual bool CalibrationOpen() = 0;
  // Opens it when it is closed; shows `view` over the picture, or over
  // FoundPicture() when `view.found`.
  virtual void ShowCalibration(const CalibrationView& view) = 0;
  // What a geometry found would capture, with its sample markers.
  virtual Image24& FoundPicture() = 0;

  // --- timers besides the sampling timer (SamplingTimer) ---
  // The sampling timer's period, from its next start on.
  virtual void SetSamplingInterval(std::uint32_t ms) = 0;
  // Ticks OnRetry every `ms` until stopped.
  virtual void StartRetryTimer(std::uint32_t ms) = 0;
  virtual void StopRetryTimer() = 0;
  // Ticks OnWatch every `ms` until stopped.
  virtual void StartWatchTimer(std::uint32_t ms) = 0;
  virtual void StopWatchTimer() = 0;

  // --- modal boxes with one OK button and the program title; they pump messages ---
  virtual void ShowMessage(const std::u16string& text) = 0;   // no icon
  virtual void ShowErrorBox(const std::u16string& text) = 0;  // error icon

  // --- placement, in screen pixels, of the window's outer top-left corner ---
  virtual void MoveWindowTo(WindowPoint position) = 0;
  virtual WindowSize OuterSize() = 0;
  // The position the window has, or will have when restored if it is minimized.
  virtual WindowPoint RestoredPosition() = 0;
  // The monitors' work areas, the primary monitor's first, and the height of
  // the window's title bar.
  virtual std::vector<ScreenArea> MonitorWorkAreas() = 0;
  virtual std::int32_t TitleBarHeight() = 0;
};

}  // namespace veldrix

#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "control/monitor_actions.h"
#include "screen/image.h"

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

struct WindowPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct WindowSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// What the main window's logic needs of the window the user sees. The Win32
// build shows it with real controls; tests use a headless one with plain
// values. Every call comes from the UI thread.
class MainView : public SamplingTimer {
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

  // --- modal boxes with one OK button and the program title; they pump messages ---
  virtual void ShowMessage(const std::u16string& text) = 0;   // no icon
  virtual void ShowErrorBox(const std::u16string& text) = 0;  // error icon

  // --- placement, in screen pixels, of the window's outer top-left corner ---
  virtual void MoveWindowTo(WindowPoint position) = 0;
  virtual WindowSize OuterSize() = 0;
  // The position the window has, or will have when restored if it is minimized.
  virtual WindowPoint RestoredPosition() = 0;
};

}  // namespace veldrix

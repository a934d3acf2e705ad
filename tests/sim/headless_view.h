#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "screen/image.h"

namespace veldrix {

// The main window as plain values, starting from what the window shows when
// it is built. Message boxes are recorded; `onBox` runs while a box is
// "open", which is where a test dispatches the events a modal loop would.
class HeadlessView : public MainView {
 public:
  enum class BoxKind { Message, Error };
  struct Box {
    BoxKind kind;
    std::u16string text;
  };

  // --- what the user sees ---
  std::u16string startStopCaption = u"START";
  std::u16string portText = u"ComboBox1";
  bool portChoiceEnabled = true;
  std::u16string headDevice = u"R000";
  std::u16string targetDevice = u"R000";
  std::u16string changedDevice;
  std::u16string changedState;
  GeometryTexts geometry{u"Edit1", u"Edit1", u"Edit1", u"Edit1", u"Edit1", u"Edit1", u"Edit1"};

  const std::vector<std::u16string>& PortEntries() const { return portEntries_; }
  MemoryImage& PictureImage() { return picture_; }
  int Repaints() const { return repaints_; }
  // How often the sampling timer went from off to on (each starts a fresh period).
  int TimerStarts() const { return timerStarts_; }
  const std::vector<Box>& Boxes() const { return boxes_; }
  std::function<void(const Box&)> onBox;
  // Told of the timer's switches and the picture's repaints ("timer stopped",
  // "timer started", "picture changed"), to merge them with the desktop's calls.
  std::function<void(const std::string&)> journal;
  // What the "Select Port" dialog answers, and the ports it was offered.
  std::uint16_t portDialogAnswer = 0;
  std::vector<std::vector<std::uint16_t>> portDialogs;

  StatusTexts status;  // what the status bar shows
  int trafficNews = 0;  // texts given whose traffic part told more than its counts
  bool calibrationOpen = false;
  std::vector<CalibrationView> calibrations;  // every view shown in the calibration window
  MemoryImage foundPicture;                   // what the view shows when a view is `found`
  std::uint32_t samplingIntervalMs = 500;
  std::uint32_t retryIntervalMs = 0;  // 0: the retry timer is off
  std::uint32_t watchIntervalMs = 0;  // 0: the watch timer is off
  std::vector<ScreenArea> workAreas{ScreenArea{0, 0, 1600, 1160}};  // a 1600 x 1200 screen with a taskbar
  std::int32_t titleBarHeight = 31;

  WindowPoint Position() const { return position_; }
  void SetOuterSize(WindowSize size) { size_ = size; }
  // Minimized: the window sits off-screen, the restored position is kept.
  void Minimize();

  // --- MainView ---
  void ShowRunning(bool running) override { startStopCaption = running ? u"STOP" : u"START"; }
  void AddPortEntry(const std::u16string& text) override { portEntries_.push_back(text); }
  int PortEntryCount() override { return static_cast<int>(portEntries_.size()); }
  int SelectedPortEntry() override { return selectedPort_; }
  void SelectPortEntry(int index) override;
  std::u16string PortText() override { return portText; }
  void ShowPortText(const std::u16string& text) override {
    selectedPort_ = -1;
    portText = text;
  }
  void EnablePortChoice(bool enabled) override { portChoiceEnabled = enabled; }
  std::uint16_t AskForPort(const std::vector<std::uint16_t>& ports) override;
  void ShowHeadDevice(const std::u16string& text) override { headDevice = text; }
  void ShowTargetDevice(const std::u16string& text) override { targetDevice = text; }
  void ShowChange(const std::u16string& device, const std::u16string& state) override;
  GeometryTexts GeometryFields() override { return geometry; }
  void ShowGeometryFields(const GeometryTexts& texts) override { geometry = texts; }
  Image24& Picture() override { return picture_; }
  void PictureChanged() override;
  void ShowStatus(const StatusTexts& texts) override {
    status = texts;
    if (!texts.trafficCountsOnly) ++trafficNews;
  }
  bool CalibrationOpen() override { return calibrationOpen; }
  void ShowCalibration(const CalibrationView& view) override {
    calibrationOpen = true;
    calibrations.push_back(view);
  }
  Image24& FoundPicture() override { return foundPicture; }
  void SetSamplingInterval(std::uint32_t ms) override { samplingIntervalMs = ms; }
  void StartRetryTimer(std::uint32_t ms) override { retryIntervalMs = ms; }
  void StopRetryTimer() override { retryIntervalMs = 0; }
  void StartWatchTimer(std::uint32_t ms) override { watchIntervalMs = ms; }
  void StopWatchTimer() override { watchIntervalMs = 0; }
  void ShowMessage(const std::u16string& text) override { OpenBox(BoxKind::Message, text); }
  void ShowErrorBox(const std::u16string& text) override { OpenBox(BoxKind::Error, text); }
  void MoveWindowTo(WindowPoint position) override;
  WindowSize OuterSize() override { return size_; }
  WindowPoint RestoredPosition() override { return minimized_ ? restored_ : position_; }
  std::vector<ScreenArea> MonitorWorkAreas() override { return workAreas; }
  std::int32_t TitleBarHeight() override { return titleBarHeight; }
  bool IsRunning() const override { return timerRunning_; }
  void Start() override;
  void Stop() override;
  // A click or a key of the user waits (a test sets it).
  bool userInputWaiting = false;
  bool UserInputWaiting() override { return userInputWaiting; }
  void ScheduleTurn(std::uint32_t delayMs) override {
    if (delayMs == 0) {
      turnDue_ = true;
    } else {
      delayedTurn_ = true;
    }
  }
  // Takes the turn that is due (delayed ones too with `delayed`), as the
  // message loop would deliver it: true when there was one.
  bool TakeScheduledTurn(bool delayed = false) {
    if (turnDue_ || (delayed && delayedTurn_)) {
      turnDue_ = false;
      if (delayed) delayedTurn_ = false;
      return true;
    }
    return false;
  }
  bool TurnScheduled() const { return turnDue_ || delayedTurn_; }

 private:
  void OpenBox(BoxKind kind, const std::u16string& text);
  void Note(const std::string& event) {
    if (journal) journal(event);
  }

  std::vector<std::u16string> portEntries_;
  int selectedPort_ = -1;
  MemoryImage picture_;
  int repaints_ = 0;
  bool timerRunning_ = false;
  int timerStarts_ = 0;
  std::vector<Box> boxes_;
  WindowPoint position_;
  WindowPoint restored_;
  bool minimized_ = false;
  bool turnDue_ = false;
  bool delayedTurn_ = false;
  // Client 440 x 552 with a sizeable frame and a title bar at 96 DPI.
  WindowSize size_{456, 591};
};

}  // namespace veldrix

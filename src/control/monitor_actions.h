#pragma once
#include <cstdint>
#include <string>

#include "device/state_table.h"
#include "screen/decode.h"
#include "screen/desktop_platform.h"
#include "screen/geometry.h"
#include "screen/image.h"

namespace veldrix {

// The sampling timer as the monitor actions see it: they stop it while they
// drive the monitor and start it again afterwards.
class SamplingTimer {
 public:
  virtual ~SamplingTimer() = default;
  virtual bool IsRunning() const = 0;
  // Starting begins a fresh period.
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// Stops a running timer for the life of the object; starts it again on every
// way out, also when an error passes.
class TimerSuspension {
 public:
  explicit TimerSuspension(SamplingTimer& timer) : timer_(timer), wasRunning_(timer.IsRunning()) {
    if (wasRunning_) timer_.Stop();
  }
  ~TimerSuspension() {
    if (wasRunning_) timer_.Start();
  }
  TimerSuspension(const TimerSuspension&) = delete;
  TimerSuspension& operator=(const TimerSuspension&) = delete;

 private:
  SamplingTimer& timer_;
  bool wasRunning_;
};

// Puts the pointer back where the user had it once an action has moved it,
// on every way out, also when an error passes.
class PointerKeeper {
 public:
  explicit PointerKeeper(DesktopPlatform& desk) : desk_(desk) { desk_.GetCursorPos(saved_); }
  ~PointerKeeper() {
    if (moved_) Restore();
  }
  PointerKeeper(const PointerKeeper&) = delete;
  PointerKeeper& operator=(const PointerKeeper&) = delete;
  void Moved() { moved_ = true; }
  void Restore() {
    moved_ = false;
    desk_.SetCursorPos(saved_.x, saved_.y);
  }

 private:
  DesktopPlatform& desk_;
  ScreenPoint saved_;
  bool moved_ = false;
};

// What every monitor action works with.
struct MonitorTools {
  DesktopPlatform& desk;
  ImageFacility& images;
  SamplingTimer& timer;
};

// What a sampling cycle found.
enum class MonitorState {
  Read,           // the capture was decoded
  NotFound,       // no monitor window, or its window chain is not what it should be
  Hidden,         // the grid pane is not visible
  Minimized,      // the monitor window is minimized: there is nothing to copy
  CaptureFailed,  // the capture could not be made (see `error`)
};

struct SampleResult {
  MonitorState state = MonitorState::NotFound;
  bool covered = false;         // the pane's corner was covered: the monitor was brought to the front
  bool pictureChanged = false;  // the picture holds a new capture
  ChangeDisplay change;         // `changed`: the change display shows this
  std::string error;            // CaptureFailed: why, UTF-8
};

// One sampling cycle: find the grid pane, bring the monitor to the front when
// the pane's corner is covered, capture the capture rectangle into `picture`,
// decode it into `table` with the sample points marked, and work out the
// change display. Without a usable pane, or with the monitor minimized,
// nothing changes. A capture that fails
// leaves the table and the change display as they were.
SampleResult SampleMonitor(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice,
                           DeviceStateTable& table, Image24& picture);

struct HeadEntryResult {
  bool entered = false;         // the monitor was there: it was clicked and the keys typed
  bool pictureChanged = false;  // the picture holds the preview capture
  std::string error;            // the preview capture failed: why, UTF-8
};

// Types `headDevice` into the monitor's head cell (click, Return, the keys,
// Return), clears the state table and puts a preview capture of the new device
// window into `picture`, undecoded. The sampling timer is suspended
// throughout. Without a usable pane nothing is sent and nothing changes.
HeadEntryResult EnterHeadDevice(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice,
                                DeviceStateTable& table, Image24& picture);

enum class InversionResult {
  Inverted,     // clicked on the target's row and pressed Space
  NotFound,     // no usable grid pane: nothing sent
  OutsidePane,  // the target's row lies outside the grid pane: nothing sent
};

// Clicks the target device's row of the grid pane and presses Space, with the
// sampling timer suspended.
InversionResult InvertDevice(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice,
                             const std::u16string& targetDevice);

}  // namespace veldrix

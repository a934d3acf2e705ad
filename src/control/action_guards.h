#pragma once
#include <cstdint>
#include <functional>

#include "screen/desktop_platform.h"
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
  // The move that was announced did not happen (the click was refused).
  void NotMoved() { moved_ = false; }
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
  std::function<std::uint64_t()> clock;  // milliseconds, monotonic; for how long rows have been in view
  std::uint64_t Now() const { return clock ? clock() : 0; }
};

}  // namespace veldrix

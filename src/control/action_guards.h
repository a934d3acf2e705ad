#pragma once
#include <cstdint>
#include <functional>

#include "screen/desktop_platform.h"
#include "screen/image.h"
#include "screen/monitor_input.h"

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

// The pointer lent to one click and handed straight back. Made right before
// the click, it notes where the person has the pointer then (not at the start
// of the action: a move of theirs during an earlier wait is theirs to keep).
// Back() puts it there again as soon as the press and the release are sent,
// before the waits that follow, so that the person's own clicks and moves
// meanwhile go where they mean them. When an error passes in the middle of the
// click, the pointer goes back on the way out, but only while it is still
// where the click left it: one the person has moved since stays where it is.
class PointerKeeper {
 public:
  explicit PointerKeeper(DesktopPlatform& desk) : desk_(desk) { desk_.GetCursorPos(theirs_); }
  ~PointerKeeper() {
    ScreenPoint now;
    if (lent_ && desk_.GetCursorPos(now) && now == at_) Back();
  }
  PointerKeeper(const PointerKeeper&) = delete;
  PointerKeeper& operator=(const PointerKeeper&) = delete;
  // The click is about to take the pointer to `at`.
  void Lent(ScreenPoint at) {
    lent_ = true;
    at_ = at;
  }
  // The click did not happen (it was refused): the pointer never moved.
  void NotLent() { lent_ = false; }
  void Back() {
    lent_ = false;
    desk_.SetCursorPos(theirs_.x, theirs_.y);
  }

 private:
  DesktopPlatform& desk_;
  ScreenPoint theirs_;
  ScreenPoint at_;
  bool lent_ = false;
};

// Clicks at p for the monitor (ClickAt) and gives the pointer straight back
// to the person: it is away from where they left it only for the click itself.
inline InputRefusal ClickAndGiveBack(DesktopPlatform& desk, const MonitorLookup& lookup, ScreenPoint p) {
  PointerKeeper pointer(desk);
  pointer.Lent(p);
  const InputRefusal refusal = ClickAt(desk, lookup, p);
  if (refusal.Refused()) {
    pointer.NotLent();
  } else {
    pointer.Back();
  }
  return refusal;
}

// What every monitor action works with.
struct MonitorTools {
  DesktopPlatform& desk;
  ImageFacility& images;
  SamplingTimer& timer;
  std::function<std::uint64_t()> clock;  // milliseconds, monotonic; for how long rows have been in view
  std::uint64_t Now() const { return clock ? clock() : 0; }
};

}  // namespace veldrix

#pragma once
#include <cstdint>

namespace veldrix {

// When a sampling cycle is due and which screen copy counts: the copy epoch
// (a copy asked for before a head entry, an inversion, another geometry, a
// change of the screens or STOP is not read), the watch's look under way and
// a tick that came meanwhile, and the cycle that is overdue behind a flood of
// actions (each restarts the timer's period before it ticks). No I/O.
class SamplingScheduler {
 public:
  // The epoch a copy asked for now carries.
  std::uint64_t Epoch() const { return epoch_; }
  // Something changed what the monitor shows or how it is read: copies under way are not read.
  void VoidCopies() { ++epoch_; }
  bool Current(std::uint64_t epoch) const { return epoch == epoch_; }

  // A cycle was begun, or a look read the monitor as a cycle does.
  void CycleAt(std::uint64_t nowMs) {
    lastCycleMs_ = nowMs;
    actionSinceCycle_ = false;
  }
  // A monitor action ran: it restarted the timer's period.
  void ActionRan() { actionSinceCycle_ = true; }
  // A cycle is due between two turns: an action restarted the timer, and the
  // last cycle is one interval old.
  bool Overdue(std::uint64_t nowMs, std::uint32_t intervalMs) const {
    return actionSinceCycle_ && nowMs - lastCycleMs_ >= intervalMs;
  }

  // The watch's look went to the copier; it came back.
  void WatchBegun() { watching_ = true; }
  // Whether a tick came while the look was under way (its copy begins now).
  bool WatchLanded() {
    watching_ = false;
    const bool due = tickDue_;
    tickDue_ = false;
    return due;
  }
  // A tick found the copier busy: with a watch's look, its copy begins once the look is back.
  void TickWhileBusy() {
    if (watching_) tickDue_ = true;
  }

 private:
  std::uint64_t epoch_ = 0;
  std::uint64_t lastCycleMs_ = 0;
  bool actionSinceCycle_ = false;
  bool watching_ = false;
  bool tickDue_ = false;
};

}  // namespace veldrix

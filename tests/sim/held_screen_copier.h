#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "control/point_reader.h"
#include "control/screen_copier.h"

namespace veldrix {

// Copies as the program's copier does, one step at a time as a test says:
// Begin holds the copy (the copying thread has not got to it yet), Take runs
// TakeCopy on it on the simulated desktop (that thread's work), and Land
// hands it to the landing (the UI thread takes the message it posted).
// Anything the test does between the steps happens while the copy is under way.
class HeldScreenCopier : public ScreenCopier {
 public:
  HeldScreenCopier(DesktopPlatform& desk, ImageFacility& images, std::function<std::uint64_t()> clock)
      : desk_(desk), images_(images), clock_(std::move(clock)), pointReader_(desk, images) {}

  void SetLanding(Landing landing) override { landing_ = std::move(landing); }
  bool Begin(PaneCopy copy) override {
    if (held_) return false;
    held_ = std::move(copy);
    taken_ = false;
    ++begun_;
    return true;
  }
  bool Busy() const override { return held_.has_value(); }

  // How many copies were begun.
  int Begun() const { return begun_; }
  bool Taken() const { return held_ && taken_; }
  // The held copy's screen work; false when none is held or it was taken.
  bool Take() {
    if (!held_ || taken_) return false;
    TakeCopy(desk_, images_, clock_, *held_, &pointReader_);
    taken_ = true;
    return true;
  }
  // The taken copy to the landing; false when none was taken.
  bool Land() {
    if (!Taken()) return false;
    PaneCopy copy = std::move(*held_);
    held_.reset();
    if (landing_) landing_(copy);
    return true;
  }
  // Until no copy is under way: a copy the landing began (the monitor was
  // brought forward for it) is taken and landed too.
  void TakeAndLand() {
    while (held_) {
      Take();
      Land();
    }
  }

 private:
  DesktopPlatform& desk_;
  ImageFacility& images_;
  std::function<std::uint64_t()> clock_;
  PointReader pointReader_;
  Landing landing_;
  std::optional<PaneCopy> held_;
  bool taken_ = false;
  int begun_ = 0;
};

}  // namespace veldrix

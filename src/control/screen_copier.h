#pragma once
#include <cstdint>
#include <functional>
#include <utility>

#include "control/point_reader.h"
#include "control/sampling_cycle.h"

namespace veldrix {

// Where the copies are taken. Begin hands a copy over; it comes back to the
// landing, on the UI thread, once TakeCopy has run on it: inside Begin for a
// copier that copies on the spot, or later from the UI thread's message loop.
// One copy at a time.
class ScreenCopier {
 public:
  using Landing = std::function<void(PaneCopy&)>;
  virtual ~ScreenCopier() = default;
  virtual void SetLanding(Landing landing) = 0;
  // False (and nothing done) while a copy is under way.
  virtual bool Begin(PaneCopy copy) = 0;
  // A copy was begun and has not landed yet.
  virtual bool Busy() const = 0;
};

// Copies on the spot, on the caller's thread: the simulated desktop's, and
// the whole cycle in one piece (SampleMonitor).
class ImmediateScreenCopier : public ScreenCopier {
 public:
  ImmediateScreenCopier(DesktopPlatform& desk, ImageFacility& images, std::function<std::uint64_t()> clock)
      : desk_(desk), images_(images), clock_(std::move(clock)), pointReader_(desk, images) {}
  void SetLanding(Landing landing) override { landing_ = std::move(landing); }
  bool Begin(PaneCopy copy) override;
  bool Busy() const override { return busy_; }

 private:
  DesktopPlatform& desk_;
  ImageFacility& images_;
  std::function<std::uint64_t()> clock_;
  PointReader pointReader_;
  Landing landing_;
  bool busy_ = false;
};

}  // namespace veldrix

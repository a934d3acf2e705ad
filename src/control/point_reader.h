#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "control/sampling_cycle.h"
#include "screen/desktop_platform.h"
#include "screen/image.h"
#include "screen/pane_view.h"

namespace veldrix {

// What the thread that takes the copies keeps from one point read to the
// next: the screen's drawing context and two one-pixel-wide images for the
// two sample columns (made anew for each read, they cost ten times the two
// copies themselves: each is a round trip to the display server), and what
// the last read that looked at the window stack saw. A copy that fails lets
// the context go, and so does Forget (the screens changed); the next copy
// makes it anew.
class PointReader {
 public:
  PointReader(DesktopPlatform& desk, ImageFacility& images) : desk_(desk), images_(images) {}
  ~PointReader() { ReleaseContext(); }
  PointReader(const PointReader&) = delete;
  PointReader& operator=(const PointReader&) = delete;

  // The screen's column at `x`, rows `top` to `bottom` - 1, into column
  // `which` (0 or 1); of a column partly off `desktop` only what lies on it
  // is copied, and the rest is not to be read. False when it could not be
  // copied. May throw when an image cannot be made.
  bool Copy(std::size_t which, std::int32_t x, std::int32_t top, std::int32_t bottom, const ScreenRect& desktop);
  // The pixel of column `which` at row `y` (counted from `top`): blue, green, red.
  const std::uint8_t* Pixel(std::size_t which, std::int32_t y) const { return columns_[which]->ScanLine(y); }
  // Lets the drawing context go, and what the last read saw.
  void Forget() {
    ReleaseContext();
    looked = Looked{};
  }

  // The last read that looked at the window stack before and after its copy:
  // for the pane, the sample points and the copy epoch it read, the span of
  // rows it copied, what it read of each row and the two pixels it read it from.
  struct Looked {
    bool valid = false;
    std::uint64_t epoch = 0;
    Hwnd paneWnd = 0;
    ScreenRect paneRect{};
    SamplePoints points{};
    std::int32_t top = 0, bottom = 0;
    PointReads reads{};
    std::array<std::array<std::uint8_t, 6>, kDeviceRows> pixels{};
  };
  Looked looked;

 private:
  void ReleaseContext();

  DesktopPlatform& desk_;
  ImageFacility& images_;
  Hdc screen_ = 0;
  std::array<std::unique_ptr<Image24>, 2> columns_;
};

}  // namespace veldrix

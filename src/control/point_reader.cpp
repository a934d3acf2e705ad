#include "control/point_reader.h"

#include "screen/screen_copy.h"

namespace veldrix {

bool PointReader::Copy(std::size_t which, std::int32_t x, std::int32_t top, std::int32_t bottom,
                       const ScreenRect& desktop) {
  std::unique_ptr<Image24>& column = columns_.at(which);
  if (!column) column = images_.CreateImage();
  if (screen_ == 0) screen_ = desk_.CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
  if (screen_ == 0) return false;
  if (CaptureRectFrom(desk_, screen_, x, top, 1, bottom - top, *column, &desktop)) return true;
  // A locked workstation, a secure desktop, the screens changed: the next
  // copy asks for the context anew.
  Forget();
  return false;
}

void PointReader::ReleaseContext() {
  if (screen_ != 0) desk_.DeleteDC(screen_);
  screen_ = 0;
}

}  // namespace veldrix

#include "screen/calibration.h"

#include "device/device_address.h"

namespace veldrix {

CalibrationView DescribeCalibration(const CaptureGeometry& geometry, const DeviceStateTable& table,
                                    const std::u16string& headDevice, std::int32_t width, std::int32_t height,
                                    const RowSights& sights) {
  CalibrationView view;
  view.firstX = FirstSampleColumn(geometry);
  view.secondX = SecondSampleColumn(geometry);
  const bool columnsInside = view.firstX >= 0 && view.firstX < width && view.secondX >= 0 && view.secondX < width;
  const double pitch = RowLinePitch(geometry);
  for (int i = 0; i < static_cast<int>(table.curBits.size()); ++i) {
    CalibrationRow row;
    row.index = i;
    row.y = RowLine(geometry, pitch, i + 1);
    // The same rule as decoding: a row is read only when both points are in the capture.
    row.sampled = columnsInside && row.y >= 0 && row.y < height;
    row.sight = row.sampled ? sights[static_cast<std::size_t>(i)] : RowSight::Unsampled;
    row.on = table.curBits[static_cast<std::size_t>(i)] != 0;
    row.device = DeviceAtIndex(headDevice, i);
    view.rows.push_back(row);
  }
  return view;
}

}  // namespace veldrix

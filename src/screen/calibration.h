#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device/state_table.h"
#include "screen/geometry.h"
#include "screen/row_sight.h"

namespace veldrix {

// One device row as the calibration view shows it over the last capture.
struct CalibrationRow {
  int index = 0;             // device index, 0 to 31 (row index + 1 of the grid pane)
  std::int32_t y = 0;        // the row's sample line in the capture
  bool sampled = false;      // both sample points lie inside the capture
  // What the last sampling cycle saw there: a sampled row that was not Seen
  // (covered, off the screen, just uncovered) kept its state.
  RowSight sight = RowSight::Seen;
  bool on = false;           // the state the table holds for it
  std::u16string device;     // the device at this index
};

// Where sampling looks in a capture and what it found there: the two sample
// columns, and the 32 rows with their sample lines and states.
struct CalibrationView {
  std::int32_t firstX = 0;
  std::int32_t secondX = 0;
  std::vector<CalibrationRow> rows;
};

// For a capture of `width` x `height` pixels (the picture), with the geometry
// in force, the states of `table`, the head device the rows are named from,
// and what the last sampling cycle saw of each row.
CalibrationView DescribeCalibration(const CaptureGeometry& geometry, const DeviceStateTable& table,
                                    const std::u16string& headDevice, std::int32_t width, std::int32_t height,
                                    const RowSights& sights = AllRowsSeen());

}  // namespace veldrix

// What the calibration view shows over a capture: where each row is sampled,
// whether it could be, and what it read.
#include "screen/calibration.h"

#include <gtest/gtest.h>

namespace veldrix {
namespace {

TEST(Calibration, RowsLieOnTheSampleLinesOfDecodingWithTheirDevicesAndStates) {
  const CaptureGeometry g;  // 475 x 1188: a band of 36 pixels, sampled 10 below its top
  DeviceStateTable table;
  table.curBits[0] = 1;
  table.curBits[31] = 1;
  const CalibrationView view = DescribeCalibration(g, table, u"R100", 475, 1188);
  EXPECT_EQ(view.firstX, 454);
  EXPECT_EQ(view.secondX, 220);
  ASSERT_EQ(view.rows.size(), 32u);
  const double pitch = RowLinePitch(g);
  for (int i = 0; i < 32; ++i) {
    const CalibrationRow& row = view.rows[static_cast<std::size_t>(i)];
    EXPECT_EQ(row.index, i);
    EXPECT_EQ(row.y, RowLine(g, pitch, i + 1));
    EXPECT_TRUE(row.sampled);
    EXPECT_EQ(row.on, i == 0 || i == 31);
  }
  EXPECT_EQ(view.rows[0].y, 46);
  EXPECT_EQ(view.rows[0].device, u"R100");
  EXPECT_EQ(view.rows[15].device, u"R115");
  EXPECT_EQ(view.rows[16].device, u"R200");
  EXPECT_EQ(view.rows[31].y, 1162);
}

TEST(Calibration, RowsOutsideTheCaptureAreShownAsNotSampled) {
  CaptureGeometry g;
  g.rowOffset = 40;  // the last rows fall below a capture of 1188
  DeviceStateTable table;
  const CalibrationView low = DescribeCalibration(g, table, u"R000", 475, 1188);
  EXPECT_TRUE(low.rows[30].sampled);
  EXPECT_FALSE(low.rows[31].sampled);  // y = 1192

  // A sample column beside the capture: no row is read.
  const CalibrationView narrow = DescribeCalibration(CaptureGeometry{}, table, u"R000", 400, 1188);
  for (const CalibrationRow& row : narrow.rows) EXPECT_FALSE(row.sampled);
}

// What the last cycle saw of each sampled row goes with it; a row the
// geometry does not sample is just that.
TEST(Calibration, RowsCarryWhatTheLastCycleSawOfThem) {
  CaptureGeometry g;
  g.rowOffset = 40;  // row 32 falls below the capture
  RowSights sights = AllRowsSeen();
  sights[3] = RowSight::Covered;
  sights[20] = RowSight::OffScreen;
  sights[31] = RowSight::Covered;
  const CalibrationView view = DescribeCalibration(g, DeviceStateTable{}, u"R000", 475, 1188, sights);
  EXPECT_EQ(view.rows[2].sight, RowSight::Seen);
  EXPECT_EQ(view.rows[3].sight, RowSight::Covered);
  EXPECT_EQ(view.rows[20].sight, RowSight::OffScreen);
  EXPECT_EQ(view.rows[31].sight, RowSight::Unsampled);
}

}  // namespace
}  // namespace veldrix

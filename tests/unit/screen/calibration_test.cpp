// What the calibration view shows over a capture: where each row is sampled,
// whether it could be, and what it read; where its lines and labels go, and
// how it scrolls.
#include "screen/calibration.h"

#include <gtest/gtest.h>

#include <iterator>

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

CalibrationRow Row(int y, bool sampled, bool on, const char16_t* device, RowSight sight = RowSight::Seen) {
  CalibrationRow row;
  row.y = y;
  row.sampled = sampled;
  row.on = on;
  row.device = device;
  row.sight = sampled ? sight : RowSight::Unsampled;
  return row;
}

// Beside each row: its state when the last cycle read it, why not when it
// did not, a dash when sampling never reads it; and the colour that says which.
TEST(CalibrationLayout, ALabelSaysTheStateOrWhyTheRowWasNotRead) {
  struct Case {
    const char* what;
    CalibrationRow row;
    const char16_t* text;
    LabelInk ink;
  };
  const Case cases[] = {
      {"read, on", Row(5, true, true, u"R000"), u"R000 ON", LabelInk::On},
      {"read, off", Row(5, true, false, u"R001"), u"R001 OFF", LabelInk::Off},
      {"not sampled, on in the table", Row(5, false, true, u"R002"), u"R002 -", LabelInk::Unread},
      {"not sampled, off", Row(5, false, false, u"R003"), u"R003 -", LabelInk::Unread},
      {"covered: why, not the state it kept", Row(5, true, true, u"R004", RowSight::Covered), u"R004 covered",
       LabelInk::Unseen},
      {"off the screen", Row(5, true, false, u"R005", RowSight::OffScreen), u"R005 off screen", LabelInk::Unseen},
      {"just back in view", Row(5, true, true, u"R006", RowSight::Settling), u"R006 wait", LabelInk::Unseen},
  };
  for (const Case& c : cases) {
    CalibrationView view;
    view.rows = {c.row};
    const CalibrationLayout layout = LayoutCalibration(view, 100, 50, 12, 70, 8);
    ASSERT_EQ(layout.labels.size(), 1u) << c.what;
    EXPECT_EQ(layout.labels[0].text, c.text) << c.what;
    EXPECT_EQ(layout.labels[0].ink, c.ink) << c.what;
  }
}

TEST(CalibrationLayout, LabelsSitRightOfTheCaptureOnTheRowsThatLieInIt) {
  CalibrationView view;
  view.rows = {Row(-1, false, false, u"R000"), Row(0, true, true, u"R001"), Row(50, true, false, u"R002"),
               Row(99, false, false, u"R003"), Row(100, false, false, u"R004")};
  const CalibrationLayout layout = LayoutCalibration(view, 200, 100, 12, 70, 8);
  EXPECT_EQ(layout.labelLeft, 200 + 8);
  EXPECT_EQ(layout.width, 200 + 8 + 70 + 8);
  EXPECT_EQ(layout.height, 100);
  EXPECT_GT(layout.lineEnd, 200) << "a row's line crosses the gap";
  EXPECT_LT(layout.lineEnd, layout.labelLeft) << "and stops short of its label";

  struct Expected {
    const char16_t* text;
    int rowY, top;
  };
  const Expected expected[] = {
      {u"R001 ON", 0, 0},    // kept inside the capture
      {u"R002 OFF", 50, 44},  // centred on its line
      {u"R003 -", 99, 88},    // kept inside the capture
  };
  ASSERT_EQ(layout.labels.size(), std::size(expected)) << "rows above and below the capture have no label";
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(layout.labels[i].text, expected[i].text) << i;
    EXPECT_EQ(layout.labels[i].rowY, expected[i].rowY) << i;
    EXPECT_EQ(layout.labels[i].top, expected[i].top) << i;
  }
}

TEST(CalibrationLayout, WithoutACaptureThereIsRoomForOneLineAndNoLabel) {
  CalibrationView view;
  view.rows = {Row(0, false, false, u"R000"), Row(46, false, false, u"R001")};
  const CalibrationLayout layout = LayoutCalibration(view, 0, 0, 12, 70, 8);
  EXPECT_EQ(layout.height, 12);
  EXPECT_EQ(layout.width, 8 + 70 + 8);
  EXPECT_TRUE(layout.labels.empty());
  // A capture lower than the text: the labels still start at its top.
  const CalibrationLayout low = LayoutCalibration(view, 60, 5, 12, 70, 8);
  EXPECT_EQ(low.height, 12);
  ASSERT_EQ(low.labels.size(), 1u);
  EXPECT_EQ(low.labels[0].top, 0);
}

TEST(CalibrationScroll, RequestsStayWithinTheContent) {
  struct Case {
    ScrollRequest request;
    int position, thumb, expected;
  };
  // page 100, content 350 (last position 250), line 15
  const Case cases[] = {
      {ScrollRequest::LineForward, 0, 0, 15},   {ScrollRequest::LineBack, 10, 0, 0},
      {ScrollRequest::PageForward, 200, 0, 250}, {ScrollRequest::PageBack, 120, 0, 20},
      {ScrollRequest::First, 120, 0, 0},        {ScrollRequest::Last, 0, 0, 250},
      {ScrollRequest::Thumb, 0, 77, 77},        {ScrollRequest::Thumb, 0, 999, 250},
      {ScrollRequest::Thumb, 50, -5, 0},        {ScrollRequest::Stay, 42, 0, 42},
      {ScrollRequest::Stay, 300, 0, 250},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScrollPositionFor(c.request, c.position, c.thumb, 100, 350, 15), c.expected)
        << static_cast<int>(c.request) << " from " << c.position;
  }
  for (ScrollRequest request : {ScrollRequest::LineForward, ScrollRequest::PageForward, ScrollRequest::Last}) {
    EXPECT_EQ(ScrollPositionFor(request, 0, 0, 400, 350, 15), 0) << "content smaller than the page";
  }
}

}  // namespace
}  // namespace veldrix

/*
 * Pins the arithmetic that turns a CaptureGeometry, a pane origin and a row into pixel positions.
 * Offsets are summed first, the sum is scaled and cut toward zero, and only then is the
 * whole-number pane origin added, so many values are picked where another order would give a
 * different pixel. RowLinePitch yields captureHeight / 33, which the caller hands to RowLine,
 * while InversionPoint takes no pitch and works out its own row line. Rows count from 1, inversion
 * indexes from 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "screen/geometry.h"

namespace veldrix {
namespace {

// Changes the scale alone, so an expected value is the default position times s, cut toward zero.
CaptureGeometry Scaled(double s) {
  CaptureGeometry g;
  g.scale = s;
  return g;
}

// Truncation comes before the range check: 2147483647.9 still fits once its fraction is dropped,
// while 2147483648.0 saturates. A plain C++ cast of an out-of-range value, an infinity or a NaN is
// undefined, so those inputs need a defined answer here; NaN gives 0.
TEST(TruncToInt32, TruncatesTowardZeroAndSaturates) {
  struct Case {
    long double v;
    std::int32_t want;
  };
  const Case cases[] = {
      {57.5L, 57},
      {-0.5L, 0},
      {-14.7L, -14},
      {0.999999L, 0},
      {-0.999999L, 0},
      {2147483647.9L, 2147483647},
      {-2147483648.9L, std::numeric_limits<std::int32_t>::min()},
      {2147483648.0L, std::numeric_limits<std::int32_t>::max()},
      {-2147483649.0L, std::numeric_limits<std::int32_t>::min()},
      {1e30L, std::numeric_limits<std::int32_t>::max()},
      {-1e30L, std::numeric_limits<std::int32_t>::min()},
      {std::numeric_limits<long double>::infinity(), std::numeric_limits<std::int32_t>::max()},
      {-std::numeric_limits<long double>::infinity(), std::numeric_limits<std::int32_t>::min()},
      {std::numeric_limits<long double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncToInt32(c.v), c.want) << static_cast<double>(c.v);
}

TEST(CaptureGeometryDefaults, PositionsAtScaleOne) {
  const CaptureGeometry g;
  const CaptureRectangle r = CaptureRectOf(g, 50, 40);
  EXPECT_EQ(r.x, 320);
  EXPECT_EQ(r.y, 40);
  EXPECT_EQ(r.width, 475);
  EXPECT_EQ(r.height, 1188);
  EXPECT_EQ(RowLinePitch(g), 36.0);
  const double pitch = RowLinePitch(g);
  for (int k = 1; k <= 32; ++k) EXPECT_EQ(RowLine(g, pitch, k), 46 + 36 * (k - 1)) << "row " << k;
  EXPECT_EQ(FirstSampleColumn(g), 454);
  EXPECT_EQ(SecondSampleColumn(g), 220);
  EXPECT_EQ(HeadCellPoint(g, 50, 40), (ScreenPoint{420, 86}));
  EXPECT_EQ(InversionPoint(g, 50, 40, 0), (ScreenPoint{774, 86}));
  EXPECT_EQ(InversionPoint(g, 50, 40, 31), (ScreenPoint{774, 40 + 1162}));
  // Any index gives a point by the same rule.
  EXPECT_EQ(InversionPoint(g, 50, 40, -1), (ScreenPoint{774, 50}));
  EXPECT_EQ(InversionPoint(g, 50, 40, 55), (ScreenPoint{774, 40 + 46 + 36 * 55}));
  EXPECT_EQ(InversionPoint(g, 0, 0, -16), (ScreenPoint{724, 46 - 36 * 16}));
}

TEST(CaptureGeometryScaled, OneAndAQuarter) {
  const CaptureGeometry g = Scaled(1.25);
  const CaptureRectangle r = CaptureRectOf(g, 0, 0);
  EXPECT_EQ(r.x, 337);
  EXPECT_EQ(r.y, 0);
  EXPECT_EQ(r.width, 593);
  EXPECT_EQ(r.height, 1485);
  const double pitch = RowLinePitch(g);
  EXPECT_EQ(RowLine(g, pitch, 1), 57);
  EXPECT_EQ(RowLine(g, pitch, 2), 102);
  EXPECT_EQ(RowLine(g, pitch, 3), 147);
  EXPECT_EQ(RowLine(g, pitch, 32), 1452);
  for (int k = 1; k <= 32; ++k) EXPECT_EQ(RowLine(g, pitch, k), 45 * k + 12) << "T(45k + 12.5), row " << k;
  EXPECT_EQ(FirstSampleColumn(g), 567);
  EXPECT_EQ(SecondSampleColumn(g), 275);
  EXPECT_EQ(HeadCellPoint(g, 0, 0), (ScreenPoint{462, 57}));
  // The scaled sum captL + pickXOff: one pixel right of 337 + 567.
  EXPECT_EQ(InversionPoint(g, 0, 0, 0), (ScreenPoint{905, 57}));
  // 337.5 and 567.5 each lose half a pixel when cut separately, while 724 * 1.25 is exactly 905.
  // The click column therefore can't be derived from the two truncated values.
  EXPECT_EQ(r.x + FirstSampleColumn(g), 904);
}

TEST(CaptureGeometryScaled, PaneOriginIsAddedAfterTruncation) {
  // T((3 + 270) * 1.25) would be 341 and T((3 + 46) * 1.25) 61.
  const CaptureGeometry g = Scaled(1.25);
  EXPECT_EQ(CaptureRectOf(g, 3, 3).x, 340);
  EXPECT_EQ(CaptureRectOf(g, 3, 3).y, 3);
  EXPECT_EQ(HeadCellPoint(g, 3, 3), (ScreenPoint{465, 60}));
  EXPECT_EQ(InversionPoint(g, 3, 3, 0), (ScreenPoint{908, 60}));
  // A negative origin shows the order too: scaling it along would give T(721 * 1.25) = 901 and
  // T(43 * 1.25) = 53.
  EXPECT_EQ(InversionPoint(g, -3, -3, 0), (ScreenPoint{902, 54}));
}

TEST(CaptureGeometryRowPitch, RowLinesUseTheDoublePitchClicksTheExtendedOne) {
  CaptureGeometry g;
  g.captureHeight = 1210;
  const double pitch = RowLinePitch(g);
  EXPECT_EQ(pitch, 36.666666666666664);
  // The double nearest to 36 2/3 lies just below it, and that shortfall pulls row 3 down to 119.
  // The strict comparison needs a long double wider than double.
  EXPECT_LT(static_cast<long double>(pitch), 1210.0L / 33.0L);
  // Row 3 is 119 and row 6 229 (exact arithmetic: 120 and 230; plain double
  // arithmetic rounds 3 x pitch up to 110 and would give 120 as well).
  EXPECT_EQ(RowLine(g, pitch, 1), 46);
  EXPECT_EQ(RowLine(g, pitch, 2), 83);
  EXPECT_EQ(RowLine(g, pitch, 3), 119);
  EXPECT_EQ(RowLine(g, pitch, 6), 229);
  // Index 2 is row 3 and index 5 is row 6, so the click lands one pixel below the line RowLine
  // gives for the same row.
  EXPECT_EQ(InversionPoint(g, 0, 100, 2).y, 100 + 120);
  EXPECT_EQ(InversionPoint(g, 0, 100, 5).y, 100 + 230);
  EXPECT_EQ(HeadCellPoint(g, 0, 100).y, 100 + 46);
}

TEST(CaptureGeometryRowPitch, RowLineUsesThePitchItIsGiven) {
  // The cycle's pitch is taken once; a row line follows it, not captH.
  CaptureGeometry g;
  EXPECT_EQ(RowLine(g, 10.0, 3), 40);
  g.scale = 2.0;
  // The row offset is scaled together with the pitch: (10 * 3 + 10) * 2 = 80, not 70.
  EXPECT_EQ(RowLine(g, 10.0, 3), 80);
}

TEST(CaptureGeometryTruncation, NegativeValuesTruncateTowardZero) {
  struct Case {
    const char* name;
    CaptureGeometry g;
    int row;
    std::int32_t want;
  };
  // With the default pitch of 36, row 1 sits at 36 - 37 = -1 before scaling and at -0.5 after it;
  // rounding down would give -1 instead of 0.
  CaptureGeometry half;
  half.rowOffset = -37;
  half.scale = 0.5;
  CaptureGeometry lowRows;
  lowRows.rowOffset = -100;
  lowRows.scale = 0.5;
  const Case cases[] = {
      {"T(-0.5) is 0", half, 1, 0},
      {"T((72 - 37) * 0.5) = T(17.5)", half, 2, 17},
      {"T((36 - 100) * 0.5) = -32", lowRows, 1, -32},
      {"T((72 - 100) * 0.5) = -14", lowRows, 2, -14},
      {"T((108 - 100) * 0.5) = 4", lowRows, 3, 4},
  };
  for (const Case& c : cases) EXPECT_EQ(RowLine(c.g, RowLinePitch(c.g), c.row), c.want) << c.name;

  // Cutting the parts separately would give -14 + -2 = -16 for the inversion column, but the sum
  // is cut once, to -17.
  CaptureGeometry neg;
  neg.captureLeft = -147;
  neg.firstSampleX = -29;
  neg.secondSampleX = -3;
  neg.scale = 0.1;
  EXPECT_EQ(CaptureRectOf(neg, 100, 0).x, 100 - 14);  // T(-14.7)
  EXPECT_EQ(FirstSampleColumn(neg), -2);               // T(-2.9)
  EXPECT_EQ(SecondSampleColumn(neg), 0);               // T(-0.3)
  EXPECT_EQ(HeadCellPoint(neg, 0, 0).x, -4);           // T(-47 * 0.1)
  EXPECT_EQ(InversionPoint(neg, 0, 0, 0).x, -17);      // T(-176 * 0.1)
}

TEST(CaptureGeometryTruncation, ZeroAndNegativeSizes) {
  const CaptureGeometry zero = Scaled(0.0);
  const CaptureRectangle z = CaptureRectOf(zero, 7, 9);
  EXPECT_EQ(z.x, 7);
  EXPECT_EQ(z.y, 9);
  EXPECT_EQ(z.width, 0);
  EXPECT_EQ(z.height, 0);
  // Negative sizes come out of the geometry unclamped.
  const CaptureRectangle n = CaptureRectOf(Scaled(-1.5), 0, 0);
  EXPECT_EQ(n.width, -712);  // T(-712.5)
  EXPECT_EQ(n.height, -1782);
}

TEST(CaptureGeometryRestore, RestoreGivesTheDefaults) {
  // Each value differs from its default, so a field left over after the assignment would show.
  CaptureGeometry g{2.5, 1, 2, 3, 4, 5, 6};
  g = CaptureGeometry{};
  EXPECT_EQ(g.scale, 1.0);
  EXPECT_EQ(g.captureWidth, 475);
  EXPECT_EQ(g.captureHeight, 1188);
  EXPECT_EQ(g.captureLeft, 270);
  EXPECT_EQ(g.secondSampleX, 220);
  EXPECT_EQ(g.firstSampleX, 454);
  EXPECT_EQ(g.rowOffset, 10);
}

}  // namespace
}  // namespace veldrix

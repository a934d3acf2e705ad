// Finding the capture geometry from a copy of the grid pane: whatever the
// pitch, scale and columns, the geometry found reads through the real
// decoding exactly the rows painted, then and at a later look; what cannot be
// told for sure is refused, with its reason.
#include "screen/grid_finder.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "screen/decode.h"
#include "sim/grid_painter.h"

namespace veldrix {
namespace {

PaneRows RowsOf(std::initializer_list<int> on) {
  PaneRows rows{};
  for (int i : on) rows[static_cast<std::size_t>(i)] = 1;
  return rows;
}

PaneRows AllBut(std::initializer_list<int> off) {
  PaneRows rows;
  rows.fill(1);
  for (int i : off) rows[static_cast<std::size_t>(i)] = 0;
  return rows;
}

std::string Text(const PaneRows& rows) {
  std::string s;
  for (std::uint8_t b : rows) s += b == 1 ? '1' : b == 0 ? '0' : '-';
  return s;
}

// What a sampling cycle reads with `g` from the screen showing `pane`: the
// capture copied, then the decoding. A row the decoding skips shows as '-'.
std::string Decoded(const MemoryImage& pane, const CaptureGeometry& g) {
  MemoryImage capture;
  CopyCapture(pane, g, capture);
  DeviceStateTable table;
  table.curBits.fill(2);
  DecodeAndCompare(capture, g, RowLinePitch(g), table, u"R000");
  return Text(table.curBits);
}

MemoryImage Paint(const GridPaneLayout& layout, const PaneRows& on, int selected = -1) {
  MemoryImage pane;
  PaintGridPane(pane, layout, on, selected);
  return pane;
}

GridPaneLayout Rows(double rowHeight, double scale = 1.0) {
  GridPaneLayout l;
  l.rowHeight = rowHeight;
  l.headerHeight = rowHeight;
  l.scale = scale;
  return l;
}

// The lamp at the left, then the state cell: the first sample column left of
// the second, both far from where the default geometry looks.
GridPaneLayout LampFirst(double rowHeight, double scale = 1.0) {
  GridPaneLayout l = Rows(rowHeight, scale);
  l.width = 560;
  l.number = {0, 40};
  l.lamp = {40, 110};
  l.stateCell = {110, 200};
  l.onOffText = {200, 300};
  l.address = {300, 500};
  return l;
}

// Both sample cells against the pane's edges.
GridPaneLayout CellsAtTheEdges() {
  GridPaneLayout l;
  l.lamp = {1, 60};
  l.number = {60, 100};
  l.address = {100, 400};
  l.onOffText = {400, 700};
  l.stateCell = {700, 800};
  return l;
}

struct Scene {
  PaneRows on;
  int selected = -1;
};

struct FoundCase {
  const char* name;
  GridPaneLayout layout;
  Scene calibrated;  // what the pane shows to the finder
  Scene later;       // what it shows at a later sampling cycle
  CaptureGeometry current;
};

CaptureGeometry FarOff() {
  CaptureGeometry g;
  g.scale = 2.0;
  g.captureWidth = 10;
  g.captureLeft = 900;
  g.firstSampleX = -5;
  g.secondSampleX = 3000;
  g.rowOffset = 300;
  return g;
}

TEST(GridFinder, TheGeometryFoundReadsThePaintedRowsThenAndLater) {
  GridPaneLayout tallHeader = Rows(36);
  tallHeader.headerHeight = 50;
  GridPaneLayout shortHeader = Rows(36);
  shortHeader.headerHeight = 22;
  GridPaneLayout bare = Rows(36);
  bare.rules = false;
  bare.blackRuleX = 620;  // in the ON/OFF column: black in every row
  GridPaneLayout roomy = Rows(32, 1.25);
  roomy.width = 1000;
  roomy.marginBelow = 120;

  const FoundCase cases[] = {
      {"monitor-sim as drawn", Rows(36), {RowsOf({0, 3, 15, 16, 31})}, {AllBut({0, 3, 15, 16, 31}), 5}, {}},
      {"the same at 125 %", Rows(36, 1.25), {RowsOf({0, 3, 15, 16, 31})}, {AllBut({0, 3}), 3}, {}},
      {"the same at 150 %", Rows(36, 1.5), {RowsOf({1})}, {RowsOf({0, 2, 31}), 31}, {}},
      {"rows 30 px apart, lamp left of the state cell", LampFirst(30), {RowsOf({12})}, {RowsOf({0, 1, 2, 30}), 12}, {}},
      {"rows 30 px apart at 125 % (37.5 px)", LampFirst(30, 1.25), {RowsOf({5, 6})}, {RowsOf({31}), 4}, {}},
      {"rows 24 px apart, only the last row ON", Rows(24), {RowsOf({31})}, {RowsOf({0, 30}), 0}, {}},
      {"rows 24 px apart at 150 %", LampFirst(24, 1.5), {RowsOf({0})}, {AllBut({7}), 7}, {}},
      {"rows 48 px apart, only the first row ON", Rows(48), {RowsOf({0})}, {RowsOf({31}), 30}, {}},
      {"rows 48 px apart at 150 % (72 px)", LampFirst(48, 1.5), {RowsOf({9, 10})}, {RowsOf({11}), 9}, {}},
      {"rows 40 px apart at 125 %", Rows(40, 1.25), {RowsOf({20})}, {RowsOf({19, 21}), 20}, {}},
      {"a selected ON row among others", Rows(36), {RowsOf({2, 9, 20}), 9}, {RowsOf({9}), 2}, {}},
      {"a selected OFF row beside the one ON relay", Rows(36), {RowsOf({7}), 8}, {RowsOf({8}), 8}, {}},
      {"a header taller than a row", tallHeader, {RowsOf({4})}, {RowsOf({0, 31}), 31}, {}},
      {"a header shorter than a row", shortHeader, {RowsOf({4})}, {RowsOf({0, 31}), 0}, {}},
      {"no rules, a black rule down the pane", bare, {RowsOf({3, 4, 5})}, {RowsOf({0, 31}), 3}, {}},
      {"a pane larger than the grid", roomy, {RowsOf({17})}, {RowsOf({16, 18}), 18}, {}},
      {"sample cells at the pane's edges", CellsAtTheEdges(), {RowsOf({11, 22})}, {RowsOf({0, 31}), 1}, {}},
      {"a current geometry far off", Rows(36, 1.25), {RowsOf({6})}, {RowsOf({7}), 8}, FarOff()},
  };
  for (const FoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryImage pane = Paint(c.layout, c.calibrated.on, c.calibrated.selected);
    const GridFinding f = FindGridGeometry(pane, c.current);
    ASSERT_TRUE(f.found) << f.why;
    EXPECT_EQ(f.refusal, GridRefusal::None);
    EXPECT_EQ(Decoded(pane, f.geometry), Text(c.calibrated.on));
    EXPECT_EQ(Text(f.on), Text(c.calibrated.on));
    EXPECT_NEAR(f.rowPitch, c.layout.rowHeight * c.layout.scale, 0.1);
    // The columns follow the relays, not just this picture: other states and
    // another selected row read right with the same geometry.
    const MemoryImage later = Paint(c.layout, c.later.on, c.later.selected);
    EXPECT_EQ(Decoded(later, f.geometry), Text(c.later.on));
  }
}

// A geometry that reads every row is what the finder gives back; the same
// monitor at a display scaling needs only the scale.
TEST(GridFinder, KeepsWhatReadsAndFindsTheScaleOfAScaledMonitor) {
  const struct {
    double scale;
  } cases[] = {{1.0}, {1.25}, {1.5}, {1.75}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    const MemoryImage pane = Paint(Rows(36, c.scale), RowsOf({0, 3, 15, 16, 31}), 16);
    const GridFinding f = FindGridGeometry(pane, CaptureGeometry{});
    ASSERT_TRUE(f.found) << f.why;
    CaptureGeometry expected;
    expected.scale = c.scale;
    EXPECT_EQ(f.geometry, expected) << f.geometry.scale << " " << f.geometry.captureWidth << " "
                                    << f.geometry.captureLeft << " " << f.geometry.firstSampleX << " "
                                    << f.geometry.secondSampleX << " " << f.geometry.rowOffset;
    // And found once, it is found again unchanged.
    EXPECT_EQ(FindGridGeometry(pane, f.geometry).geometry, f.geometry);
  }
}

// What it finds, a finding from that finding keeps: calibrating twice changes nothing.
TEST(GridFinder, AFoundGeometryIsFoundAgain) {
  const MemoryImage pane = Paint(LampFirst(30, 1.25), RowsOf({3, 28}), 28);
  const GridFinding first = FindGridGeometry(pane, CaptureGeometry{});
  ASSERT_TRUE(first.found) << first.why;
  const GridFinding second = FindGridGeometry(pane, first.geometry);
  ASSERT_TRUE(second.found) << second.why;
  EXPECT_EQ(second.geometry, first.geometry);
}

// Where nothing decides a value, the current one stays: here the capture
// height (the scale takes the pitch) and a capture width that holds both
// columns.
TEST(GridFinder, KeepsTheCaptureHeightAndAWideEnoughCapture) {
  CaptureGeometry current;
  current.captureHeight = 990;  // 30 px a row at scale 1
  current.captureWidth = 600;
  const MemoryImage pane = Paint(Rows(36, 1.25), RowsOf({5}));
  const GridFinding f = FindGridGeometry(pane, current);
  ASSERT_TRUE(f.found) << f.why;
  EXPECT_EQ(f.geometry.captureHeight, 990);
  EXPECT_EQ(f.geometry.scale, 1.5);  // 45 px = 990 / 33 x 1.5
  EXPECT_EQ(f.geometry.captureWidth, 600);
  EXPECT_EQ(Decoded(pane, f.geometry), Text(RowsOf({5})));
}

struct RefusalCase {
  const char* name;
  std::function<MemoryImage()> pane;
  GridRefusal refusal;
};

MemoryImage Blank(int w, int h) {
  MemoryImage m;
  m.SetWidth(w);
  m.SetHeight(h);
  return m;
}

TEST(GridFinder, RefusesWhatItCannotTellForSureAndSaysWhy) {
  const RefusalCase cases[] = {
      {"no relay ON", [] { return Paint(Rows(36), PaneRows{}); }, GridRefusal::NoRowOn},
      {"no relay ON at 125 %, a row selected", [] { return Paint(Rows(36, 1.25), PaneRows{}, 4); },
       GridRefusal::NoRowOn},
      // A selected ON row shows white and teal: nothing black says where the lamp is.
      {"only the selected row ON", [] { return Paint(Rows(36), RowsOf({4}), 4); }, GridRefusal::NoRowOn},
      {"every relay ON", [] { return Paint(Rows(36), AllBut({})); }, GridRefusal::NoRowOff},
      {"a pane copy too low for 33 rows", [] { return Blank(800, 400); }, GridRefusal::PaneTooSmall},
      {"a pane copy one pixel wide", [] { return Blank(1, 1188); }, GridRefusal::PaneTooSmall},
      {"a blank pane", [] { return Blank(800, 1188); }, GridRefusal::NoPeriod},
      {"noise",
       [] {
         MemoryImage m = Blank(800, 1188);
         std::uint32_t v = 12345;
         for (int y = 0; y < m.Height(); ++y) {
           std::uint8_t* row = m.ScanLine(y);
           for (int i = 0; i < 3 * m.Width(); ++i) {
             v = v * 1664525u + 1013904223u;
             row[i] = static_cast<std::uint8_t>(v >> 24);
           }
         }
         return m;
       },
       GridRefusal::NoPeriod},
      {"the lower half covered by another window",
       [] {
         MemoryImage m = Paint(Rows(36), RowsOf({1, 30}));
         FillBox(m, 0, 600, m.Width(), m.Height(), 212, 208, 200);
         return m;
       },
       GridRefusal::NoPeriod},
      {"a rule across the middle of every row as well",
       [] {
         const GridPaneLayout l = Rows(36);
         MemoryImage m = Paint(l, RowsOf({1, 30}));
         for (int band = 0; band <= 32; ++band) FillBox(m, 0, BandTop(l, band) + 18, m.Width(), BandTop(l, band) + 19, 128, 128, 128);
         return m;
       },
       GridRefusal::AmbiguousPeriod},
      {"a second lamp and state cell showing other rows",
       [] {
         const GridPaneLayout l = Rows(36);
         MemoryImage m = Paint(l, RowsOf({0, 3}));
         for (int i = 0; i < 32; ++i) {
           const bool on = i == 1 || i == 2;
           const int top = BandTop(l, i + 1) + 1, bottom = BandTop(l, i + 2);
           const std::uint8_t lamp = on ? 0 : 255, state = on ? 255 : 192;
           FillBox(m, 560, top, 600, bottom, lamp, lamp, lamp);
           FillBox(m, 620, top, 670, bottom, state, state, state);
         }
         return m;
       },
       GridRefusal::AmbiguousColumns},
      {"a grid whose rows end below 33 rows' height",
       [] {
         GridPaneLayout l = Rows(36);
         l.headerHeight = 60;  // the last row's line would fall below the capture
         return Paint(l, RowsOf({2}));
       },
       GridRefusal::DoesNotFit},
  };
  CaptureGeometry current;
  current.captureLeft = 123;
  current.rowOffset = 7;
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GridFinding f = FindGridGeometry(c.pane(), current);
    EXPECT_FALSE(f.found);
    EXPECT_EQ(f.refusal, c.refusal) << f.why;
    EXPECT_FALSE(f.why.empty());
    EXPECT_EQ(f.geometry, current);
  }
}

}  // namespace
}  // namespace veldrix

// Where the window opens when its stored position came from another desktop,
// and where the calibration view opens beside it.
#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldrix {
namespace {

// Expected positions below subtract these sizes from a work area's far edges: flush right on the
// primary monitor is 1920 - 456 = 1464, flush bottom 1040 - 591 = 449.
constexpr WindowSize kWindow{456, 591};
// Height of the strip along the window's top that decides whether a position is kept: at y = 1000
// it spans 1000 to 1031, still above the taskbar at 1040.
constexpr std::int32_t kTitleBar = 31;
// A 1920 x 1080 primary monitor with a 40-pixel taskbar at the bottom.
const ScreenArea kPrimary{0, 0, 1920, 1040};
// A second monitor to its right, 1280 x 1024, taller, no taskbar.
const ScreenArea kRight{1920, -200, 3200, 824};

TEST(WindowPlacement, AStoredPositionIsKeptWhileItsTitleBarCanBeReached) {
  struct Case {
    const char* name;
    WindowPoint stored;
    std::vector<ScreenArea> areas;
  };
  // These cases sit close to the limits. At x = -416 the window ends at -416 + 456 = 40, so 40
  // pixels show, and at y = -15 the strip keeps 16 of its 31 pixels. Both must count as reachable.
  const Case cases[] = {
      {"centred on the primary monitor", {732, 224}, {kPrimary}},
      {"on the second monitor, which is there", {2500, 100}, {kPrimary, kRight}},
      {"straddling the two monitors", {1700, 300}, {kPrimary, kRight}},
      {"mostly off the left edge, 40 pixels of title bar left", {-416, 300}, {kPrimary}},
      {"hanging below the taskbar, title bar above it", {700, 1000}, {kPrimary}},
      {"half the title bar above the top", {700, -15}, {kPrimary}},
  };
  for (const Case& c : cases) {
    const WindowPoint placed = PlaceOnScreen(c.stored, kWindow, kTitleBar, c.areas);
    EXPECT_EQ(placed.x, c.stored.x) << c.name;
    EXPECT_EQ(placed.y, c.stored.y) << c.name;
  }
}

TEST(WindowPlacement, AWindowWithoutAReachableTitleBarMovesOntoTheNearestMonitorFullyVisible) {
  struct Case {
    const char* name;
    WindowPoint stored;
    std::vector<ScreenArea> areas;
    WindowPoint expected;
  };
  // The other side of the limits: x = -420 leaves 36 pixels, x = 1910 leaves 10, and y = 1030
  // leaves 10 of the strip's 31 above the taskbar. Each axis is clamped by itself, so a coordinate
  // that already fits, such as y = 264, is kept.
  const Case cases[] = {
      {"right, where a second monitor was", {2500, 264}, {kPrimary}, {1920 - 456, 264}},
      {"left", {-2000, 100}, {kPrimary}, {0, 100}},
      {"above", {300, -700}, {kPrimary}, {300, 0}},
      {"below, in the taskbar's strip", {300, 1030}, {kPrimary}, {300, 1040 - 591}},
      {"far below and right", {5000, 5000}, {kPrimary}, {1920 - 456, 1040 - 591}},
      {"beyond the second monitor: onto that one", {3500, 100}, {kPrimary, kRight}, {3200 - 456, 100}},
      {"above the second monitor's top", {2500, -900}, {kPrimary, kRight}, {2500, -200}},
      {"less than 40 pixels of title bar show", {-420, 300}, {kPrimary}, {0, 300}},
      {"all but 10 pixels off the right edge", {1910, 300}, {kPrimary}, {1920 - 456, 300}},
      {"far above and left", {-3000, -3000}, {kPrimary}, {0, 0}},
  };
  for (const Case& c : cases) {
    const WindowPoint placed = PlaceOnScreen(c.stored, kWindow, kTitleBar, c.areas);
    EXPECT_EQ(placed.x, c.expected.x) << c.name;
    EXPECT_EQ(placed.y, c.expected.y) << c.name;
  }
}

TEST(WindowPlacement, AWindowLargerThanTheScreenKeepsItsTitleBarOnIt) {
  const ScreenArea small{0, 0, 400, 300};
  // Aligning to the far edges would give 400 - 456 = -56 and 300 - 591 = -291, so the left and top
  // edges must win when the window doesn't fit.
  const WindowPoint placed = PlaceOnScreen({-900, -900}, kWindow, kTitleBar, {small});
  EXPECT_EQ(placed.x, 0);
  EXPECT_EQ(placed.y, 0);
}

// With an empty list there is nothing to clamp against, so even a far-off position must come back
// unchanged.
TEST(WindowPlacement, NoMonitorListKeepsThePosition) {
  const WindowPoint placed = PlaceOnScreen({-5000, 9000}, kWindow, kTitleBar, {});
  EXPECT_EQ(placed.x, -5000);
  EXPECT_EQ(placed.y, 9000);
}

// A 1600 x 1300 work area, 16 pixels kept free along its edges and between
// the windows: the calibration view has 16..1584 x 16..1284 to open in.
const ScreenArea kWork{0, 0, 1600, 1300};
constexpr std::int32_t kMargin = 16;
// Least height worth opening below the owner: an owner ending at 1060 leaves 1284 - 1076 = 208,
// too little, so the view goes over it.
constexpr std::int32_t kMinBelow = 240;

// Puts all four edges in one string, so that a single comparison covers the rectangle and a
// failure prints both in full.
std::string Text(const ScreenArea& a) {
  return "{" + std::to_string(a.left) + "," + std::to_string(a.top) + "," + std::to_string(a.right) + "," +
         std::to_string(a.bottom) + "}";
}

TEST(CalibrationPlacement, OpensRightOfTheMainWindowElseBelowItElseOverItNeverLeftOfIt) {
  struct Case {
    const char* what;
    WindowSize content;
    ScreenArea owner;
    ScreenArea expected;
  };
  // On the right the view starts at 560 + 16 = 576 and needs 1076, within 1584. An owner ending at
  // 1460 would need 1976, so the view goes below, from 620 + 16 = 636. A height cut to 648 is
  // accepted there, being at least 240.
  const Case cases[] = {
      {"room on the right", {500, 700}, {100, 50, 560, 650}, {576, 50, 1076, 750}},
      {"level with it, moved up to fit", {500, 700}, {100, 900, 560, 1200}, {576, 584, 1076, 1284}},
      {"no room on the right: below, cut to the room", {500, 1200}, {1000, 20, 1460, 620}, {1000, 636, 1500, 1284}},
      {"below, moved left to fit", {700, 400}, {1000, 20, 1460, 620}, {884, 636, 1584, 1036}},
      {"no room below either: over it", {700, 1200}, {900, 900, 1360, 1200}, {884, 84, 1584, 1284}},
      {"less than the least height below: over it", {700, 400}, {900, 20, 1360, 1060}, {884, 20, 1584, 420}},
      {"larger than the work area: below, as wide as it", {3000, 3000}, {900, 20, 1360, 620}, {16, 636, 1584, 1284}},
  };
  for (const Case& c : cases) {
    // Zero bar sizes keep the scroll bar allowance out of these cases: a view cut in height stays
    // exactly 500 wide.
    const ScreenArea placed = PlaceCalibrationWindow(c.content, c.owner, kWork, kMargin, kMinBelow, WindowSize{0, 0});
    EXPECT_EQ(Text(placed), Text(c.expected)) << c.what;
    // Left edges can't be compared: a view over its owner may start further left, as 884 does
    // against 900.
    EXPECT_GT(placed.right, c.owner.left) << c.what;
    EXPECT_GE(placed.left, kWork.left + kMargin) << c.what;
    EXPECT_LE(placed.bottom, kWork.bottom - kMargin) << c.what;
  }
}

// A side cut short shows a scroll bar, which takes room from the other side:
// that side is given the room, so that it needs no scroll bar of its own.
TEST(CalibrationPlacement, ASideCutShortMakesRoomForItsScrollBarOnTheOtherSide) {
  struct Case {
    const char* what;
    WindowSize content;
    ScreenArea owner;
    ScreenArea expected;
  };
  // Width of a vertical bar, then height of a horizontal one. A cut height adds 17 to the width
  // (576 + 500 + 17 = 1093), a cut width adds 15 to the height (666 + 400 + 15 = 1081).
  const WindowSize bars{17, 15};
  const Case cases[] = {
      {"all of it fits: nothing added", {500, 700}, {100, 50, 560, 650}, {576, 50, 1076, 750}},
      {"taller than the room: wider by the vertical bar", {500, 2000}, {100, 50, 560, 650}, {576, 16, 1093, 1284}},
      {"wider than the room: higher by the horizontal bar", {3000, 400}, {100, 50, 560, 650}, {16, 666, 1584, 1081}},
      {"both cut: the room, no more", {3000, 3000}, {900, 20, 1360, 620}, {16, 636, 1584, 1284}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(PlaceCalibrationWindow(c.content, c.owner, kWork, kMargin, kMinBelow, bars)), Text(c.expected))
        << c.what;
  }
}

}  // namespace
}  // namespace veldrix

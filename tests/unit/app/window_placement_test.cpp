// Where the window opens when its stored position came from another desktop.
#include "app/window_placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace veldrix {
namespace {

constexpr WindowSize kWindow{456, 591};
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
  const WindowPoint placed = PlaceOnScreen({-900, -900}, kWindow, kTitleBar, {small});
  EXPECT_EQ(placed.x, 0);
  EXPECT_EQ(placed.y, 0);
}

TEST(WindowPlacement, NoMonitorListKeepsThePosition) {
  const WindowPoint placed = PlaceOnScreen({-5000, 9000}, kWindow, kTitleBar, {});
  EXPECT_EQ(placed.x, -5000);
  EXPECT_EQ(placed.y, 9000);
}

}  // namespace
}  // namespace veldrix

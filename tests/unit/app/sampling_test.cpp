// Sampling ticks through the main window: what the user and the peer see of
// the monitor's rows, and errors that repeat every tick.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "main_window_fixture.h"
#include "sim/sim_images.h"

namespace veldrix {
namespace {

using Texts = std::vector<std::u16string>;

using SamplingTest = MainWindowFixture;

TEST_F(SamplingTest, ATickShowsTheCaptureTheLastChangeAndServesTheStates) {
  AddMonitor();
  CreateAndStart();
  ShowStatesOnMonitor({0, 4, 17, 20});

  Tick();

  EXPECT_EQ(view_.changedDevice, u"R104");  // index 20, the last row that changed
  EXPECT_EQ(view_.changedState, u"ON");
  MemoryImage& picture = view_.PictureImage();
  EXPECT_EQ(picture.Width(), 475);
  EXPECT_EQ(picture.Height(), 1188);
  EXPECT_EQ(CountRed(picture), 32 * 2 * 12);  // a marker on each sample pixel
  EXPECT_EQ(Reply("READ\r\n"), "R000    0011001200000000\r\n");

  ShowStatesOnMonitor({0, 17, 20});
  Tick();
  EXPECT_EQ(view_.changedDevice, u"R004");
  EXPECT_EQ(view_.changedState, u"OFF");
  EXPECT_EQ(Reply("READ\r\n"), "R000    0001001200110012\r\n");

  // Nothing changed: the display keeps the last change.
  Tick();
  EXPECT_EQ(view_.changedDevice, u"R004");
  EXPECT_TRUE(view_.Boxes().empty());
}

TEST_F(SamplingTest, WithoutAUsableMonitorATickChangesNothingAndShowsNoBox) {
  const std::vector<std::pair<const char*, std::function<void()>>> monitors{
      {"no monitor", [] {}},
      {"grid pane hidden", [this] {
         AddMonitor();
         desk_.SetVisible(pane_, false);
       }}};
  for (const auto& [name, setUp] : monitors) {
    SCOPED_TRACE(name);
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    setUp();
    other.CreateAndStart();
    desk_.ClearLog();
    for (int i = 0; i < 3; ++i) other.Tick();
    EXPECT_EQ(Logged("BitBlt"), 0u);
    EXPECT_EQ(other.view.Repaints(), 0);
    EXPECT_EQ(other.view.changedDevice, u"");
    EXPECT_TRUE(other.view.Boxes().empty());
    EXPECT_TRUE(other.view.IsRunning());
  }
}

}  // namespace
}  // namespace veldrix

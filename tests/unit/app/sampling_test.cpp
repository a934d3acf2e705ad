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

// A capture scale of 1000 (typed for 1.000) asks for a capture image that
// cannot be made, on every tick: one box, ticks while it is open do nothing,
// and the same error stays out of boxes until the geometry is fixed, after
// which sampling goes on by itself.
TEST_F(SamplingTest, AnErrorOnEveryTickIsBoxedOnceAndSamplingResumesOnceTheCauseIsGone) {
  struct Case {
    const char* fix;
    std::function<void()> fixIt;
    int rowOn;
    const char16_t* changed;
    std::string read;
  };
  const Case cases[] = {
      {"scale typed again", [this] { ApplyScale(u"1.000"); }, 3, u"R003", "R000    0008000000000000\r\n"},
      {"defaults restored", [this] { Click([&] { window_.OnRestoreGeometry(); }); }, 4, u"R004",
       "R000    0010000000080000\r\n"},
  };
  AddMonitor();
  CreateAndStart();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fix);
    ApplyScale(u"1000");
    const std::size_t boxesBefore = view_.Boxes().size();
    std::size_t callsByTicksInsideTheBox = 99;
    view_.onBox = [&](const HeadlessView::Box&) {
      view_.onBox = nullptr;
      const std::size_t before = desk_.Log().size();
      for (int i = 0; i < 3; ++i) Tick();
      callsByTicksInsideTheBox = desk_.Log().size() - before;
    };

    Tick();
    ASSERT_EQ(view_.Boxes().size(), boxesBefore + 1);
    EXPECT_EQ(view_.Boxes().back().kind, HeadlessView::BoxKind::Error);
    EXPECT_EQ(view_.Boxes().back().text, u"Out of system resources.");
    EXPECT_EQ(callsByTicksInsideTheBox, 0u);

    // The box was closed: the same error does not open another one.
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_EQ(view_.Boxes().size(), boxesBefore + 1);
    EXPECT_TRUE(view_.IsRunning());
    EXPECT_EQ(Reply("CPU\r\n"), "KV\r\n");

    // The user fixes the geometry; the next tick reads the monitor again.
    c.fixIt();
    ShowStatesOnMonitor({c.rowOn});
    const int repaints = view_.Repaints();
    Tick();
    EXPECT_GT(view_.Repaints(), repaints);
    EXPECT_EQ(view_.PictureImage().Width(), 475);
    EXPECT_EQ(view_.changedDevice, c.changed);
    EXPECT_EQ(view_.changedState, u"ON");
    EXPECT_EQ(Reply("READ\r\n"), c.read);
    EXPECT_EQ(view_.Boxes().size(), boxesBefore + 1);
  }
}

// Once its box was closed, an error is boxed again only after a tick that
// read the monitor or a change of the geometry.
TEST_F(SamplingTest, TheSameErrorIsBoxedAgainOnlyAfterAReadOrAGeometryChange) {
  struct Case {
    const char* between;
    std::function<void(OtherWindow&)> act;
    std::size_t boxes;
  };
  const Case cases[] = {
      {"nothing", [](OtherWindow&) {}, 1},
      {"a tick that read the monitor", [](OtherWindow& w) { w.Tick(); }, 2},
      {"a tick that found no monitor", [this](OtherWindow& w) {
         desk_.SetVisible(pane_, false);
         w.Tick();
         desk_.SetVisible(pane_, true);
       }, 1},
      {"geometry applied",
       [](OtherWindow& w) {
         w.view.geometry.captureLeft = u"260";
         w.window.HandleEvent([&] { w.window.OnApplyGeometry(); });
       },
       2},
      {"defaults restored", [](OtherWindow& w) { w.window.HandleEvent([&] { w.window.OnRestoreGeometry(); }); }, 2},
  };
  AddMonitor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.between);
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    other.CreateAndStart();
    desk_.FailBitBlts(1);
    other.Tick();
    ASSERT_EQ(other.view.Boxes().size(), 1u);

    c.act(other);
    desk_.FailBitBlts(1);
    other.Tick();

    EXPECT_EQ(other.view.Boxes().size(), c.boxes);
    for (const HeadlessView::Box& box : other.view.Boxes()) EXPECT_EQ(box.text, u"The screen could not be copied.");
  }
}

TEST_F(SamplingTest, ADifferentErrorIsBoxedAtOnce) {
  AddMonitor();
  CreateAndStart();
  desk_.FailBitBlts(1);
  Tick();
  images_.failNextWith = "Not enough memory";
  Tick();
  images_.failNextWith = "Not enough memory";
  Tick();  // the same as the last one: no box
  desk_.FailBitBlts(1);
  Tick();

  EXPECT_EQ(BoxTexts(),
            (Texts{u"The screen could not be copied.", u"Not enough memory.", u"The screen could not be copied."}));
}

}  // namespace
}  // namespace veldrix

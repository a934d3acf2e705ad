// Window creation and destruction, the steppers, the settings panel, the
// user's monitor buttons and the routing of escaped errors to the error box.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "main_window_fixture.h"
#include "settings/ini_file.h"

namespace veldrix {
namespace {

using Texts = std::vector<std::u16string>;

// What the port box shows until an entry is selected.
const std::u16string kPortBoxDesignText = u"ComboBox1";

// The texts come in one fixed order, which the expected lists in this file rely on position by
// position. The second sample's x stands before the first's, so 220 precedes 454 in the defaults.
Texts PanelTexts(const HeadlessView& view) {
  const GeometryTexts& g = view.geometry;
  return {g.scale, g.captureWidth, g.captureHeight, g.captureLeft, g.secondSampleX, g.firstSampleX, g.rowOffset};
}

// Written with "." as the decimal separator; a case that runs with a comma has to replace element
// 0 before comparing.
const Texts kDefaultPanel{u"1.000000", u"475", u"1188", u"270", u"220", u"454", u"10"};

// ---------------------------------------------------------------- creation

using CreationTest = MainWindowFixture;

// With no settings file written, what creation shows comes from the environment, the port list and
// the built-in defaults. The checks after the panel's texts pin down what creation must leave
// alone: no timer, no port opened, no call logged on the desktop and no box.
TEST_F(CreationTest, WithoutSettingsFileCentresSelectsTheFirstEntryAndShowsDefaults) {
  port_.SetPorts({3, 12});
  window_.OnCreate();

  // Centring takes half of what the screen leaves over: (1600 - 456) / 2 = 572 across and (1200 -
  // 591) / 2 = 304 down, the odd pixel being dropped by the integer division.
  EXPECT_EQ(view_.Position().x, (1600 - 456) / 2);
  EXPECT_EQ(view_.Position().y, (1200 - 591) / 2);
  EXPECT_EQ(view_.PortEntries(), (Texts{u"COM3.", u"COM12."}));
  EXPECT_EQ(view_.SelectedPortEntry(), 0);
  EXPECT_EQ(view_.portText, u"COM3.");
  EXPECT_EQ(PanelTexts(view_), kDefaultPanel);

  // The service is stopped and nothing else has moved.
  EXPECT_EQ(view_.startStopCaption, u"START");
  EXPECT_FALSE(view_.IsRunning());
  EXPECT_EQ(view_.TimerStarts(), 0);
  EXPECT_EQ(port_.Opens(), 0);
  EXPECT_EQ(view_.headDevice, u"R000");
  EXPECT_EQ(view_.targetDevice, u"R000");
  EXPECT_EQ(view_.changedDevice, u"");
  EXPECT_EQ(view_.changedState, u"");
  EXPECT_TRUE(desk_.Log().empty());
  EXPECT_TRUE(view_.Boxes().empty());
}

TEST_F(CreationTest, ListsTheFreePortsUpTo32InOrder) {
  // The ports are given out of order on purpose. COM2 drops out because the second list marks it
  // as not free, 33 and 40 because they lie above 32, and 1, 5 and 32 remain in ascending order.
  port_.SetPorts({32, 1, 5, 2, 33, 40}, {2});
  WriteSettings("[COM]\r\nPortIndex=-1\r\n");  // keeps the list's own result visible
  window_.OnCreate();

  EXPECT_EQ(view_.PortEntries(), (Texts{u"COM1.", u"COM5.", u"COM32."}));
  EXPECT_EQ(view_.SelectedPortEntry(), -1);
  EXPECT_EQ(view_.portText, kPortBoxDesignText);
  EXPECT_EQ(port_.Opens(), 0) << "listing the ports opens none";
}

TEST_F(CreationTest, WithoutPortsTheBoxKeepsItsDesignText) {
  window_.OnCreate();
  EXPECT_TRUE(view_.PortEntries().empty());
  EXPECT_EQ(view_.SelectedPortEntry(), -1);
  EXPECT_EQ(view_.portText, kPortBoxDesignText);
}

TEST_F(CreationTest, SettingsFileGivesPositionEntryAndGeometry) {
  port_.SetPorts({3, 12, 20});
  // The file has to exist before OnCreate, which is where its values take effect. It mixes
  // ordinary values with the special ones: a negative position that is kept and not centred, a
  // hexadecimal captL ($10 is 16) and a pickYOff that is no integer. pickXOff feeds the first
  // sample and pickXOff0 the second.
  WriteSettings(
      "[Form]\r\nLeft=-8\r\nTop=20\r\n[COM]\r\nPortIndex=1\r\n"
      "[Capt]\r\nScale=1.25\r\ncaptW=500\r\ncaptH=1210\r\ncaptL=$10\r\npickXOff=400\r\npickXOff0=-3\r\n"
      "pickYOff=x\r\n");
  window_.OnCreate();

  EXPECT_EQ(view_.Position().x, -8);
  EXPECT_EQ(view_.Position().y, 20);
  EXPECT_EQ(view_.SelectedPortEntry(), 1);
  EXPECT_EQ(view_.portText, u"COM12.");
  const CaptureGeometry& g = window_.Model().geometry;
  EXPECT_EQ(g.scale, 1.25);
  EXPECT_EQ(g.captureWidth, 500);
  EXPECT_EQ(g.captureHeight, 1210);
  EXPECT_EQ(g.captureLeft, 16);
  EXPECT_EQ(g.firstSampleX, 400);
  EXPECT_EQ(g.secondSampleX, -3);
  EXPECT_EQ(g.rowOffset, 10);  // no integer: the default
  EXPECT_EQ(PanelTexts(view_), (Texts{u"1.250000", u"500", u"1210", u"16", u"-3", u"400", u"10"}));
}

// Two ports are listed, so the valid indexes are 0 and 1. "2" is the first one past the end, "7"
// lies well beyond it, and "-1" is what is saved when nothing was selected.
TEST_F(CreationTest, PortIndexThatNamesNoEntryLeavesTheBoxUnselected) {
  for (const char* index : {"2", "7", "-1"}) {
    SCOPED_TRACE(index);
    WriteSettings(std::string("[COM]\r\nPortIndex=") + index + "\r\n");
    // A new window for each index, so that no selection from an earlier pass can carry over.
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    other.port.SetPorts({3, 12});
    other.window.OnCreate();
    EXPECT_EQ(other.view.SelectedPortEntry(), -1);
    EXPECT_EQ(other.view.portText, kPortBoxDesignText);
  }
}

TEST_F(CreationTest, CommaSeparatorReadsAndShowsTheScaleWithAComma) {
  // The separator governs the file as well as the panel: "0,8" has to be read as 0.8 and not fall
  // back to the default scale of 1.
  WriteSettings("[Capt]\r\nScale=0,8\r\n");
  OtherWindow other(desk_, images_, SettingsPath(), u',');
  other.window.OnCreate();
  EXPECT_EQ(other.window.Model().geometry.scale, 0.8);
  EXPECT_EQ(other.view.geometry.scale, u"0,800000");
}

// ---------------------------------------------------------------- destruction

using DestructionTest = MainWindowFixture;

// A port that tells when it is being closed.
class CloseWatchingPort : public SimSerialPort {
 public:
  // Runs while the port is still open, before the base class closes it, so a test can look at the
  // state of things at that moment. Closing a port that is not open does not call it.
  std::function<void()> onClose;
  void Close() override {
    if (IsOpen() && onClose) onClose();
    SimSerialPort::Close();
  }
};

// The order matters on exit: the port is closed first, then the settings are written. The test
// builds its own window because the fixture's port cannot report its closing.
TEST_F(DestructionTest, ClosesThePortThenSavesWhatTheWindowHoldsNow) {
  CloseWatchingPort port;
  HeadlessView view;
  MainWindow window(view, desk_, images_, port, port, TestEnvironment(SettingsPath(), u'.', port));
  port.SetPorts({3});
  window.OnCreate();
  window.HandleEvent([&] { window.OnStartStop(); });
  ASSERT_TRUE(port.IsOpen());
  // Both changes come after creation, so the saved file must hold the window's current position
  // and the applied geometry, not the values it started with.
  view.MoveWindowTo(WindowPoint{100, 50});  // the user moved it
  view.geometry.captureWidth = u"600";
  window.HandleEvent([&] { window.OnApplyGeometry(); });
  // Starts as true so that the test also fails if the hook does not run. No settings file was
  // written beforehand, so one that exists during Close could only come from a save made too
  // early.
  bool savedBeforeClose = true;
  port.onClose = [&] { savedBeforeClose = std::filesystem::exists(SettingsPath()); };

  window.OnDestroy();

  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(savedBeforeClose) << "the file was written before the port was closed";
  IniFile ini(SettingsPath());
  EXPECT_EQ(ini.ReadString("Form", "Left"), "100");
  EXPECT_EQ(ini.ReadString("Form", "Top"), "50");
  EXPECT_EQ(ini.ReadString("COM", "PortIndex"), "0");
  // The file gets the scale in its short form, "1", while the panel shows the same value as
  // "1.000000".
  EXPECT_EQ(ini.ReadString("Capt", "Scale"), "1");
  EXPECT_EQ(ini.ReadString("Capt", "captW"), "600");
  EXPECT_EQ(ini.ReadString("Capt", "pickXOff0"), "220");
  EXPECT_TRUE(view.Boxes().empty());
}

TEST_F(DestructionTest, StoppedWindowTouchesNoPortAndSavesTheRestoredPositionAndNoSelection) {
  window_.OnCreate();  // no ports: nothing selected
  // The window is moved first and minimized afterwards, so the position to be saved is the one it
  // would be restored to, (30, 40).
  view_.MoveWindowTo(WindowPoint{30, 40});
  view_.Minimize();

  window_.OnDestroy();

  // Neither count can be negative, so a sum of 0 means that the port was neither opened nor
  // closed.
  EXPECT_EQ(port_.Opens() + port_.Closes(), 0);
  IniFile ini(SettingsPath());
  EXPECT_EQ(ini.ReadString("Form", "Left"), "30");
  EXPECT_EQ(ini.ReadString("Form", "Top"), "40");
  EXPECT_EQ(ini.ReadString("COM", "PortIndex"), "-1");
}

TEST_F(DestructionTest, TheSettingsAreWrittenThroughTheEnvironmentsWriter) {
  WriteSettings("[Form]\r\nLeft=1\r\n");
  SimSerialPort port;
  HeadlessView view;
  AppEnvironment env = TestEnvironment(SettingsPath(), u'.', port);
  std::vector<std::filesystem::path> replaced;
  // The replacement notes the target and then does the real write, so the test can check both that
  // the environment's function was used exactly once and that the file holds the new position. The
  // list is declared before the window and therefore outlives it.
  env.writeFileAtomically = [&](const std::filesystem::path& target, const std::string& content) {
    replaced.push_back(target);
    WriteFileAtomically(target, content);
  };
  MainWindow window(view, desk_, images_, port, port, env);
  window.OnCreate();
  view.MoveWindowTo(WindowPoint{70, 80});

  window.OnDestroy();

  EXPECT_EQ(replaced, std::vector<std::filesystem::path>{SettingsPath()});
  EXPECT_EQ(IniFile(SettingsPath()).ReadString("Form", "Left"), "70");
}

TEST_F(DestructionTest, SaveFailureShowsOneErrorBoxAfterThePortClosedAndTheExitGoesOn) {
  // The folder "missing" is not created, so the write fails when the window is destroyed.
  // OnDestroy must turn that failure into a box and return normally.
  const auto path = dir_ / "missing" / "VELDRIX.ini";
  OtherWindow other(desk_, images_, path, u'.');
  other.port.SetPorts({3});
  other.window.OnCreate();
  other.window.HandleEvent([&] { other.window.OnStartStop(); });
  ASSERT_TRUE(other.port.IsOpen());
  // Starts as true, so a box that is not shown cannot pass for one shown after the port was
  // closed.
  bool portOpenDuringBox = true;
  other.view.onBox = [&](const HeadlessView::Box&) { portOpenDuringBox = other.port.IsOpen(); };

  other.window.OnDestroy();

  EXPECT_FALSE(other.port.IsOpen());
  EXPECT_FALSE(portOpenDuringBox);
  ASSERT_EQ(other.view.Boxes().size(), 1u);
  EXPECT_EQ(other.view.Boxes()[0].kind, HeadlessView::BoxKind::Error);
  EXPECT_EQ(other.view.Boxes()[0].text, path.u16string() + u" に書き込めません.");
}

// ---------------------------------------------------------------- steppers

struct StepCase {
  // One press of a stepper button: the two texts before it, the two expected after it, and whether
  // a head entry is expected to follow.
  bool head;  // a head stepper, else a target stepper
  int step;
  const char16_t* headBefore;
  const char16_t* targetBefore;
  const char16_t* headAfter;
  const char16_t* targetAfter;
  // Measured by whether the desktop was asked for the monitor with FindWindowW, the first sign
  // that an entry was attempted.
  bool entryRuns;
};

// GoogleTest finds this through the argument's namespace and uses it to name a failing case. The
// texts are converted to UTF-8 because a narrow stream would not print char16_t strings as text.
void PrintTo(const StepCase& c, std::ostream* os) {
  *os << (c.head ? "head " : "target ") << c.step << " from " << Utf8(c.headBefore) << "/" << Utf8(c.targetBefore);
}

class StepperTest : public MainWindowFixture, public ::testing::WithParamInterface<StepCase> {};

// Both boxes are filled through the typing helpers, so the window hears of the texts as it does
// from a user. No monitor is on the desktop: an entry that runs gets no further than looking for
// it, and so leaves the target as it was.
TEST_P(StepperTest, StepsItsTextAndEntersOnlyAChangedHead) {
  const StepCase& c = GetParam();
  window_.OnCreate();
  TypeHead(c.headBefore);
  TypeTarget(c.targetBefore);

  Click([&] { c.head ? window_.OnStepHead(c.step) : window_.OnStepTarget(c.step); });

  EXPECT_EQ(view_.headDevice, c.headAfter);
  // Without a monitor the entry looks for it and changes no text.
  EXPECT_EQ(view_.targetDevice, c.targetAfter);
  EXPECT_EQ(Logged("FindWindowW") > 0, c.entryRuns);
  EXPECT_TRUE(view_.Boxes().empty());
}

// The last two digits of an address run from 00 to 15, so R015 + 1 is R100 and R100 - 1 is R015.
// The target stays within the 32 devices from the head, which for R000 end at R115. A step that
// would leave the range keeps the text, as with R500 - 1000, and a head left unchanged is not
// entered.
INSTANTIATE_TEST_SUITE_P(
    Buttons, StepperTest,
    ::testing::Values(StepCase{false, +1, u"R000", u"R015", u"R000", u"R100", false},
                      StepCase{false, +100, u"R000", u"R005", u"R000", u"R105", false},
                      StepCase{false, +1, u"R000", u"R115", u"R000", u"R115", false},  // end of the window
                      StepCase{false, -1, u"R000", u"R100", u"R000", u"R015", false},
                      StepCase{false, -100, u"R000", u"R105", u"R000", u"R005", false},
                      StepCase{false, -1, u"R000", u"R000", u"R000", u"R000", false},  // refused
                      StepCase{true, +100, u"R000", u"R007", u"R100", u"R007", true},
                      StepCase{true, +1000, u"R000", u"R007", u"R1000", u"R007", true},
                      StepCase{true, -100, u"R105", u"R007", u"R005", u"R007", true},
                      StepCase{true, -1000, u"R1000", u"R007", u"R000", u"R007", true},
                      StepCase{true, -1000, u"R500", u"R007", u"R500", u"R007", false},  // refused: no entry
                      StepCase{true, -100, u"R000", u"R007", u"R000", u"R007", false}));

// The counterpart of the stepper cases above with a monitor present: the entry now goes through,
// so the target R003 is replaced by the new head.
TEST_F(MainWindowFixture, HeadStepEntersTheNewHeadIntoTheMonitor) {
  AddMonitor();
  window_.OnCreate();
  TypeTarget(u"R003");
  std::string typed;
  desk_.SetInputHook([&](const SimInput& in) {
    // For Enter, capital letters and digits the virtual key code equals the character code, so the
    // key presses can be collected as text. "\rR100\r" means Enter, the address, and Enter again.
    if (in.kind == SimInput::Kind::KeyDown) typed.push_back(static_cast<char>(in.vk));
  });

  Click([&] { window_.OnStepHead(+100); });

  EXPECT_EQ(view_.headDevice, u"R100");
  EXPECT_EQ(view_.targetDevice, u"R100");  // the entry makes the head the target
  EXPECT_EQ(typed, "\rR100\r");
  EXPECT_EQ(Logged("BitBlt"), 1u);  // the preview
  EXPECT_EQ(view_.PictureImage().Width(), 475);
}

// ---------------------------------------------------------------- settings panel

struct ApplyCase {
  // One text applied to one field of the panel. The scale, width and left edge are checked in each
  // case, so a case also shows that the two fields it did not touch kept their values.
  char16_t separator;
  // Pointer to the member that the case types into, so one test body serves the scale and the
  // integer fields.
  std::u16string GeometryTexts::*field;
  const char16_t* text;
  double scale;                // in force afterwards
  std::int32_t captureWidth;   // in force afterwards
  std::int32_t captureLeft;    // in force afterwards
  const char16_t* shown;       // the field's text afterwards
};

void PrintTo(const ApplyCase& c, std::ostream* os) {
  *os << "text '" << Utf8(c.text) << "' separator '" << static_cast<char>(c.separator) << "'";
}

class GeometryApplyTest : public MainWindowFixture, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(GeometryApplyTest, ReadsTheFieldsAndShowsOnlyTheScaleAgain) {
  const ApplyCase& c = GetParam();
  // Start from values that are not the defaults, so that a refused text
  // visibly falls back to the field's default and not to its old value.
  WriteSettings("[Capt]\r\ncaptW=500\r\ncaptL=300\r\n");
  // The separator is part of the environment given at construction, so the fixture's own window,
  // fixed to ".", cannot be used here.
  OtherWindow other(desk_, images_, SettingsPath(), c.separator);
  other.window.OnCreate();
  other.view.geometry.*c.field = c.text;

  other.window.HandleEvent([&] { other.window.OnApplyGeometry(); });

  const CaptureGeometry& g = other.window.Model().geometry;
  EXPECT_EQ(g.scale, c.scale);
  EXPECT_EQ(g.captureWidth, c.captureWidth);
  EXPECT_EQ(g.captureLeft, c.captureLeft);
  // A scale is written back as the value now in force with six decimals, while an integer field
  // keeps what was typed, even when it was refused: "abc" stays in the box while 475 is in force.
  EXPECT_EQ(other.view.geometry.*c.field, c.shown);
}

// The scale is kept in full and rounded only for display, 1.234567891 showing as 1.234568. It
// accepts blanks on both sides and an exponent, but not the other separator. Integers accept
// leading blanks and hexadecimal (0x1F4 is 500, where a refused text would have given 475) but not
// trailing blanks: "310 " falls back to 270.
INSTANTIATE_TEST_SUITE_P(
    FieldTexts, GeometryApplyTest,
    ::testing::Values(ApplyCase{u'.', &GeometryTexts::scale, u"1.234567891", 1.234567891, 500, 300, u"1.234568"},
                      ApplyCase{u'.', &GeometryTexts::scale, u"", 1.0, 500, 300, u"1.000000"},
                      ApplyCase{u'.', &GeometryTexts::scale, u"1,25", 1.0, 500, 300, u"1.000000"},
                      ApplyCase{u'.', &GeometryTexts::scale, u" -2.5E-1 ", -0.25, 500, 300, u"-0.250000"},
                      ApplyCase{u',', &GeometryTexts::scale, u"1,25", 1.25, 500, 300, u"1,250000"},
                      ApplyCase{u',', &GeometryTexts::scale, u"1.25", 1.0, 500, 300, u"1,000000"},
                      ApplyCase{u'.', &GeometryTexts::captureWidth, u"abc", 1.0, 475, 300, u"abc"},
                      ApplyCase{u'.', &GeometryTexts::captureWidth, u"0x1F4", 1.0, 500, 300, u"0x1F4"},
                      ApplyCase{u'.', &GeometryTexts::captureLeft, u" 310", 1.0, 500, 310, u" 310"},
                      ApplyCase{u'.', &GeometryTexts::captureLeft, u"310 ", 1.0, 500, 270, u"310 "}));

TEST_F(MainWindowFixture, ApplyReadsEveryFieldIntoItsOwnValue) {
  window_.OnCreate();
  // The initializer is positional, and each field gets a different number, so two fields that were
  // swapped on reading would show up. The second sample's x comes before the first's here too.
  view_.geometry = GeometryTexts{u"0.5", u"1", u"2", u"3", u"4", u"5", u"6"};

  Click([&] { window_.OnApplyGeometry(); });

  const CaptureGeometry& g = window_.Model().geometry;
  EXPECT_EQ(g.scale, 0.5);
  EXPECT_EQ(g.captureWidth, 1);
  EXPECT_EQ(g.captureHeight, 2);
  EXPECT_EQ(g.captureLeft, 3);
  EXPECT_EQ(g.secondSampleX, 4);
  EXPECT_EQ(g.firstSampleX, 5);
  EXPECT_EQ(g.rowOffset, 6);
  EXPECT_EQ(PanelTexts(view_), (Texts{u"0.500000", u"1", u"2", u"3", u"4", u"5", u"6"}));
}

TEST_F(MainWindowFixture, ApplyFallsBackToEachFieldsOwnDefault) {
  // None of these integers is a default, so the comparison with CaptureGeometry{} can hold only if
  // each "?" was replaced by its field's default instead of leaving the old value. The scale text
  // "1" is valid and equals its default.
  WriteSettings("[Capt]\r\ncaptW=1\r\ncaptH=2\r\ncaptL=3\r\npickXOff=4\r\npickXOff0=5\r\npickYOff=6\r\n");
  window_.OnCreate();
  view_.geometry = GeometryTexts{u"1", u"?", u"?", u"?", u"?", u"?", u"?"};
  Click([&] { window_.OnApplyGeometry(); });
  EXPECT_EQ(window_.Model().geometry, CaptureGeometry{});
}

TEST_F(MainWindowFixture, AppliedGeometryIsWhatTheNextCaptureUses) {
  AddMonitor();
  window_.OnCreate();
  view_.geometry.captureWidth = u"500";
  view_.geometry.captureLeft = u"300";
  view_.geometry.scale = u"0.5";
  Click([&] { window_.OnApplyGeometry(); });
  // Cleared after the geometry was applied, so the log holds only what the tick does. The service
  // was not started; the tick is called directly and still copies the screen.
  desk_.ClearLog();

  Tick();

  // Pane at (50, 40): x = 50 + 300 * 0.5; 500 x 1188 at half scale.
  std::vector<std::string> blits;
  // The number of the source device context is replaced by a plain "dc", because the test cares
  // about the rectangles and not about which context was handed out.
  for (const std::string& e : desk_.Log())
    if (e.rfind("BitBlt(", 0) == 0) blits.push_back(std::regex_replace(e, std::regex("dc[0-9]+"), "dc"));
  EXPECT_EQ(blits, (std::vector<std::string>{"BitBlt(image,0,0,250,594,dc,200,40,0x40CC0020)"}));
}

TEST_F(MainWindowFixture, RestoreBringsBackTheDefaultsAndShowsThem) {
  for (char16_t separator : {u'.', u','}) {
    SCOPED_TRACE(static_cast<char>(separator));
    // "Scale=2" contains no separator, so the same file can be read under both.
    WriteSettings("[Capt]\r\nScale=2\r\ncaptW=1\r\ncaptH=2\r\ncaptL=3\r\npickXOff=4\r\npickXOff0=5\r\npickYOff=6\r\n");
    OtherWindow other(desk_, images_, SettingsPath(), separator);
    other.window.OnCreate();
    ASSERT_EQ(other.window.Model().geometry.captureWidth, 1);
    // Typed but not applied. Restoring must overwrite the text without reading it.
    other.view.geometry.captureHeight = u"junk";

    other.window.HandleEvent([&] { other.window.OnRestoreGeometry(); });

    Texts expected = kDefaultPanel;
    // The scale is the one default whose text depends on the separator.
    expected[0] = separator == u'.' ? u"1.000000" : u"1,000000";
    EXPECT_EQ(PanelTexts(other.view), expected);
    EXPECT_EQ(other.window.Model().geometry, CaptureGeometry{});
  }
}

// ---------------------------------------------------------------- the user's monitor buttons

TEST_F(MainWindowFixture, EnterHeadTypesTheHeadIntoTheMonitorWithTheTimerOff) {
  AddMonitor();
  CreateAndStart();
  TypeHead(u"R100");
  // Puts the timer's events into the same log as the platform calls, which is what lets
  // TimerOffAroundPlatformCalls compare their order. It is set after START, and the log is cleared
  // below, because that check expects exactly one stop and one start.
  view_.journal = [&](const std::string& e) { desk_.Note(e); };
  // A place of its own for the pointer, so that the check below can tell that the entry put it
  // back after its clicks.
  desk_.SetPointer(ScreenPoint{900, 700});
  std::string typed;
  bool timerOnDuringInput = false;
  desk_.SetInputHook([&](const SimInput& in) {
    // Once true it stays true, so a single input sent while the timer was on is enough to fail the
    // test.
    timerOnDuringInput = timerOnDuringInput || view_.IsRunning();
    if (in.kind == SimInput::Kind::KeyDown) typed.push_back(static_cast<char>(in.vk));
  });
  desk_.ClearLog();
  const auto before = desk_.NowMs();

  Click([&] { window_.OnEnterHead(); });

  EXPECT_EQ(typed, "\rR100\r");
  EXPECT_FALSE(timerOnDuringInput);
  EXPECT_TRUE(TimerOffAroundPlatformCalls());
  // The entry includes waits that add up to at least 700 ms on the simulated desktop's clock.
  EXPECT_GE(desk_.NowMs() - before, 700u);
  EXPECT_EQ(desk_.Pointer(), (ScreenPoint{900, 700}));
  EXPECT_EQ(view_.targetDevice, u"R100");
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_EQ(grid_->Head(), u"R100");
  EXPECT_EQ(Reply("READ\r\n").substr(0, 8), "R100    ");
}

// What is typed in the head box is only a text: READ and the rows clicked keep
// the head the monitor took until 先頭デバイス enters it, and a text the
// monitor would not show back the same is refused with a box, nothing typed.
TEST_F(MainWindowFixture, TheHeadTypedIsEnteredOnlyWhenItIsADeviceAddress) {
  AddMonitor();
  CreateAndStart();
  // R005 is the ON row the loop relies on: device 5 is bit 5 of the first word, hence 0020 in the
  // answer to READ.
  ShowStatesOnMonitor({5});
  Tick();
  // R120 has the right shape, but the last two digits of an address go no further than 15. The
  // others fail on their form: too few digits, a small letter, a sign, an empty text, a trailing
  // dot, a hexadecimal mark and a blank.
  for (const std::u16string text : {u"R1", u"r100", u"R-1", u"", u"R100.", u"R$64", u"R120", u"R 100"}) {
    SCOPED_TRACE(Utf8(text));
    TypeHead(text);
    EXPECT_EQ(Reply("READ\r\n").substr(0, 16), "R000    00200000") << "typing enters nothing";
    std::size_t keys = 0;
    // The hook refers to this pass's counter, so it has to be set again in each pass. The counter
    // is checked before the BTRV lines further down, since those press Space themselves.
    desk_.SetInputHook([&](const SimInput& in) { keys += in.kind == SimInput::Kind::KeyDown ? 1 : 0; });
    const std::size_t boxes = view_.Boxes().size();
    Click([&] { window_.OnEnterHead(); });
    EXPECT_EQ(keys, 0u);
    ASSERT_EQ(view_.Boxes().size(), boxes + 1);
    EXPECT_NE(view_.Boxes().back().text.find(u"is not a device address"), std::u16string::npos);
    // Two inversions turn the row OFF and ON again, so the next pass finds the 0020 it expects
    // from READ.
    EXPECT_EQ(Reply("BTRV R005\r\n"), "OK\r\n") << "the row clicked is R005's of head R000";
    EXPECT_EQ(Reply("BTRV R005\r\n"), "OK\r\n");
  }
  EXPECT_EQ(grid_->Head(), u"R000");
  EXPECT_TRUE(grid_->IsOn(5));
  // Eight texts with two inversions each make 16, so the refused head entries turned no row over.
  EXPECT_EQ(grid_->Inversions(), 16);
}

// The service is not started here: the button works without it. Exactly one click and one key are
// expected, so inverting must not enter the head again.
TEST_F(MainWindowFixture, InvertClicksTheTargetRowAndPressesSpace) {
  AddMonitor();
  window_.OnCreate();
  TypeTarget(u"R005");
  std::vector<ScreenPoint> clicks;
  std::vector<std::uint8_t> keys;
  desk_.SetInputHook([&](const SimInput& in) {
    if (in.kind == SimInput::Kind::MouseDown) clicks.push_back(in.pointer);
    if (in.kind == SimInput::Kind::KeyDown) keys.push_back(in.vk);
  });

  Click([&] { window_.OnInvert(); });

  // Pane at (50, 40): x = 50 + 270 + 454, y = 40 + 46 + 36 * 5.
  EXPECT_EQ(clicks, (std::vector<ScreenPoint>{{774, 266}}));
  EXPECT_EQ(keys, (std::vector<std::uint8_t>{0x20}));
  EXPECT_TRUE(view_.Boxes().empty());
}

// The monitor took the head: the entry is done even when the look after it
// fails, which the status bar tells as a failed capture, with no box.
TEST_F(MainWindowFixture, AHeadEntryWhoseLookFailsIsDoneAndSamplingGoesOn) {
  AddMonitor();
  CreateAndStart();
  // Set after START, so that the one failure is not used up by a copy made while starting.
  desk_.FailBitBlts(1);  // the entry's own look
  TypeHead(u"R100");

  Click([&] { window_.OnEnterHead(); });

  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_EQ(grid_->Head(), u"R100");
  EXPECT_EQ(view_.status.monitor, u"Monitor: capture failed");
  EXPECT_TRUE(view_.IsRunning());
  ShowStatesOnMonitor({1});
  // The window takes its time from the port's clock, so advancing the port is what makes the
  // second pass.
  port_.Advance(1000);  // after a failed copy the rows wait a second to be read
  Tick();
  // Device 1 is bit 1 of the first word, 0002. The address R100 shows that the new head stayed in
  // force although the copy after it had failed.
  EXPECT_EQ(Reply("READ\r\n"), "R100    0002000000000000\r\n");
}

// ---------------------------------------------------------------- errors that escape a handler

TEST_F(MainWindowFixture, AnEscapedErrorIsShownAndTheProgramGoesOn) {
  // HandleEvent is the boundary that keeps an exception from reaching the message loop. A message
  // without a final full stop gets one, "done." is left as it is, and a thrown value that is no
  // std::exception gets a general text.
  window_.OnCreate();
  window_.HandleEvent([] { throw std::runtime_error("ファイルが見つかりません"); });
  window_.HandleEvent([] { throw std::runtime_error("done."); });
  window_.HandleEvent([] { throw 42; });  // no std::exception: no message of its own
  // A handler that throws nothing must add no box, which is why three are expected after four
  // events.
  window_.HandleEvent([] {});
  ASSERT_EQ(view_.Boxes().size(), 3u);
  EXPECT_EQ(view_.Boxes()[0].kind, HeadlessView::BoxKind::Error);
  EXPECT_EQ(view_.Boxes()[2].kind, HeadlessView::BoxKind::Error);
  EXPECT_EQ(BoxTexts(), (Texts{u"ファイルが見つかりません.", u"done.", u"An unknown error occurred."}));

  Click([&] { window_.OnStepTarget(+1); });  // still working
  EXPECT_EQ(view_.targetDevice, u"R001");
}

}  // namespace
}  // namespace veldrix

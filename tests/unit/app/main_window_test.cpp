// Window creation and destruction, the steppers, the settings panel and the
// routing of escaped errors to the standard error box.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "settings/ini_file.h"

namespace veldrix {
namespace {

using Texts = std::vector<std::u16string>;

Texts GeometryTexts(HeadlessView& view) {
  return {view.Text(Control::Edit1), view.Text(Control::Edit2), view.Text(Control::Edit3), view.Text(Control::Edit4),
          view.Text(Control::Edit8), view.Text(Control::Edit9), view.Text(Control::Edit10)};
}

bool Ran(const SimDesktop& desk, const std::string& prefix) {
  for (const auto& e : desk.Log())
    if (e.rfind(prefix, 0) == 0) return true;
  return false;
}

// ---------------------------------------------------------------- creation

using FormCreateTest = FormFixture;

TEST_F(FormCreateTest, WithoutSettingsFileCentresSelectsFirstEntryAndShowsDefaults) {
  port_.SetPorts({3, 12});
  form_.FormCreate();

  EXPECT_EQ(view_.Left(), (1600 - 456) / 2);
  EXPECT_EQ(view_.Top(), (1200 - 591) / 2);
  EXPECT_EQ(view_.ComboItems(), (Texts{u"COM3.", u"COM12."}));
  EXPECT_EQ(view_.ComboIndex(), 0);
  EXPECT_EQ(view_.Text(Control::ComboBox1), u"COM3.");
  EXPECT_EQ(GeometryTexts(view_), (Texts{u"1.000000", u"475", u"1188", u"270", u"220", u"454", u"10"}));

  // The service is stopped and nothing else has moved.
  EXPECT_EQ(view_.Text(Control::Button1), u"START");
  EXPECT_FALSE(view_.TimerEnabled());
  EXPECT_EQ(view_.TimerStarts(), 0);
  EXPECT_FALSE(port_.Open());
  EXPECT_FALSE(port_.FramerArmed());
  EXPECT_EQ(view_.Text(Control::Edit5), u"R000");
  EXPECT_EQ(view_.Text(Control::Edit11), u"R000");
  EXPECT_EQ(view_.Text(Control::Edit7), u"");
  EXPECT_EQ(view_.Text(Control::Edit12), u"");
  EXPECT_TRUE(desk_.Log().empty());
  EXPECT_TRUE(view_.Boxes().empty());
}

TEST_F(FormCreateTest, FacilityCallsComeInCreationOrder) {
  port_.SetPorts({1});
  form_.FormCreate();

  std::vector<std::string> expected{"SetShowPortsInUse false"};
  for (int n = 0; n <= 32; ++n) expected.push_back("PortAvailable " + std::to_string(n));
  expected.push_back("SetFramerEnabled false");
  EXPECT_EQ(port_.Calls(), expected);
}

TEST_F(FormCreateTest, WithoutPortsTheBoxKeepsItsDesignText) {
  form_.FormCreate();
  EXPECT_EQ(view_.ComboCount(), 0);
  EXPECT_EQ(view_.ComboIndex(), -1);
  EXPECT_EQ(view_.Text(Control::ComboBox1), u"ComboBox1");
}

TEST_F(FormCreateTest, SettingsFileGivesPositionEntryAndGeometry) {
  port_.SetPorts({3, 12, 20});
  WriteSettings(
      "[Form]\r\nLeft=-8\r\nTop=20\r\n[COM]\r\nPortIndex=1\r\n"
      "[Capt]\r\nScale=1.25\r\ncaptW=500\r\ncaptH=1210\r\ncaptL=$10\r\npickXOff=400\r\npickXOff0=-3\r\n"
      "pickYOff=x\r\n");
  form_.FormCreate();

  EXPECT_EQ(view_.Left(), -8);
  EXPECT_EQ(view_.Top(), 20);
  EXPECT_EQ(view_.ComboIndex(), 1);
  EXPECT_EQ(view_.Text(Control::ComboBox1), u"COM12.");
  const CaptureGeometry& g = form_.Geometry();
  EXPECT_EQ(g.scale, 1.25);
  EXPECT_EQ(g.captureWidth, 500);
  EXPECT_EQ(g.captureHeight, 1210);
  EXPECT_EQ(g.captureLeft, 16);
  EXPECT_EQ(g.firstSampleX, 400);
  EXPECT_EQ(g.secondSampleX, -3);
  EXPECT_EQ(g.rowOffset, 10);  // no integer: the default
  EXPECT_EQ(GeometryTexts(view_), (Texts{u"1.250000", u"500", u"1210", u"16", u"-3", u"400", u"10"}));
}

TEST_F(FormCreateTest, PortIndexThatNamesNoEntryLeavesTheBoxUnselected) {
  for (const char* index : {"2", "7", "-1"}) {
    SCOPED_TRACE(index);
    SimSerialPort port;
    HeadlessView view;
    port.SetPorts({3, 12});
    WriteSettings(std::string("[COM]\r\nPortIndex=") + index + "\r\n");
    TForm4 form(view, desk_, images_, port, MakeEnv(SettingsPath(), u'.'));
    form.FormCreate();
    EXPECT_EQ(view.ComboIndex(), -1);
    EXPECT_EQ(view.Text(Control::ComboBox1), u"ComboBox1");
  }
}

TEST_F(FormCreateTest, CommaSeparatorReadsAndShowsTheScaleWithAComma) {
  HeadlessView view;
  SimSerialPort port;
  WriteSettings("[Capt]\r\nScale=0,8\r\n");
  TForm4 form(view, desk_, images_, port, MakeEnv(SettingsPath(), u','));
  form.FormCreate();
  EXPECT_EQ(form.Geometry().scale, 0.8);
  EXPECT_EQ(view.Text(Control::Edit1), u"0,800000");
}

// ---------------------------------------------------------------- destruction

using FormDestroyTest = FormFixture;

TEST_F(FormDestroyTest, ClosesThePortThenSavesWhatTheWindowHoldsNow) {
  CreateAndStart(3);
  view_.SetWindowPos(100, 50);
  view_.SetText(Control::Edit2, u"600");
  form_.Click(Control::SpeedButton9);
  bool savedBeforeClose = true;
  port_.onCall = [&](const std::string& call) {
    if (call == "SetOpen false") savedBeforeClose = std::filesystem::exists(SettingsPath());
  };
  port_.ClearCalls();

  form_.FormDestroy();

  EXPECT_EQ(port_.Calls(), (std::vector<std::string>{"SetOpen false"}));
  EXPECT_FALSE(savedBeforeClose) << "the file was written before the port was closed";
  EXPECT_FALSE(port_.Open());
  IniFile ini(SettingsPath());
  EXPECT_EQ(ini.ReadString("Form", "Left"), "100");
  EXPECT_EQ(ini.ReadString("Form", "Top"), "50");
  EXPECT_EQ(ini.ReadString("COM", "PortIndex"), "0");
  EXPECT_EQ(ini.ReadString("Capt", "Scale"), "1");
  EXPECT_EQ(ini.ReadString("Capt", "captW"), "600");
  EXPECT_EQ(ini.ReadString("Capt", "pickXOff0"), "220");
  EXPECT_TRUE(view_.Boxes().empty());
}

TEST_F(FormDestroyTest, StoppedWindowTouchesNoPortAndSavesRestoredPositionAndNoSelection) {
  form_.FormCreate();  // no ports: nothing selected
  view_.SetWindowPos(30, 40);
  view_.Minimize();
  port_.ClearCalls();

  form_.FormDestroy();

  EXPECT_TRUE(port_.Calls().empty());
  IniFile ini(SettingsPath());
  EXPECT_EQ(ini.ReadString("Form", "Left"), "30");
  EXPECT_EQ(ini.ReadString("Form", "Top"), "40");
  EXPECT_EQ(ini.ReadString("COM", "PortIndex"), "-1");
}

TEST_F(FormDestroyTest, SaveFailureShowsOneErrorBoxAndTheExitGoesOn) {
  const auto path = dir_ / "missing" / "VELDRIX.ini";
  HeadlessView view;
  SimSerialPort port;
  port.SetPorts({3});
  TForm4 form(view, desk_, images_, port, MakeEnv(path, u'.'));
  form.FormCreate();
  form.Click(Control::Button1);
  ASSERT_TRUE(port.Open());

  form.FormDestroy();

  EXPECT_FALSE(port.Open());
  ASSERT_EQ(view.Boxes().size(), 1u);
  EXPECT_EQ(view.Boxes()[0].kind, HeadlessView::BoxKind::Error);
  EXPECT_EQ(view.Boxes()[0].text, path.u16string() + u" に書き込めません.");
}

// ---------------------------------------------------------------- steppers

struct StepCase {
  Control button;
  const char16_t* head;
  const char16_t* target;
  const char16_t* headAfter;
  const char16_t* targetAfter;
  bool entryRuns;
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << "button " << static_cast<int>(c.button) << " head " << Utf8(c.head) << " target " << Utf8(c.target);
}

class StepperTest : public FormFixture, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepperTest, StepsItsTextAndRunsTheEntryOnlyForAChangedHead) {
  const StepCase& c = GetParam();
  form_.FormCreate();
  view_.SetText(Control::Edit5, c.head);
  view_.SetText(Control::Edit11, c.target);
  desk_.ClearLog();

  form_.Click(c.button);

  EXPECT_EQ(view_.Text(Control::Edit5), c.headAfter);
  // Without a monitor the entry looks it up and changes no text.
  EXPECT_EQ(view_.Text(Control::Edit11), c.targetAfter);
  EXPECT_EQ(Ran(desk_, "FindWindowW"), c.entryRuns);
  EXPECT_TRUE(view_.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, StepperTest,
    ::testing::Values(
        StepCase{Control::SpeedButton1, u"R000", u"R015", u"R000", u"R100", false},
        StepCase{Control::SpeedButton3, u"R000", u"R005", u"R000", u"R105", false},
        StepCase{Control::SpeedButton1, u"R000", u"R115", u"R000", u"R115", false},  // end of the window
        StepCase{Control::SpeedButton2, u"R000", u"R100", u"R000", u"R015", false},
        StepCase{Control::SpeedButton4, u"R000", u"R105", u"R000", u"R005", false},
        StepCase{Control::SpeedButton2, u"R000", u"R000", u"R000", u"R000", false},  // refused
        StepCase{Control::SpeedButton5, u"R000", u"R007", u"R100", u"R007", true},
        StepCase{Control::SpeedButton6, u"R000", u"R007", u"R1000", u"R007", true},
        StepCase{Control::SpeedButton7, u"R105", u"R007", u"R005", u"R007", true},
        StepCase{Control::SpeedButton8, u"R1000", u"R007", u"R000", u"R007", true},
        StepCase{Control::SpeedButton8, u"R500", u"R007", u"R500", u"R007", false},  // refused: no entry
        StepCase{Control::SpeedButton7, u"R000", u"R007", u"R000", u"R007", false}));

TEST_F(FormFixture, HeadStepEntersTheNewHeadIntoTheMonitor) {
  AddMonitor();
  form_.FormCreate();
  view_.SetText(Control::Edit11, u"R003");

  form_.Click(Control::SpeedButton5);

  EXPECT_EQ(view_.Text(Control::Edit5), u"R100");
  EXPECT_EQ(view_.Text(Control::Edit11), u"R100");  // the entry copies the head
  EXPECT_TRUE(Ran(desk_, "keybd_event(0x52"));
  EXPECT_TRUE(Ran(desk_, "BitBlt"));
}

// ---------------------------------------------------------------- settings panel

struct ApplyCase {
  char16_t separator;
  Control edit;
  const char16_t* text;
  double scale;           // shtScale afterwards
  std::int32_t captW;     // captW afterwards
  std::int32_t captL;     // captL afterwards
  const char16_t* shown;  // the edit's text afterwards
};

void PrintTo(const ApplyCase& c, std::ostream* os) {
  *os << "edit " << static_cast<int>(c.edit) << " text '" << Utf8(c.text) << "' separator '" << static_cast<char>(c.separator)
      << "'";
}

class GeometryApplyTest : public FormFixture, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(GeometryApplyTest, ReadsTheEditsAndRewritesOnlyTheScale) {
  const ApplyCase& c = GetParam();
  HeadlessView view;
  SimSerialPort port;
  // Start from non-default values, so that a refused text visibly falls back to
  // the field's default and not to its old value.
  WriteSettings("[Capt]\r\ncaptW=500\r\ncaptL=300\r\n");
  TForm4 form(view, desk_, images_, port, MakeEnv(SettingsPath(), c.separator));
  form.FormCreate();
  view.SetText(c.edit, c.text);

  form.Click(Control::SpeedButton9);

  EXPECT_EQ(form.Geometry().scale, c.scale);
  EXPECT_EQ(form.Geometry().captureWidth, c.captureWidth);
  EXPECT_EQ(form.Geometry().captureLeft, c.captureLeft);
  EXPECT_EQ(view.Text(c.edit), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    EditTexts, GeometryApplyTest,
    ::testing::Values(
        ApplyCase{u'.', Control::Edit1, u"1.234567891", 1.234567891, 500, 300, u"1.234568"},
        ApplyCase{u'.', Control::Edit1, u"", 1.0, 500, 300, u"1.000000"},
        ApplyCase{u'.', Control::Edit1, u"1,25", 1.0, 500, 300, u"1.000000"},
        ApplyCase{u'.', Control::Edit1, u" -2.5E-1 ", -0.25, 500, 300, u"-0.250000"},
        ApplyCase{u',', Control::Edit1, u"1,25", 1.25, 500, 300, u"1,250000"},
        ApplyCase{u',', Control::Edit1, u"1.25", 1.0, 500, 300, u"1,000000"},
        ApplyCase{u'.', Control::Edit2, u"abc", 1.0, 475, 300, u"abc"},
        ApplyCase{u'.', Control::Edit2, u"0x1F4", 1.0, 500, 300, u"0x1F4"},
        ApplyCase{u'.', Control::Edit4, u" 310", 1.0, 500, 310, u" 310"},
        ApplyCase{u'.', Control::Edit4, u"310 ", 1.0, 500, 270, u"310 "}));

TEST_F(FormFixture, ApplyReadsEveryEditIntoItsOwnField) {
  form_.FormCreate();
  const std::vector<std::pair<Control, const char16_t*>> edits{
      {Control::Edit1, u"0.5"}, {Control::Edit2, u"1"}, {Control::Edit3, u"2"}, {Control::Edit4, u"3"},
      {Control::Edit8, u"4"},   {Control::Edit9, u"5"}, {Control::Edit10, u"6"}};
  for (const auto& [edit, text] : edits) view_.SetText(edit, text);

  form_.Click(Control::SpeedButton9);

  const CaptureGeometry& g = form_.Geometry();
  EXPECT_EQ(g.scale, 0.5);
  EXPECT_EQ(g.captureWidth, 1);
  EXPECT_EQ(g.captureHeight, 2);
  EXPECT_EQ(g.captureLeft, 3);
  EXPECT_EQ(g.secondSampleX, 4);
  EXPECT_EQ(g.firstSampleX, 5);
  EXPECT_EQ(g.rowOffset, 6);
  EXPECT_EQ(view_.Text(Control::Edit1), u"0.500000");
}

TEST_F(FormFixture, ApplyFallsBackToEachFieldsOwnDefault) {
  form_.FormCreate();
  for (Control edit : {Control::Edit2, Control::Edit3, Control::Edit4, Control::Edit8, Control::Edit9, Control::Edit10})
    view_.SetText(edit, u"?");
  form_.Click(Control::SpeedButton9);
  const CaptureGeometry& g = form_.Geometry();
  EXPECT_EQ(g.captureWidth, 475);
  EXPECT_EQ(g.captureHeight, 1188);
  EXPECT_EQ(g.captureLeft, 270);
  EXPECT_EQ(g.secondSampleX, 220);
  EXPECT_EQ(g.firstSampleX, 454);
  EXPECT_EQ(g.rowOffset, 10);
}

TEST_F(FormFixture, RestoreBringsBackDefaultsAndShowsThem) {
  for (char16_t separator : {u'.', u','}) {
    HeadlessView view;
    SimSerialPort port;
    WriteSettings("[Capt]\r\nScale=2\r\ncaptW=1\r\ncaptH=2\r\ncaptL=3\r\npickXOff=4\r\npickXOff0=5\r\npickYOff=6\r\n");
    TForm4 form(view, desk_, images_, port, MakeEnv(SettingsPath(), separator));
    form.FormCreate();
    ASSERT_EQ(form.Geometry().captureWidth, 1);
    view.SetText(Control::Edit3, u"junk");

    form.Click(Control::SpeedButton10);

    const std::u16string scale = separator == u'.' ? u"1.000000" : u"1,000000";
    EXPECT_EQ(GeometryTexts(view), (Texts{scale, u"475", u"1188", u"270", u"220", u"454", u"10"}));
    const CaptureGeometry g = form.Geometry();
    EXPECT_EQ(g.scale, 1.0);
    EXPECT_EQ(g.captureWidth, 475);
    EXPECT_EQ(g.firstSampleX, 454);
    EXPECT_EQ(g.rowOffset, 10);
  }
}

// ---------------------------------------------------------------- wiring and errors

TEST_F(FormFixture, HiddenButtonAndTimerRunTheSamplingCycle) {
  AddMonitor();
  form_.FormCreate();
  form_.Click(Control::Button4);
  EXPECT_TRUE(Ran(desk_, "BitBlt"));
  const int afterClick = view_.Repaints();
  EXPECT_GT(afterClick, 0);
  desk_.ClearLog();
  Tick();
  EXPECT_TRUE(Ran(desk_, "BitBlt"));
  EXPECT_GT(view_.Repaints(), afterClick);
}

TEST_F(FormFixture, ControlsWithoutAClickHandlerDoNothing) {
  form_.FormCreate();
  desk_.ClearLog();
  port_.ClearCalls();
  for (Control c : {Control::Form4, Control::Edit5, Control::ComboBox1, Control::Image1, Control::GroupBox1})
    form_.Click(c);
  EXPECT_TRUE(desk_.Log().empty());
  EXPECT_TRUE(port_.Calls().empty());
  EXPECT_EQ(view_.Text(Control::Button1), u"START");
}

TEST_F(FormFixture, AnEscapedErrorIsShownAndTheProgramGoesOn) {
  form_.FormCreate();
  form_.HandleEvent([] { throw std::runtime_error("ファイルが見つかりません"); });
  form_.HandleEvent([] { throw std::runtime_error("done."); });
  form_.HandleEvent([] {});
  ASSERT_EQ(view_.Boxes().size(), 2u);
  EXPECT_EQ(view_.Boxes()[0].kind, HeadlessView::BoxKind::Error);
  EXPECT_EQ(view_.Boxes()[0].text, u"ファイルが見つかりません.");
  EXPECT_EQ(view_.Boxes()[1].text, u"done.");

  form_.Click(Control::SpeedButton1);  // still working
  EXPECT_EQ(view_.Text(Control::Edit11), u"R001");
}

TEST(ErrorBoxText, AddsAFullStopOnlyAfterCharactersAboveIt) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases{
      {u"abc", u"abc."}, {u"abc.", u"abc."}, {u"abc-", u"abc-"}, {u"abc/", u"abc/."},
      {u"end!", u"end!"}, {u"x\n", u"x\n"}, {u"", u""},      {u"書き込めません", u"書き込めません."}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ErrorBoxText(in), out) << Utf8(in);
}

TEST(ProgramTitle, IsTheNameBeforeTheFirstFullStopInTitleCase) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases{
      {u"VELDRIX.exe", u"Veldrix"}, {u"veldrix.exe", u"veldrix"}, {u"MY.TOOL.EXE", u"My"},
      {u"ABC", u"Abc"},             {u"ÄÖ×.exe", u"Äö×"},         {u".exe", u""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ProgramTitle(in), out) << Utf8(in);
}

TEST(ErrorMessageOf, DecodesUtf8AndMarksBrokenBytes) {
  EXPECT_EQ(ErrorMessageOf(std::runtime_error("COM3 に書き込めません")), u"COM3 に書き込めません");
  EXPECT_EQ(ErrorMessageOf(std::runtime_error("\xF0\x9F\x98\x80")), u"\U0001F600");
  EXPECT_EQ(ErrorMessageOf(std::runtime_error("a\xFF" "b\xE3\x81")), u"a\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(ErrorMessageOf(std::runtime_error("\xC0\xAF")), u"\uFFFD\uFFFD");  // over-long
}

}  // namespace
}  // namespace veldrix

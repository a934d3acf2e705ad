// Calibration on the simulated desktop: the grid pane painted as monitor-sim
// draws it, found through the screen copy and written into the settings file
// (or, in the main window, shown and taken into use only when the user says
// so); what cannot be found for sure is refused with its own exit code and
// the file left as it was.
#include "app/grid_calibration.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "app/main_window.h"
#include "main_window_fixture.h"
#include "screen/decode.h"
#include "sim/grid_painter.h"
#include "sim/sim_desktop.h"
#include "sim/sim_monitor.h"
#include "sim/temp_folder.h"
#include "text/encoding.h"
#include "text/int_text.h"
#include "text/real_text.h"

namespace veldrix {
namespace {

// Both fixtures draw pane pixel (x, y) at screen pixel (60 + x, 50 + y) and give the monitor a
// pane with that same corner. If the two disagreed, the copied area would not match the pane that
// was painted.
constexpr std::int32_t kPaneLeft = 60, kPaneTop = 50;

// [Capt] stands directly before [Service], with other sections on both sides. The first test cuts
// from one header to the other and compares the rest byte for byte, so a section put between these
// two would drop out of that comparison.
const char kUsersFile[] =
    "; the rig's settings\r\n"
    "[Form]\r\nLeft=12\r\nTop=34\r\n"
    "[COM]\r\nPortIndex=1\r\n"
    "[Capt]\r\nScale=1\r\ncaptW=475\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\npickYOff=10\r\n"
    "[Service]\r\nAutoStart=1\r\nTcpPort=5020\r\n"
    "[Mine]\r\nnote=kept\r\n";

// Indexes count from 0 and are not checked, so they must stay within PaneRows. On({0, 3}) turns on
// the first and fourth rows, and On({}) leaves each row OFF.
PaneRows On(std::initializer_list<int> on) {
  PaneRows rows{};
  for (int i : on) rows[static_cast<std::size_t>(i)] = 1;
  return rows;
}

// A value other than 0 or 1 becomes '-', so a row that was not decoded stands out from one read as
// OFF.
std::string Text(const PaneRows& rows) {
  std::string s;
  for (std::uint8_t b : rows) s += b == 1 ? '1' : b == 0 ? '0' : '-';
  return s;
}

// A monitor whose rows are `pitch` px apart (header as tall), its two sample
// cells moved to the right, shown at `scale`.
GridPaneLayout Moved(double pitch, double scale) {
  GridPaneLayout l;
  l.rowHeight = pitch;
  l.headerHeight = pitch;
  l.scale = scale;
  l.width = 900;
  l.onOffText = {465, 560};
  l.stateCell = {560, 650};
  l.lamp = {760, 850};
  return l;
}

// ShowMonitor paints the pane into painted_ and onto the screen, Run calibrates against that
// screen, and ReadWithFile decodes painted_ with the geometry the file then holds. The members are
// public because the scenes in the refusal test reach them through a Calibration&, which C++ does
// not allow for protected members, even from a derived test.
class Calibration : public ::testing::Test {
 public:
  // The monitor window with its grid pane at (60, 50), painted with `layout` and these rows.
  SimMonitor ShowMonitor(const GridPaneLayout& layout, const PaneRows& on, int selected = -1) {
    // Painting comes first because the pane's rectangle takes its size from the finished image.
    PaintGridPane(painted_, layout, on, selected);
    const ScreenRect pane{kPaneLeft, kPaneTop, kPaneLeft + painted_.Width(), kPaneTop + painted_.Height()};
    monitor_ = AddSimMonitor(desk_, pane);
    // The copy stops at the bottom of the screen, while the pane keeps its full height. On a
    // screen 1000 px high at most 950 pixel rows are copied, and a taller pane hangs off the edge.
    // The width is not clipped, so a layout has to fit to the right of x = 60.
    const std::int32_t rows = std::min(painted_.Height(), desk_.Screen().Height() - kPaneTop);
    for (std::int32_t y = 0; y < rows; ++y) {
      for (std::int32_t x = 0; x < painted_.Width(); ++x) {
        std::uint8_t r, g, b;
        painted_.GetPixel(x, y, r, g, b);
        desk_.Screen().SetPixel(kPaneLeft + x, kPaneTop + y, r, g, b);
      }
    }
    return monitor_;
  }

  AppEnvironment Env() {
    AppEnvironment env;
    env.settingsPath = ini_;
    // The clock stands still and the date is fixed, so a run does not depend on when the test is
    // started.
    env.clock = [] { return std::uint64_t{0}; };
    env.localTime = [] { return LocalTime{2026, 12, 16, 8, 0, 0, 5}; };
    return env;
  }

  // Whether another VELDRIX runs is simply passed in, so no second instance has to be started for
  // that refusal.
  GridCalibration Run(const CommandLine& options = {}, bool otherRuns = false) {
    return RunCalibrate(desk_, images_, Env(), options, otherRuns);
  }

  // What sampling reads from the pane with the geometry the file holds now.
  std::string ReadWithFile() {
    // The file is loaded afresh on each call, so the result reflects what calibration wrote and
    // not what it returned. The pixels come from painted_ and not from the screen, so a window
    // lying over the monitor cannot affect the reading.
    SettingsLoadInput in;
    in.path = ini_;
    const CaptureGeometry g = LoadSettings(in).geometry;
    MemoryImage capture;
    CopyCapture(painted_, g, capture);
    DeviceStateTable table;
    // 2 is neither ON nor OFF. A row that decoding leaves alone keeps it and shows as '-' in the
    // text, where a 0 would pass for a row correctly read as OFF.
    table.curBits.fill(2);
    DecodeAndCompare(capture, g, RowLinePitch(g), table, u"R000");
    return Text(table.curBits);
  }

  TempFolder folder_{"veldrix_calibration_"};
  // Built from folder_, so it must stay declared after it: members are initialized in the order of
  // their declaration.
  const std::filesystem::path ini_ = folder_.Path() / "VELDRIX.ini";
  SimDesktop desk_{1600, 1400};
  MemoryImageFacility images_;
  MemoryImage painted_;
  SimMonitor monitor_;
};

TEST_F(Calibration, FindsTheGridAndWritesOnlyTheCaptureKeys) {
  struct Case {
    const char* name;
    GridPaneLayout layout;
    PaneRows on;
    int selected;
  };
  const Case cases[] = {
      {"the default monitor", GridPaneLayout{}, On({0, 3}), -1},
      {"30 px rows, columns moved", Moved(30, 1.0), On({5}), -1},
      {"28 px rows at 125 %, a selected ON row", Moved(28, 1.25), On({1, 2, 30}), 2},
      {"24 px rows at 150 %", Moved(24, 1.5), On({31}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new desktop drops the previous case's monitor and pixels, and the file is written anew
    // because the previous run changed its [Capt] keys.
    desk_ = SimDesktop{1600, 1400};
    WriteBytes(ini_, kUsersFile);
    ShowMonitor(c.layout, c.on, c.selected);

    const GridCalibration found = Run();
    ASSERT_EQ(found.end, CalibrationEnd::Found) << U16ToUtf8(found.why);
    EXPECT_EQ(ExitCodeOf(found.end), 0);
    EXPECT_NE(found.why.find(u"Written to "), std::u16string::npos) << U16ToUtf8(found.why);
    // The geometry is judged by what it reads, not by its numbers. Any geometry that gives back
    // the painted rows passes, here with columns, pitch and scale that differ from case to case.
    EXPECT_EQ(ReadWithFile(), Text(c.on));

    // Every other line as the user wrote it, the [Capt] keys in their place.
    std::string kept = ReadBytes(ini_);
    const std::size_t capt = kept.find("[Capt]\r\n"), service = kept.find("[Service]");
    ASSERT_NE(capt, std::string::npos);
    ASSERT_NE(service, std::string::npos);
    kept.erase(capt, service - capt);
    const std::string users = kUsersFile;
    EXPECT_EQ(kept, users.substr(0, users.find("[Capt]")) + users.substr(users.find("[Service]")));
  }
}

// No file is written beforehand, so what ReadWithFile loads can come only from this run. The
// missing [Form] shows that the other settings are not filled in along with the capture keys.
TEST_F(Calibration, AFileThatIsNotThereIsMadeWithTheCaptureKeys) {
  ShowMonitor(Moved(30, 1.0), On({7}));
  ASSERT_EQ(Run().end, CalibrationEnd::Found);
  EXPECT_EQ(ReadWithFile(), Text(On({7})));
  EXPECT_EQ(ReadBytes(ini_).find("[Form]"), std::string::npos);
}

TEST_F(Calibration, BringsACoveredMonitorForwardAndFindsTheGrid) {
  ShowMonitor(Moved(30, 1.0), On({0}));
  // The console covers x 300 to 700 and y 300 to 600, inside the pane that begins at (60, 50), so
  // the grid cannot be copied whole until the monitor is in front.
  desk_.AddWindow(0, u"a console", ScreenRect{300, 300, 700, 600});  // in front of the monitor
  const GridCalibration found = Run();
  EXPECT_EQ(found.end, CalibrationEnd::Found) << U16ToUtf8(found.why);
  EXPECT_EQ(desk_.Foreground(), monitor_.monitor);
  EXPECT_EQ(ReadWithFile(), Text(On({0})));
}

TEST_F(Calibration, RefusesWhatItCannotBeSureOfAndLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    CalibrationEnd end;
    const char* says;
    std::function<void(Calibration&)> scene;
    // Left out by the other cases, which then run with no second VELDRIX; the last case sets it to
    // true.
    bool otherVeldrix = false;
  };
  const Case cases[] = {
      {"no monitor", CalibrationEnd::NoMonitor, "No batch monitor", [](Calibration&) {}},
      {"minimized", CalibrationEnd::MonitorNotShown, "minimized",
       [](Calibration& t) { t.desk_.SetMinimized(t.ShowMonitor(GridPaneLayout{}, On({0})).monitor, true); }},
      {"covered, and Windows refuses to bring it forward", CalibrationEnd::PaneCovered, "\"a console\"",
       [](Calibration& t) {
         t.ShowMonitor(GridPaneLayout{}, On({0}));
         t.desk_.AddWindow(0, u"a console", ScreenRect{300, 300, 700, 600});
         t.desk_.SetForegroundAnswer(SimDesktop::ForegroundAnswer::Refuse);
       }},
      {"partly off the screen", CalibrationEnd::PaneOffScreen, "off the screen",
       [](Calibration& t) {
         // The smaller desktop has to be in place before ShowMonitor, which adds the window to the
         // current desk_ and clips its painting to that screen's height.
         t.desk_ = SimDesktop{1600, 1000};
         t.ShowMonitor(GridPaneLayout{}, On({0}));
       }},
      {"the screen cannot be copied", CalibrationEnd::CopyFailed, "could not be copied",
       [](Calibration& t) {
         t.ShowMonitor(GridPaneLayout{}, On({0}));
         t.desk_.FailBitBlts(1);
       }},
      {"every relay OFF", CalibrationEnd::NoRowOn, "",
       [](Calibration& t) { t.ShowMonitor(Moved(30, 1.0), On({})); }},
      {"every relay ON", CalibrationEnd::NoRowOff, "",
       [](Calibration& t) {
         PaneRows all;
         all.fill(1);
         t.ShowMonitor(Moved(30, 1.0), all);
       }},
      {"another VELDRIX runs", CalibrationEnd::VeldrixRunning, "VELDRIX is running",
       [](Calibration& t) { t.ShowMonitor(GridPaneLayout{}, On({0})); }, true},
  };
  // The refusals' exit codes must differ from 0, 1 and 2 and from one another. insert() reports
  // false in .second for a code already in the set, so a second case ending with the same code
  // fails here.
  std::set<int> codes{0, 1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desk_ = SimDesktop{1600, 1400};
    WriteBytes(ini_, kUsersFile);
    c.scene(*this);
    const GridCalibration refused = Run({}, c.otherVeldrix);
    EXPECT_EQ(refused.end, c.end) << U16ToUtf8(refused.why);
    EXPECT_NE(U16ToUtf8(refused.why).find(c.says), std::string::npos) << U16ToUtf8(refused.why);
    EXPECT_FALSE(refused.why.empty());
    EXPECT_TRUE(codes.insert(ExitCodeOf(refused.end)).second) << "exit code " << ExitCodeOf(refused.end);
    EXPECT_EQ(ReadBytes(ini_), kUsersFile);
  }
}

TEST_F(Calibration, AFileThatCannotBeWrittenIsTold) {
  WriteBytes(ini_, kUsersFile);
  ShowMonitor(Moved(30, 1.0), On({3}));
  // Made after the file is written and kept alive through Run, so that the file is already there
  // and is still held when calibration tries to save.
  const UnwritableFile held(ini_);
  if (!held.Unwritable()) GTEST_SKIP() << "this user may write any file";
  const GridCalibration c = Run();
  EXPECT_EQ(c.end, CalibrationEnd::SettingsNotWritten);
  // The number itself is checked, so renumbering the exit codes fails here even if the names stay
  // the same.
  EXPECT_EQ(ExitCodeOf(c.end), 16);
  EXPECT_NE(c.why.find(u"Not written"), std::u16string::npos);
}

TEST_F(Calibration, TellsTheTrafficLogWhatCameOfIt) {
  ShowMonitor(Moved(30, 1.0), On({}));
  CommandLine options;
  options.logFile = (folder_.Path() / "traffic.log").u16string();
  const GridCalibration refused = Run(options);
  const std::string log = ReadBytes(folder_.Path() / "traffic.log");
  // The expected text is built from the reason Run returned, so log and caller must be told the
  // same. It is searched for within the log, which leaves room for whatever else a line carries.
  EXPECT_NE(log.find("calibrate: " + U16ToUtf8(refused.why) + " (exit code " +
                     std::to_string(ExitCodeOf(CalibrationEnd::NoRowOn)) + ")"),
            std::string::npos)
      << log;
}

// The calibration view's buttons, in the main window.
class CalibrationButtons : public MainWindowFixture {
 protected:
  void ShowPane(const GridPaneLayout& layout, const PaneRows& on) {
    // The screen is whitened before the pane is drawn; done afterwards, it would wipe the pane
    // out.
    desk_.FillScreen(ScreenRect{0, 0, 1600, 1400}, 255, 255, 255);
    PaintGridPane(painted_, layout, on);
    const ScreenRect pane{kPaneLeft, kPaneTop, kPaneLeft + painted_.Width(), kPaneTop + painted_.Height()};
    AddSimMonitor(desk_, pane);
    // Unlike Calibration::ShowMonitor, this loop does not clip the height, so the painted pane has
    // to fit below y = 50.
    for (std::int32_t y = 0; y < painted_.Height(); ++y) {
      for (std::int32_t x = 0; x < painted_.Width(); ++x) {
        std::uint8_t r, g, b;
        painted_.GetPixel(x, y, r, g, b);
        desk_.Screen().SetPixel(kPaneLeft + x, kPaneTop + y, r, g, b);
      }
    }
  }
  void OpenView() { Click([&] { window_.ShowCalibration(); }); }
  // Needs a view already shown, since back() on an empty container is undefined. Fetch it again
  // after each event, as the tests do: a reference kept from earlier may no longer be the newest
  // entry.
  const CalibrationView& Shown() const { return view_.calibrations.back(); }
  MemoryImage painted_;
};

TEST_F(CalibrationButtons, ShowsTheRowsFoundAndAppliesThemOnlyWhenAccepted) {
  window_.OnCreate();
  // A copy, not a reference: a reference would change along with the model, and the comparisons
  // below would hold whatever was applied.
  const CaptureGeometry before = window_.Model().geometry;
  ShowPane(Moved(30, 1.0), On({2, 9}));
  OpenView();
  Click([&] { window_.OnFindGrid(); });

  const CalibrationView& found = Shown();
  ASSERT_TRUE(found.found) << U16ToUtf8(found.note);
  EXPECT_NE(found.note.find(u"Found: rows 30 px apart, 2 of 32 ON"), std::u16string::npos) << U16ToUtf8(found.note);
  // The rows it would read, with their states, over what it would capture.
  ASSERT_EQ(found.rows.size(), 32u);
  for (const CalibrationRow& row : found.rows) {
    EXPECT_TRUE(row.sampled) << row.index;
    EXPECT_EQ(row.on, row.index == 2 || row.index == 9) << row.index;
  }
  const MemoryImage& picture = view_.foundPicture;
  std::uint8_t r, g, b;
  picture.GetPixel(found.firstX, found.rows[0].y, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 0, 0})) << "a marker on the first sample point";
  EXPECT_EQ(window_.Model().geometry, before) << "nothing applied yet";

  // A tick meanwhile keeps showing what was found.
  Tick();
  EXPECT_TRUE(Shown().found);

  Click([&] { window_.OnUseFoundGrid(); });
  const CaptureGeometry& used = window_.Model().geometry;
  EXPECT_NE(used, before);
  EXPECT_FALSE(Shown().found);
  EXPECT_EQ(Shown().note, UserText(TextId::CalibrationInUse).In(EnglishTexts()));
  // The panel shows them, as after 更新.
  EXPECT_EQ(view_.geometry.scale, FormatFixed6(used.scale, u'.'));
  EXPECT_EQ(view_.geometry.firstSampleX, IntToText(used.firstSampleX));
  EXPECT_EQ(view_.geometry.rowOffset, IntToText(used.rowOffset));
  MemoryImage capture;
  // The geometry taken into use is tried on the painted pane itself, so rows 2 and 9 must come out
  // ON and the others OFF.
  CopyCapture(painted_, used, capture);
  DeviceStateTable table;
  DecodeAndCompare(capture, used, RowLinePitch(used), table, u"R000");
  EXPECT_EQ(Text(table.curBits), Text(On({2, 9})));
}

TEST_F(CalibrationButtons, ARefusalIsShownInTheViewAndChangesNothing) {
  window_.OnCreate();
  const CaptureGeometry before = window_.Model().geometry;
  ShowPane(Moved(30, 1.0), On({}));
  OpenView();
  Click([&] { window_.OnFindGrid(); });
  EXPECT_FALSE(Shown().found);
  EXPECT_FALSE(Shown().note.empty());
  EXPECT_TRUE(view_.Boxes().empty()) << "told in the view, not in a box";
  // Accepting after a refusal must do nothing, as there is no found grid to apply.
  Click([&] { window_.OnUseFoundGrid(); });
  EXPECT_EQ(window_.Model().geometry, before);
}

TEST_F(CalibrationButtons, ClosedAndOpenedAgainItShowsTheGeometryInForce) {
  window_.OnCreate();
  ShowPane(Moved(30, 1.0), On({4}));
  OpenView();
  Click([&] { window_.OnFindGrid(); });
  ASSERT_TRUE(Shown().found);
  view_.calibrationOpen = false;  // the user closed it
  OpenView();
  EXPECT_FALSE(Shown().found);
  EXPECT_TRUE(Shown().note.empty());
  // Reopening has dropped the grid found earlier, so accepting now leaves the default geometry the
  // window started with.
  Click([&] { window_.OnUseFoundGrid(); });
  EXPECT_EQ(window_.Model().geometry, CaptureGeometry{});
}

}  // namespace
}  // namespace veldrix

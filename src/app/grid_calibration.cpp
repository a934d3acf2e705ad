/*
 * Finds the capture geometry from a copy of the monitor's grid pane and, for `--calibrate`, saves
 * it and logs the outcome. CalibrateFromScreen goes through lookup, cover check, repaint wait,
 * copy and finder in that order, and a step that cannot succeed ends the run with its own
 * CalibrationEnd. RunCalibrate wraps this with the settings file, which is loaded first for the
 * starting geometry and written only when a grid was found. CutCapture stands apart and works on
 * an image already copied.
 */
#include "app/grid_calibration.h"

#include <algorithm>
#include <cstring>

#include "app/main_window.h"
#include "app/service_health.h"
#include "app/startup.h"
#include "app/traffic_log.h"
#include "screen/geometry.h"
#include "screen/monitor_lookup.h"
#include "screen/pane_view.h"
#include "screen/screen_copy.h"
#include "text/encoding.h"
#include "text/int_text.h"
#include "text/real_text.h"

namespace veldrix {

namespace {

// What `--calibrate` adds for its caller and the log (English, as the log is).
constexpr char16_t kWrittenText[] = u" Written to ";
constexpr char16_t kNotWrittenText[] = u" Not written: ";
constexpr char16_t kRunningText[] =
    u"VELDRIX is running: use the calibration view's button there (a double-click on its picture), or end it first.";

// Between two looks at the pane while the monitor repaints after it was brought forward.
constexpr std::uint32_t kRepaintWaitMs = 100;
constexpr int kRepaintWaits = 10;
// How far apart the points looked at over the pane are, at most.
constexpr std::int32_t kLookStep = 16;

CalibrationEnd EndOf(GridRefusal refusal) {
  switch (refusal) {
    case GridRefusal::PaneTooSmall: return CalibrationEnd::PaneTooSmall;
    case GridRefusal::NoPeriod: return CalibrationEnd::NoPeriod;
    case GridRefusal::AmbiguousPeriod: return CalibrationEnd::AmbiguousPeriod;
    case GridRefusal::NoRowOn: return CalibrationEnd::NoRowOn;
    case GridRefusal::NoRowOff: return CalibrationEnd::NoRowOff;
    case GridRefusal::NoStateColumns: return CalibrationEnd::NoStateColumns;
    case GridRefusal::AmbiguousColumns: return CalibrationEnd::AmbiguousColumns;
    case GridRefusal::DoesNotFit:
    case GridRefusal::None: break;
  }
  return CalibrationEnd::DoesNotFit;
}

// Points over the whole pane, at most kLookStep apart, its last row and column among them.
std::vector<std::int32_t> Steps(std::int32_t from, std::int32_t to) {
  std::vector<std::int32_t> at;
  for (std::int32_t v = from; v < to; v += kLookStep) at.push_back(v);
  // Steps(0, 40) gives 0, 16, 32 and then 39; Steps(0, 33) already ends on 32 and gets no extra
  // point. The first test also keeps back() from being called on an empty list.
  if (to - 1 > from && at.back() != to - 1) at.push_back(to - 1);
  return at;
}

// What stands over the pane: Pane when all of it shows, or the first point that does not.
PointSight LookOver(DesktopPlatform& desk, const MonitorLookup& lookup, Hwnd& shown) {
  const ScreenRect& r = lookup.paneRect;
  PaneView view = PaneView::Look(desk, lookup, r, ScreenMemo{});
  PointSight worst = PointSight::Pane;
  for (std::int32_t y : Steps(r.Top, r.Bottom)) {
    for (std::int32_t x : Steps(r.Left, r.Right)) {
      const PointSight sight = view.At(desk, ScreenPoint{x, y}, shown);
      // A covered point ends the search at once, with `shown` left for the caller to name the
      // window. An off-screen point is only remembered, so a covered one found later still wins
      // and the monitor gets its chance to be brought forward.
      if (sight == PointSight::Covered) return sight;
      if (sight == PointSight::OffScreen) worst = sight;
    }
  }
  return worst;
}

void WaitUntilPainted(DesktopPlatform& desk, Hwnd pane) {
  ScreenRect unpainted;
  // Ends as soon as no update is pending, or after ten waits, about one second; the copy is then
  // taken either way.
  for (int i = 0; i < kRepaintWaits && desk.GetUpdateRect(pane, unpainted); ++i) desk.Sleep(kRepaintWaitMs);
}

std::u16string Number(double v) {
  std::u16string text = FormatFixed6(v, u'.');
  while (text.size() > 1 && text.back() == u'0') text.pop_back();
  // "18.500000" becomes "18.5", and "18.000000" becomes "18". The zeros stop at the point, so
  // "100.000000" keeps its own; a text without a point would lose them.
  if (!text.empty() && text.back() == u'.') text.pop_back();
  return text;
}

UserText FoundText(const GridCalibration& c) {
  const CaptureGeometry& g = c.geometry;
  int on = 0;
  for (std::uint8_t b : c.finding.on) on += b;
  return UserText(TextId::CalibrationFound,
                  {Number(c.finding.rowPitch), IntToText(on), Number(g.scale), IntToText(g.captureWidth),
                   IntToText(g.captureHeight), IntToText(g.captureLeft), IntToText(g.firstSampleX),
                   IntToText(g.secondSampleX), IntToText(g.rowOffset)});
}

GridCalibration Ended(CalibrationEnd end, const CaptureGeometry& current, UserText why) {
  GridCalibration c;
  c.end = end;
  c.geometry = current;
  // The English line must be made before `why` is moved into `shown`.
  c.why = why.In(EnglishTexts());
  c.shown = std::move(why);
  return c;
}

}  // namespace

int ExitCodeOf(CalibrationEnd end) {
  if (end == CalibrationEnd::Found) return 0;
  // NoMonitor, at position 1, gives 3 and VeldrixRunning, at 15, gives 17. The code follows the
  // enum's order, so an end inserted in the middle would shift the codes of those after it.
  return 2 + static_cast<int>(end);
}

GridCalibration CalibrateFromScreen(DesktopPlatform& desk, Image24& pane, const CaptureGeometry& current) {
  MonitorLookup lookup = FindGridPane(desk);
  if (lookup.paneWnd == 0) return Ended(CalibrationEnd::NoMonitor, current, UserText(TextId::CalibrationNoMonitor));
  if (!lookup.usable) return Ended(CalibrationEnd::MonitorNotShown, current, UserText(TextId::CalibrationNotShown));

  Hwnd shown = 0;
  PointSight sight = LookOver(desk, lookup, shown);
  if (sight == PointSight::Covered) {
    // As sampling does with a covered corner: the monitor forward, once.
    RaiseMonitor(desk, lookup);
    // Bringing the monitor forward may change what the first lookup found, so the second look and
    // the copy use a fresh one.
    lookup = FindGridPane(desk);
    if (!lookup.usable) return Ended(CalibrationEnd::MonitorNotShown, current, UserText(TextId::CalibrationNotShown));
    sight = LookOver(desk, lookup, shown);
  }
  if (sight == PointSight::Covered) {
    return Ended(CalibrationEnd::PaneCovered, current,
                 UserText(TextId::CalibrationCovered, {WindowNameText(NameWindow(desk, shown))}));
  }
  if (sight == PointSight::OffScreen) {
    return Ended(CalibrationEnd::PaneOffScreen, current, UserText(TextId::CalibrationOffScreen));
  }
  // A pane just uncovered may not have repainted yet, and the finder would then measure stale
  // pixels.
  WaitUntilPainted(desk, lookup.paneWnd);

  const ScreenRect& r = lookup.paneRect;
  const ScreenRect desktop = VirtualScreen(desk);
  if (!CaptureRect(desk, r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top, pane, &desktop)) {
    return Ended(CalibrationEnd::CopyFailed, current, UserText(TextId::CalibrationCopyFailed));
  }
  GridCalibration c;
  c.finding = FindGridGeometry(pane, current);
  c.geometry = c.finding.geometry;
  if (!c.finding.found) {
    c.end = EndOf(c.finding.refusal);
    // The finder's own words, which say what it met, are the log's.
    c.why = Utf8ToU16(c.finding.why);
    c.shown = UserText(TextId::CalibrationRefused, {c.why});
    return c;
  }
  c.end = CalibrationEnd::Found;
  c.shown = FoundText(c);
  c.why = c.shown.In(EnglishTexts());
  return c;
}

GridCalibration RunCalibrate(DesktopPlatform& desk, ImageFacility& images, const AppEnvironment& env,
                             const CommandLine& options, bool otherVeldrixRuns) {
  // Leaves before the settings are loaded and the log is opened, so only the returned result tells
  // of this end.
  if (otherVeldrixRuns) return Ended(CalibrationEnd::VeldrixRunning, CaptureGeometry{}, kRunningText);
  SettingsLoadInput in;
  in.path = env.settingsPath;
  in.decimalSeparator = env.decimalSeparator;
  in.decodeAnsi = env.ansiCodec.decode;
  const SettingsLoadResult loaded = LoadSettings(in);

  std::unique_ptr<Image24> pane = images.CreateImage();
  GridCalibration c = CalibrateFromScreen(desk, *pane, loaded.geometry);
  if (c.Found()) {
    GeometrySaveInput out;
    out.path = env.settingsPath;
    out.geometry = c.geometry;
    out.decimalSeparator = env.decimalSeparator;
    out.writeFile = env.writeFileAtomically;
    try {
      SaveCaptureGeometry(out);
      c.why += kWrittenText + env.settingsPath.u16string() + u".";
    } catch (const SettingsSaveError& e) {
      // The geometry found stays in the result, but Found() is now false and the exit code becomes
      // 16.
      c.end = CalibrationEnd::SettingsNotWritten;
      c.why += kNotWrittenText + e.Message() + u".";
    }
  }
  // Planned after the save, so the logged line carries the final exit code and whether the file
  // was written.
  const StartupPlan plan = PlanStartup(options, loaded, env.settingsPath);
  if (!plan.logFile.empty()) {
    TrafficLog log(plan.logFile, env.localTime, env.clock, env.replaceFile);
    log.Event("calibrate: " + U16ToUtf8(c.why) + " (exit code " + std::to_string(ExitCodeOf(c.end)) + ")");
  }
  return c;
}

void CutCapture(const Image24& pane, const CaptureGeometry& g, Image24& capture) {
  const CaptureRectangle r = CaptureRectOf(g, 0, 0);
  capture.SetWidth(std::max(r.width, 0));
  capture.SetHeight(std::max(r.height, 0));
  // Only the part inside the pane; the rest stays white.
  const std::int32_t left = std::max(r.x, 0);
  // Added in 64 bits so that a large offset plus the width cannot overflow. With r.x = -5, a
  // capture 100 wide and a pane 60 wide, left is 0 and right is 60: 60 pixels land from capture
  // column 5 on.
  const std::int32_t right = std::min<std::int64_t>(std::int64_t{r.x} + capture.Width(), pane.Width());
  const std::int32_t rows = std::min(capture.Height(), pane.Height());
  // Without this, a capture wholly beside the pane would turn a negative width into a huge byte
  // count below.
  if (right <= left) return;
  for (std::int32_t y = 0; y < rows; ++y) {
    std::memcpy(capture.ScanLine(y) + 3 * (left - r.x), pane.ScanLine(y) + 3 * left,
                static_cast<std::size_t>(3 * (right - left)));
  }
}

}  // namespace veldrix

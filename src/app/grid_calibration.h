#pragma once
#include <cstdint>
#include <string>

#include "app/command_line.h"
#include "device/capture_geometry.h"
#include "screen/desktop_platform.h"
#include "screen/grid_finder.h"
#include "screen/image.h"
#include "text/user_text.h"

namespace veldrix {

// A calibration: the capture geometry found in the batch monitor shown now,
// from a copy of its whole grid pane (FindGridGeometry), or why it could not
// be found for sure. `--calibrate` writes what it finds into the settings
// file; the calibration view's button shows it and applies it once the user
// accepts.

// How a calibration ended; each end that is not Found is its own exit code of
// `--calibrate` (ExitCodeOf), and the settings file is left as it was.
enum class CalibrationEnd : std::uint8_t {
  Found,
  NoMonitor,         // no monitor window, or no grid pane in it
  MonitorNotShown,   // the pane is hidden, or its monitor minimized
  PaneOffScreen,     // part of the pane lies on no screen
  PaneCovered,       // another window stays over the pane, even with the monitor brought forward
  CopyFailed,        // the screen could not be copied (a locked workstation, a secure desktop)
  PaneTooSmall,      // the finder's refusals, one each (GridRefusal)
  NoPeriod,
  AmbiguousPeriod,
  NoRowOn,
  NoRowOff,
  NoStateColumns,
  AmbiguousColumns,
  DoesNotFit,
  SettingsNotWritten,  // found, but the settings file could not be written
  VeldrixRunning,      // another VELDRIX runs: it would write its own values back when it ends
};

// 0 for Found; 3 to 17 in the order above (1 is an error at start-up, 2 a
// wrong command line).
int ExitCodeOf(CalibrationEnd end);

struct GridCalibration {
  CalibrationEnd end = CalibrationEnd::NoMonitor;
  bool Found() const { return end == CalibrationEnd::Found; }
  CaptureGeometry geometry;  // the geometry found; otherwise the one it started from
  GridFinding finding;       // what the finder said, when it got a copy of the pane
  std::u16string why;        // one line, also when found: what was found (English: the log, the caller's console)
  UserText shown;            // the same for the calibration view, in the user's language
};

// Finds the grid in the monitor shown now, starting from `current` (what
// already reads is kept): the pane looked up, looked at (a pane that another
// window covers brings the monitor forward once, and is looked at again once
// it has painted), and copied whole from its top-left corner into `pane`.
GridCalibration CalibrateFromScreen(DesktopPlatform& desk, Image24& pane, const CaptureGeometry& current);

// What a sampling cycle would copy with `g` from a screen showing `pane` at
// (0, 0): the capture rectangle, white where it leaves the pane.
void CutCapture(const Image24& pane, const CaptureGeometry& g, Image24& capture);

struct AppEnvironment;

// `--calibrate`: the settings file read (its geometry is where the finder
// starts), the grid found, and the seven [Capt] keys written into the file
// (everything else in it kept as it stands); told in the traffic log when
// one is asked for (--log, LogFile). `otherVeldrixRuns`: nothing is looked
// at or written, since the running VELDRIX writes its own values back when
// it ends. `why` tells what came of it, in one line.
GridCalibration RunCalibrate(DesktopPlatform& desk, ImageFacility& images, const AppEnvironment& env,
                             const CommandLine& options, bool otherVeldrixRuns);


}  // namespace veldrix

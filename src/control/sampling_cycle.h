#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control/action_guards.h"
#include "control/monitor_state.h"
#include "device/state_table.h"
#include "screen/decode.h"
#include "screen/geometry.h"
#include "screen/image.h"
#include "screen/pane_view.h"

namespace veldrix {

class PointReader;

// The error of a screen copy that CreateDCW or BitBlt refused.
extern const char kScreenCopyFailed[];

// What a point read found at a row's two sample points.
enum class PointRead : std::uint8_t { Unread, Off, On };
using PointReads = std::array<PointRead, kDeviceRows>;

struct SampleResult {
  MonitorState state = MonitorState::NotFound;
  bool broughtForward = false;  // the pane's corner was covered: the monitor was brought to the front
  bool pictureChanged = false;  // the picture holds a new capture
  bool decoded = false;         // rows were decoded into the table (`change` tells what changed)
  // `pictureChanged`: what the picture now shows (the capture, and the
  // markers on the rows read); the same digest, the same picture.
  std::uint64_t pictureDigest = 0;
  ChangeDisplay change;         // `changed`: the change display shows this
  std::string error;            // CaptureFailed: why, UTF-8
  RowSights rows = AllRowsSeen();  // what this cycle saw of each row
  int coveredRows = 0;             // rows that another window covered
  int offScreenRows = 0;           // rows that lay off the screen
  WindowName coveredBy;            // the window over the first covered row
};

// One sampling cycle: find the grid pane, bring the monitor to the front when
// the pane's corner is covered, capture the capture rectangle into `picture`,
// decode it into `table` with the sample points marked, and work out the
// change display. Only rows whose two sample points lie on a screen and show
// the grid pane itself, before and after the copy, and have done so for
// kRowSettleMs, are decoded; the others keep their states. Without a usable
// pane, or with the monitor minimized, nothing changes. A capture that fails
// leaves the table and the change display as they were.
SampleResult SampleMonitor(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice,
                           DeviceStateTable& table, Image24& picture, PaneSight& sight);

// A look between two cycles at the pane the last cycle found: rows that do
// not show it now (the monitor hidden or minimized, the pane moved, another
// window over them) count as not seen from now on. A hide and a show between
// two cycles would otherwise go unnoticed, and the next copy might be taken
// before the monitor has repainted. Sends no input, copies nothing, changes
// nothing but `sight`.
void WatchPane(MonitorTools& tools, PaneSight& sight);

// A sampling cycle's screen work, carried from the UI thread to whoever
// copies the screen and back: the lookup, the look at what stands over the
// sample points, the copy, and the look again right after it. The two looks
// stay next to the copy, on the same thread: a monitor hidden, or shown and
// not yet repainted, between them would otherwise pass for the pane's pixels.
// The UI thread decodes what comes back (LandCopy), or drops it when a head
// entry, an inversion, another geometry, a change of the screens or STOP came
// after it was asked for (its `epoch` is no longer the window's).
struct PaneCopy {
  enum class Stage {
    Ordered,        // asked for: nothing looked at yet
    CornerCovered,  // the pane's corner is covered: the UI thread brings the monitor forward, then it goes on
    Done,           // looked at, copied or not (`copied`), looked at again
  };
  std::uint64_t epoch = 0;  // what the UI thread counted when it asked
  // Only a look between two cycles at the pane the last one found
  // (WatchPane): nothing is copied, only what it saw of the rows counts.
  bool watch = false;
  // A watch that also reads the two sample pixels of each row it sees
  // (OrderPoints): `points` tells what it read, at `readAtMs`.
  bool pointRead = false;
  PointReads reads{};
  std::uint64_t readAtMs = 0;
  CaptureGeometry geometry;
  Stage stage = Stage::Ordered;
  // The UI thread's sight when it asked, then as this copy leaves it; and
  // which rows were marked not seen when it asked (marks the UI thread makes
  // meanwhile, the watch's, are added back when it lands).
  PaneSight sight;
  std::array<bool, kDeviceRows> unseenAtOrder{};
  std::array<std::uint64_t, kDeviceRows> unseenAtMsAtOrder{};
  bool marksCleared = false;  // other sample points than the last cycle's: the old marks were cleared

  // What the screen work found.
  MonitorLookup lookup;
  bool broughtForward = false;  // the UI thread brought the monitor forward for it
  bool copied = false;          // `capture` holds the copy, both looks found the pane where it was
  MonitorState state = MonitorState::NotFound;  // not copied: why not
  std::string error;                            // CaptureFailed: why, UTF-8
  std::unique_ptr<Image24> capture;
  std::uint64_t captureDigest = 0;  // ImageDigest of `capture`, taken on the copying thread
  RowSights rows = AllRowsSeen();
  Hwnd coverer = 0;  // the window over the first covered row (named on the UI thread)
  bool covererFound = false;
  std::uint64_t copiedAtMs = 0;  // right before the copy
  std::uint64_t lookedAtMs = 0;  // the look after it

  // Between the stages.
  bool samePane = false;
  CaptureRectangle rect{};
  SamplePoints points{};
  ScreenRect desktop{};
  PaneView before;
};

// A copy for `geometry` from where `sight` stands, as the UI thread asks for it.
PaneCopy OrderCopy(std::uint64_t epoch, const CaptureGeometry& geometry, const PaneSight& sight);
// A watch (WatchPane) from where `sight` stands; it lands as a dropped copy does (DropCopy).
PaneCopy OrderWatch(std::uint64_t epoch, const PaneSight& sight);
// A point read from where `sight` stands: the watch's look, then only the two
// one-pixel columns of the sample points copied, then the look again. A row
// is read only where both looks find it showing the pane, painted, and seen
// by the last cycle and settled (the full cycle's truth); the others are
// Unread. It lands as a watch does, and its reads go to a PointAgreement.
PaneCopy OrderPoints(std::uint64_t epoch, const PaneSight& sight);

// The screen work, on whichever thread copies: from Ordered to Done, or to
// CornerCovered; from CornerCovered (the monitor brought forward meanwhile)
// to Done; a watch's look at once to Done. Sends no input, asks no window for its text (which would send a
// message to its thread), touches nothing but `copy`. An error it meets ends
// the copy as CaptureFailed.
// A point read reads through `reader` when given (the copier keeps it from
// one read to the next), else through one of its own.
void TakeCopy(DesktopPlatform& desk, ImageFacility& images, const std::function<std::uint64_t()>& clock,
              PaneCopy& copy, PointReader* reader = nullptr);

// UI thread: a copy left at CornerCovered, with the monitor brought to the
// front (RaiseMonitor: SetForegroundWindow and a fixed wait), for TakeCopy
// to go on with.
void BringForwardFor(DesktopPlatform& desk, PaneCopy& copy);

// UI thread: a Done copy into `sight`, `picture` and `table`, as SampleMonitor
// describes.
SampleResult LandCopy(MonitorTools& tools, PaneCopy& copy, const std::u16string& headDevice, DeviceStateTable& table,
                      Image24& picture, PaneSight& sight);

// UI thread: a copy that something came after, or a watch: nothing of it is
// read, only what it saw of rows not showing the pane is kept in `sight`.
void DropCopy(const PaneCopy& copy, PaneSight& sight);

}  // namespace veldrix

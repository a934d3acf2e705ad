#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "device/state_table.h"
#include "screen/decode.h"
#include "screen/desktop_platform.h"
#include "screen/geometry.h"
#include "screen/image.h"
#include "screen/monitor_access.h"
#include "screen/row_sight.h"

namespace veldrix {

// The sampling timer as the monitor actions see it: they stop it while they
// drive the monitor and start it again afterwards.
class SamplingTimer {
 public:
  virtual ~SamplingTimer() = default;
  virtual bool IsRunning() const = 0;
  // Starting begins a fresh period.
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// Stops a running timer for the life of the object; starts it again on every
// way out, also when an error passes.
class TimerSuspension {
 public:
  explicit TimerSuspension(SamplingTimer& timer) : timer_(timer), wasRunning_(timer.IsRunning()) {
    if (wasRunning_) timer_.Stop();
  }
  ~TimerSuspension() {
    if (wasRunning_) timer_.Start();
  }
  TimerSuspension(const TimerSuspension&) = delete;
  TimerSuspension& operator=(const TimerSuspension&) = delete;

 private:
  SamplingTimer& timer_;
  bool wasRunning_;
};

// Puts the pointer back where the user had it once an action has moved it,
// on every way out, also when an error passes.
class PointerKeeper {
 public:
  explicit PointerKeeper(DesktopPlatform& desk) : desk_(desk) { desk_.GetCursorPos(saved_); }
  ~PointerKeeper() {
    if (moved_) Restore();
  }
  PointerKeeper(const PointerKeeper&) = delete;
  PointerKeeper& operator=(const PointerKeeper&) = delete;
  void Moved() { moved_ = true; }
  // The move that was announced did not happen (the click was refused).
  void NotMoved() { moved_ = false; }
  void Restore() {
    moved_ = false;
    desk_.SetCursorPos(saved_.x, saved_.y);
  }

 private:
  DesktopPlatform& desk_;
  ScreenPoint saved_;
  bool moved_ = false;
};

// What every monitor action works with.
struct MonitorTools {
  DesktopPlatform& desk;
  ImageFacility& images;
  SamplingTimer& timer;
  std::function<std::uint64_t()> clock;  // milliseconds, monotonic; for how long rows have been in view
  std::uint64_t Now() const { return clock ? clock() : 0; }
};

// What a sampling cycle found.
enum class MonitorState {
  Read,           // the capture was decoded, every row of the device window seen
  Covered,        // some rows could not be seen (another window, off the screen): they kept their states
  Settling,       // some rows came back into view lately and are not read yet: they kept their states
  NotFound,       // no monitor window, or its window chain is not what it should be
  Hidden,         // the grid pane is not visible
  Minimized,      // the monitor window is minimized: there is nothing to copy
  CaptureFailed,  // the capture could not be made (see `error`)
};

// Why a lookup found no pane to work on.
inline MonitorState StateOfUnusable(const MonitorLookup& lookup) {
  return lookup.minimized ? MonitorState::Minimized : lookup.paneWnd == 0 ? MonitorState::NotFound : MonitorState::Hidden;
}

// The error of a screen copy that CreateDCW or BitBlt refused.
extern const char kScreenCopyFailed[];

// The two sample points of a device row on the screen; `sampled` false when
// the geometry puts one of them outside the capture.
struct RowPoints {
  bool sampled = false;
  ScreenPoint first, second;
};
using SamplePoints = std::array<RowPoints, 32>;

// How long a row that was not seen (the pane hidden, minimized, moved or
// reopened, another window over it, off the screen) is not read after it was
// last seen so: until then the copy may still show what was there, since the
// monitor repaints it only when it gets to it (under load, hundreds of ms).
constexpr std::uint64_t kRowSettleMs = 1000;

// What the sampling remembers between its cycles: where the pane and its rows
// were, and when each row was last seen not showing the pane.
struct PaneSight {
  bool watched = false;  // a cycle has found a usable pane: the rest is of the last such cycle
  MonitorLookup lookup;
  SamplePoints points;
  PaneView view;         // its last look, which the watch looks again from
  ScreenMemo screens;    // what the cycles learnt of the screens; forgotten when they change
  RowSights rows = AllRowsSeen();    // what that cycle saw
  std::array<bool, 32> unseen{};     // each row: was it ever seen not showing the pane
  std::array<std::uint64_t, 32> unseenAtMs{};  // and when, last
  void Unseen(std::size_t row, std::uint64_t nowMs) {
    unseen[row] = true;
    unseenAtMs[row] = nowMs;
  }
  // As Unseen, unless it is marked so at a later time already.
  void KeepUnseen(std::size_t row, std::uint64_t atMs) {
    if (!unseen[row] || unseenAtMs[row] < atMs) Unseen(row, atMs);
  }
  // The screens changed (WM_DISPLAYCHANGE): what was learnt of them is
  // void, and the monitor may be drawn anew; the next cycle looks afresh.
  void ScreensChanged(std::uint64_t nowMs) {
    screens.Forget();
    watched = false;
    AllUnseen(nowMs);
  }
  void AllUnseen(std::uint64_t nowMs) {
    for (std::size_t i = 0; i < unseen.size(); ++i) Unseen(i, nowMs);
  }
  // Whether the copy taken at `nowMs` holds what the pane shows at the row
  // (not when it was last not seen after that: then nothing is known).
  bool Settled(std::size_t row, std::uint64_t nowMs) const {
    return !unseen[row] || (unseenAtMs[row] <= nowMs && nowMs - unseenAtMs[row] >= kRowSettleMs);
  }
};

struct SampleResult {
  MonitorState state = MonitorState::NotFound;
  bool broughtForward = false;  // the pane's corner was covered: the monitor was brought to the front
  bool pictureChanged = false;  // the picture holds a new capture
  bool decoded = false;         // rows were decoded into the table (`change` tells what changed)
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

// How far a monitor action got.
enum class ActionEnd {
  Done,         // every click and key went to the monitor
  NoMonitor,    // no usable grid pane (`monitor` says why): nothing sent
  OutsidePane,  // the target's row lies outside the grid pane: nothing sent
  Refused,      // a click or a key could not go to the monitor (`refusal`): nothing sent from there on
};

struct ActionResult {
  ActionEnd end = ActionEnd::NoMonitor;
  MonitorState monitor = MonitorState::NotFound;  // NoMonitor: NotFound, Hidden or Minimized
  InputRefusal refusal;                           // Refused: what was in the way
  Hwnd monitorWnd = 0;                            // the monitor window it found, 0 for none
  bool Done() const { return end == ActionEnd::Done; }
};

// Types `headDevice` into the monitor's head cell (click, Return, the keys,
// Return) and waits for the monitor to show the new device window, with the
// sampling timer suspended. Without a usable pane nothing is sent; when a
// click or a key is refused, nothing more is sent. What the monitor then
// shows is for the caller to look at: the states of the old device window
// say nothing of the new one.
ActionResult EnterHeadDevice(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice);

// Clicks the target device's row of the grid pane and presses Space, with the
// sampling timer suspended.
ActionResult InvertDevice(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice,
                          const std::u16string& targetDevice);

}  // namespace veldrix

#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "device/state_table.h"
#include "screen/desktop_platform.h"
#include "screen/monitor_lookup.h"

namespace veldrix {

// What can be seen of the grid pane: which of its points show the pane itself
// (PaneView), what a sampling cycle could see of each device row (RowSight),
// where the rows' sample points are, and what the sampling remembers of them
// between its cycles (PaneSight).

// Where a point of the grid pane stands on the screen.
enum class PointSight {
  Pane,       // the grid pane itself is shown there
  OffScreen,  // the point lies on no screen
  Covered,    // another window is shown there
};

// What the screens were found to hold, kept until they change (a display
// change, WM_DISPLAYCHANGE, forgets it): asking MonitorFromPoint is a round
// trip to the server under Wine, each time.
struct ScreenMemo {
  bool desktopKnown = false;
  ScreenRect desktop{};   // the rectangle that holds every screen
  ScreenRect area{};      // the area of sample points the rest is about
  Hmonitor whole = 0;     // not 0: all of the area lies on this screen
  std::vector<std::pair<ScreenPoint, bool>> points;  // else: points asked about, on a screen or not
  void Forget() { *this = ScreenMemo{}; }
  // The desktop's rectangle, asked for once.
  const ScreenRect& Desktop(DesktopPlatform& desk);
};

// What the screen shows over the grid pane at one moment: which of its points
// show the pane itself, as WindowFromPoint would tell for each, without
// asking it for each (under Wine every such call is a round trip to the
// server). A point shows the pane when it lies on a screen, inside the pane
// and the client areas of the pane's parent and of the monitor window, and
// inside no visible window stacked over the pane: a top-level window above the
// monitor window, the monitor's first child (above the pane's parent), or a
// child of the pane. Only where such a window's rectangle (or the pane's cut
// edge) is met is WindowFromPoint asked, and it decides. A later look also
// asks it at one point that shows the pane by that rule: when it says
// otherwise (the pane hidden or minimized meanwhile), no point counts as the
// pane's.
class PaneView {
 public:
  // Looks at the window stack right after `lookup` was made. `area`: where the
  // points to be asked about lie; windows that do not meet it are passed over.
  // `screens`: what an earlier look learnt of the screens (Screens()).
  static PaneView Look(DesktopPlatform& desk, const MonitorLookup& lookup, const ScreenRect& area,
                       const ScreenMemo& screens);
  // Looks at it again, a moment later in the same cycle (after a wait, after
  // the copy) or between cycles: the windows over the pane and its rectangle
  // anew, the screens, the client areas and the monitor's own stack as this
  // view found them.
  PaneView LookAgain(DesktopPlatform& desk, const MonitorLookup& lookup) const;
  // The pane's rectangle as this view saw it (it may have moved since the lookup).
  const ScreenRect& PaneRect() const { return pane_; }
  // What p shows; `shown`: the window shown there when it is not the pane (0 for none or unknown).
  PointSight At(DesktopPlatform& desk, ScreenPoint p, Hwnd& shown);
  // Whether WindowFromPoint(p) would give the pane (screens aside).
  bool ShowsPane(DesktopPlatform& desk, ScreenPoint p) const;
  // The probe found the pane where the stack said it would be.
  bool PaneShown() const { return shown_; }
  // What this view (and the looks it came from) learnt of the screens.
  const ScreenMemo& Screens() const { return screens_; }

 private:
  struct Over {
    ScreenRect rect;
    Hwnd wnd;
  };
  void NoteOver(DesktopPlatform& desk, Hwnd wnd, std::vector<Over>& into);
  void LookAbove(DesktopPlatform& desk, const MonitorLookup& lookup);
  void Probe(DesktopPlatform& desk);
  bool Plain(ScreenPoint p) const;
  bool OnScreen(DesktopPlatform& desk, ScreenPoint p);

  Hwnd paneWnd_ = 0;
  ScreenRect area_{};
  ScreenMemo screens_;
  ScreenRect pane_{};
  ScreenRect clip_{};      // the client areas of the pane's parent and of the monitor
  ScreenRect visible_{};   // the pane inside them
  std::vector<Over> own_;   // the monitor's first child, when it meets the area
  std::vector<Over> over_;  // the pane's children and the windows above the monitor
  bool shown_ = true;      // the probe found the pane where it should be
  Hwnd probeShown_ = 0;    // else what it found there
};

// What a sampling cycle could see of one device row of the grid pane.
enum class RowSight : std::uint8_t {
  Seen,       // both sample points showed the grid pane before and after the copy: decoded
  Unsampled,  // the geometry puts a sample point outside the capture: never decoded
  OffScreen,  // a sample point lies on no screen: kept
  Covered,    // another window was shown at a sample point: kept
  Settling,   // seen, but not by the cycle before: it may still show what covered it; kept until the next cycle
};

using RowSights = std::array<RowSight, kDeviceRows>;

// Every row seen: what is assumed before the first cycle.
inline RowSights AllRowsSeen() {
  RowSights rows;
  rows.fill(RowSight::Seen);
  return rows;
}

// The two sample points of a device row on the screen; `sampled` false when
// the geometry puts one of them outside the capture.
struct RowPoints {
  bool sampled = false;
  ScreenPoint first, second;
};
using SamplePoints = std::array<RowPoints, kDeviceRows>;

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
  std::array<bool, kDeviceRows> unseen{};     // each row: was it ever seen not showing the pane
  std::array<std::uint64_t, kDeviceRows> unseenAtMs{};  // and when, last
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

// A row that another window covered or that lay off the screen.
inline bool Unseen(RowSight row) { return row == RowSight::Covered || row == RowSight::OffScreen; }

// Seen for every row whose two points lie in the capture, Unsampled for the others.
RowSights SampledRows(const SamplePoints& points);

// What a view shows at the sample points of the rows still Seen in `rows`: a
// row with a point off the screen or under another window is marked so.
// `coverer` (when 0 so far): the window over the first covered row.
void LookAtRows(DesktopPlatform& desk, PaneView& view, const SamplePoints& points, RowSights& rows, Hwnd& coverer,
                bool& covererFound);

// Rows whose sample points lie where the pane has not painted since it was
// shown or invalidated (its update region): what the screen holds there is
// not the monitor's picture yet (a monitor shown a moment ago, even between
// two looks, shows the window's background until it has repainted). They
// are not read, and count as not seen.
void MarkUnpainted(DesktopPlatform& desk, const MonitorLookup& lookup, const SamplePoints& points, RowSights& rows,
                   PaneSight& sight, std::uint64_t nowMs);
// Only the rows of `rows` still Seen that lie where the pane has not painted
// yet become Settling: a point read skips them this once, since a monitor
// that repaints what changed paints them a moment later.
void MarkUnpainted(DesktopPlatform& desk, const MonitorLookup& lookup, const SamplePoints& points, RowSights& rows);

}  // namespace veldrix

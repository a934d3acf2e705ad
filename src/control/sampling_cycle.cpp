#include "control/sampling_cycle.h"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>

#include "control/point_reader.h"
#include "control/screen_copier.h"
#include "screen/monitor_input.h"
#include "screen/screen_copy.h"

namespace veldrix {

const char kScreenCopyFailed[] = "The screen could not be copied";

namespace {

constexpr int kRows = static_cast<int>(kDeviceRows);

std::int32_t Wrapped(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

SamplePoints SamplePointsOf(const CaptureGeometry& geometry, double rowLinePitch, const CaptureRectangle& rect) {
  SamplePoints points;
  const std::int32_t x1 = FirstSampleColumn(geometry);
  const std::int32_t x2 = SecondSampleColumn(geometry);
  // The same rule as decoding: a row is read only when both points are in the capture.
  const bool columnsInside = x1 >= 0 && x1 < rect.width && x2 >= 0 && x2 < rect.width;
  for (int k = 1; k <= kRows; ++k) {
    RowPoints& row = points[static_cast<std::size_t>(k - 1)];
    const std::int32_t y = RowLine(geometry, rowLinePitch, k);
    row.sampled = columnsInside && y >= 0 && y < rect.height;
    row.first = ScreenPoint{Wrapped(std::int64_t{rect.x} + x1), Wrapped(std::int64_t{rect.y} + y)};
    row.second = ScreenPoint{Wrapped(std::int64_t{rect.x} + x2), Wrapped(std::int64_t{rect.y} + y)};
  }
  return points;
}

// The rectangle that holds every sample point of the sampled rows.
ScreenRect AreaOf(const SamplePoints& points) {
  ScreenRect area{0, 0, 0, 0};
  bool any = false;
  for (const RowPoints& row : points) {
    if (!row.sampled) continue;
    for (ScreenPoint p : {row.first, row.second}) {
      if (!any) area = ScreenRect{p.x, p.y, p.x, p.y};
      any = true;
      area.Left = std::min(area.Left, p.x);
      area.Top = std::min(area.Top, p.y);
      area.Right = std::max(area.Right, p.x + 1);
      area.Bottom = std::max(area.Bottom, p.y + 1);
    }
  }
  return area;
}

bool SamePoints(const SamplePoints& a, const SamplePoints& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].sampled != b[i].sampled || !(a[i].first == b[i].first) || !(a[i].second == b[i].second)) return false;
  }
  return true;
}

ScreenRect WithPoint(ScreenRect area, ScreenPoint p) {
  if (area.Right <= area.Left || area.Bottom <= area.Top) return ScreenRect{p.x, p.y, p.x + 1, p.y + 1};
  return ScreenRect{std::min(area.Left, p.x), std::min(area.Top, p.y), std::max(area.Right, p.x + 1),
                    std::max(area.Bottom, p.y + 1)};
}

// WatchPane, at `nowMs`.
void Watch(DesktopPlatform& desk, std::uint64_t nowMs, PaneSight& sight) {
  if (!sight.watched) return;
  PaneView view = sight.view.LookAgain(desk, sight.lookup);
  // Hidden, minimized, moved or closed: all of it is to be repainted.
  if (!view.PaneShown() || view.PaneRect() != sight.lookup.paneRect) {
    sight.AllUnseen(nowMs);
    return;
  }
  // Rows that the last cycle did not see count as not seen until a cycle
  // sees them (looking at them here would ask WindowFromPoint for each);
  // the others are looked at.
  RowSights rows = sight.rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (Unseen(rows[i])) sight.Unseen(i, nowMs);
    if (rows[i] == RowSight::Settling) rows[i] = RowSight::Seen;
  }
  Hwnd coverer = 0;
  bool found = false;
  LookAtRows(desk, view, sight.points, rows, coverer, found);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (Unseen(rows[i])) sight.Unseen(i, nowMs);
}

// The two pixels at row `y` of the columns just copied (counted from their top).
std::array<std::uint8_t, 6> RowPixels(const PointReader& reader, std::int32_t y) {
  const std::uint8_t* p1 = reader.Pixel(0, y);
  const std::uint8_t* p2 = reader.Pixel(1, y);
  return {p1[0], p1[1], p1[2], p2[0], p2[1], p2[2]};
}

// A point read that asks nothing of the window stack: the two columns are
// copied, and where every row to be read shows the very pixels it showed at
// the last read that looked before and after its copy, that read's states
// stand for now. Nothing changed at the sample points, so nothing that stands
// over them can have changed what they show; where anything differs, the
// read looks (false). A row the last cycle did not see, or that is not
// settled, is not read either way.
bool ReadUnchanged(DesktopPlatform& desk, PointReader& reader, const std::function<std::uint64_t()>& now,
                   PaneCopy& copy) {
  PaneSight& sight = copy.sight;
  const PointReader::Looked& last = reader.looked;
  if (!last.valid || last.epoch != copy.epoch || last.paneWnd != sight.lookup.paneWnd ||
      last.paneRect != sight.lookup.paneRect || !SamePoints(last.points, sight.points)) {
    return false;
  }
  const std::uint64_t readAt = now();
  std::array<bool, kDeviceRows> toRead{};
  bool any = false;
  for (std::size_t i = 0; i < toRead.size(); ++i) {
    toRead[i] = sight.rows[i] == RowSight::Seen && sight.Settled(i, readAt);
    // A row the last read could not read is looked at.
    if (toRead[i] && last.reads[i] == PointRead::Unread) return false;
    any = any || toRead[i];
  }
  if (!any) return false;
  const ScreenRect desktop = sight.screens.Desktop(desk);
  if (!reader.Copy(0, sight.points[0].first.x, last.top, last.bottom, desktop) ||
      !reader.Copy(1, sight.points[0].second.x, last.top, last.bottom, desktop)) {
    reader.looked.valid = false;
    return true;  // nothing read: the next cycle tells why
  }
  for (std::size_t i = 0; i < toRead.size(); ++i) {
    if (toRead[i] && RowPixels(reader, sight.points[i].first.y - last.top) != last.pixels[i]) return false;
  }
  for (std::size_t i = 0; i < toRead.size(); ++i)
    if (toRead[i]) copy.reads[i] = last.reads[i];
  copy.readAtMs = readAt;
  return true;
}

// A point read: the columns alone when they show what they showed
// (ReadUnchanged); else as Watch, then the columns, then the look again.
void ReadPoints(DesktopPlatform& desk, PointReader& reader, const std::function<std::uint64_t()>& now,
                PaneCopy& copy) {
  copy.reads.fill(PointRead::Unread);
  PaneSight& sight = copy.sight;
  if (!sight.watched) return;
  // Screens that changed since the context was made are forgotten by the sight.
  if (!sight.screens.desktopKnown) reader.Forget();
  if (ReadUnchanged(desk, reader, now, copy)) return;
  reader.looked.valid = false;
  const MonitorLookup& lookup = sight.lookup;
  PaneView before = sight.view.LookAgain(desk, lookup);
  if (!before.PaneShown() || before.PaneRect() != lookup.paneRect) {
    sight.AllUnseen(now());
    return;
  }
  // Only rows the last cycle saw are read: looking at the others would ask
  // WindowFromPoint for each, and a cycle tells first whether they settled.
  RowSights rows = sight.rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (Unseen(rows[i])) sight.Unseen(i, now());
    rows[i] = rows[i] == RowSight::Seen ? RowSight::Seen : RowSight::Unsampled;
  }
  Hwnd coverer = 0;
  bool found = false;
  LookAtRows(desk, before, sight.points, rows, coverer, found);
  const std::uint64_t readAt = now();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (Unseen(rows[i])) sight.Unseen(i, readAt);
  MarkUnpainted(desk, lookup, sight.points, rows);

  std::int32_t top = 0, bottom = 0;
  bool any = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != RowSight::Seen) continue;
    const std::int32_t y = sight.points[i].first.y;
    top = any ? std::min(top, y) : y;
    bottom = any ? std::max(bottom, y + 1) : y + 1;
    any = true;
  }
  if (!any) return;
  const RowPoints& anyRow = sight.points[0];
  const ScreenRect desktop = sight.screens.Desktop(desk);
  if (!reader.Copy(0, anyRow.first.x, top, bottom, desktop) || !reader.Copy(1, anyRow.second.x, top, bottom, desktop)) {
    return;  // the next cycle tells why
  }
  PaneView after = before.LookAgain(desk, lookup);
  if (!after.PaneShown() || after.PaneRect() != lookup.paneRect) {
    sight.AllUnseen(now());
    return;
  }
  LookAtRows(desk, after, sight.points, rows, coverer, found);
  MarkUnpainted(desk, lookup, sight.points, rows);
  PointReader::Looked looked;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (Unseen(rows[i])) sight.Unseen(i, now());
    if (rows[i] != RowSight::Seen || !sight.Settled(i, readAt)) continue;
    const std::array<std::uint8_t, 6> pixels = RowPixels(reader, sight.points[i].first.y - top);
    // Blue, green, red in memory order.
    copy.reads[i] = RowIsOn(pixels[2], pixels[1], pixels[0], pixels[5], pixels[4], pixels[3]) ? PointRead::On
                                                                                                : PointRead::Off;
    looked.pixels[i] = pixels;
  }
  copy.readAtMs = readAt;
  looked.valid = true;
  looked.epoch = copy.epoch;
  looked.paneWnd = lookup.paneWnd;
  looked.paneRect = lookup.paneRect;
  looked.points = sight.points;
  looked.top = top;
  looked.bottom = bottom;
  looked.reads = copy.reads;
  reader.looked = looked;
}

void AddMarksSince(const PaneSight& from, const std::array<bool, kDeviceRows>& unseenThen,
                   const std::array<std::uint64_t, kDeviceRows>& unseenAtMsThen, PaneSight& into) {
  for (std::size_t i = 0; i < from.unseen.size(); ++i) {
    if (from.unseen[i] && (!unseenThen[i] || from.unseenAtMs[i] != unseenAtMsThen[i])) {
      into.KeepUnseen(i, from.unseenAtMs[i]);
    }
  }
}

}  // namespace

PaneCopy OrderWatch(std::uint64_t epoch, const PaneSight& sight) {
  PaneCopy watch = OrderCopy(epoch, CaptureGeometry{}, sight);
  watch.watch = true;
  return watch;
}

PaneCopy OrderPoints(std::uint64_t epoch, const PaneSight& sight) {
  PaneCopy points = OrderWatch(epoch, sight);
  points.pointRead = true;
  return points;
}

PaneCopy OrderCopy(std::uint64_t epoch, const CaptureGeometry& geometry, const PaneSight& sight) {
  PaneCopy copy;
  copy.epoch = epoch;
  copy.geometry = geometry;
  copy.sight = sight;
  copy.unseenAtOrder = sight.unseen;
  copy.unseenAtMsAtOrder = sight.unseenAtMs;
  return copy;
}

void TakeCopy(DesktopPlatform& desk, ImageFacility& images, const std::function<std::uint64_t()>& clock,
              PaneCopy& copy, PointReader* reader) {
  if (copy.stage == PaneCopy::Stage::Done) return;
  const auto now = [&clock] { return clock ? clock() : std::uint64_t{0}; };
  if (copy.pointRead) {
    try {
      if (reader) {
        ReadPoints(desk, *reader, now, copy);
      } else {
        PointReader once(desk, images);
        ReadPoints(desk, once, now, copy);
      }
    } catch (const std::exception&) {
      copy.reads.fill(PointRead::Unread);  // no image: nothing read
    }
    copy.stage = PaneCopy::Stage::Done;
    return;
  }
  if (copy.watch) {
    Watch(desk, now(), copy.sight);
    copy.stage = PaneCopy::Stage::Done;
    return;
  }
  PaneSight& sight = copy.sight;
  RowSights& rows = copy.rows;
  const auto done = [&copy](MonitorState state) {
    copy.state = state;
    copy.capture.reset();
    copy.stage = PaneCopy::Stage::Done;
  };
  if (copy.stage == PaneCopy::Stage::Ordered) {
    copy.lookup = FindGridPane(desk);
    if (!copy.lookup.usable) {
      sight.AllUnseen(now());
      done(StateOfUnusable(copy.lookup));
      return;
    }
  }
  const MonitorLookup& lookup = copy.lookup;
  const ScreenPoint corner{lookup.paneRect.Left + 1, lookup.paneRect.Top + 1};
  try {
    if (copy.stage == PaneCopy::Stage::Ordered) {
      // Another monitor window than the last cycle's (it was reopened), or the
      // pane elsewhere: what it shows may not be painted yet.
      copy.samePane = sight.watched && sight.lookup.monitorWnd == lookup.monitorWnd &&
                      sight.lookup.paneWnd == lookup.paneWnd && sight.lookup.paneRect == lookup.paneRect;
      if (sight.watched && !copy.samePane) sight.AllUnseen(now());
      // Released on every path; a failure here skips the decoding.
      copy.capture = images.CreateImage();
      // The pitch of the row lines is fixed for the whole cycle.
      copy.rect = CaptureRectOf(copy.geometry, lookup.paneRect.Left, lookup.paneRect.Top);
      copy.points = SamplePointsOf(copy.geometry, RowLinePitch(copy.geometry), copy.rect);
      // Another geometry samples other points: what was seen at the old ones
      // says nothing of them.
      if (copy.samePane && !SamePoints(sight.points, copy.points)) {
        sight.unseen.fill(false);
        copy.marksCleared = true;
      }

      // Only pixels that the pane showed all through the copy are the monitor's:
      // what stands over each sample point is looked at before and after it.
      // The pane's corner is looked at too (the covered test).
      copy.desktop = sight.screens.Desktop(desk);
      copy.before = PaneView::Look(desk, lookup, WithPoint(AreaOf(copy.points), corner), sight.screens);
      sight.lookup = lookup;
      sight.points = copy.points;
      sight.view = copy.before;
      sight.watched = true;
      rows = SampledRows(copy.points);
      LookAtRows(desk, copy.before, copy.points, rows, copy.coverer, copy.covererFound);
      // The covered test at the pane's corner, as WindowFromPoint answers it:
      // the UI thread brings the monitor forward, then the copy goes on.
      if (!copy.before.ShowsPane(desk, corner)) {
        copy.stage = PaneCopy::Stage::CornerCovered;
        return;
      }
    } else {
      // Brought forward: what was over the rows until now is behind the
      // monitor, and their pixels are only as fresh as the monitor's repaint.
      for (std::size_t i = 0; i < rows.size(); ++i)
        if (Unseen(rows[i])) sight.Unseen(i, now());
      copy.before = copy.before.LookAgain(desk, lookup);
      rows = SampledRows(copy.points);
      copy.coverer = 0;
      copy.covererFound = false;
      LookAtRows(desk, copy.before, copy.points, rows, copy.coverer, copy.covererFound);
    }
    const SamplePoints& points = copy.points;
    const PaneView& before = copy.before;
    copy.copiedAtMs = now();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (Unseen(rows[i])) sight.Unseen(i, copy.copiedAtMs);
    MarkUnpainted(desk, lookup, points, rows, sight, copy.copiedAtMs);
    if (!CaptureRect(desk, copy.rect.x, copy.rect.y, copy.rect.width, copy.rect.height, *copy.capture,
                     &copy.desktop)) {
      copy.error = kScreenCopyFailed;
      sight.AllUnseen(now());
      done(MonitorState::CaptureFailed);
      return;
    }
    PaneView after = before.LookAgain(desk, lookup);
    if (after.PaneRect() != lookup.paneRect || before.PaneRect() != lookup.paneRect) {
      // It moved (or was minimized: that moves it far off): the sample points
      // lay on other rows, or on nothing.
      sight.AllUnseen(now());
      if (desk.IsIconic(lookup.monitorWnd)) {
        done(MonitorState::Minimized);
        return;
      }
      for (RowSight& row : rows)
        if (row == RowSight::Seen) row = RowSight::Settling;
    } else if (!after.PaneShown() || !before.PaneShown()) {
      // Not shown where nothing stands over it: hidden (the copy holds what
      // lay behind it), minimized, or over-stacked in a way not seen.
      if (!desk.IsWindowVisible(lookup.paneWnd) || desk.IsIconic(lookup.monitorWnd)) {
        const MonitorState state = desk.IsIconic(lookup.monitorWnd) ? MonitorState::Minimized : MonitorState::Hidden;
        sight.AllUnseen(now());
        done(state);
        return;
      }
    }
    PaneView& last = sight.view = after;
    LookAtRows(desk, last, points, rows, copy.coverer, copy.covererFound);
    // Shown again and not yet repainted when the copy was taken: the copy may
    // hold the background there, though both looks found the pane shown.
    MarkUnpainted(desk, lookup, points, rows, sight, now());
    sight.screens = last.Screens();
    copy.lookedAtMs = now();
    // Off the UI thread: the picture it makes is told apart from the one shown by it.
    copy.captureDigest = ImageDigest(*copy.capture);
    copy.copied = true;
    copy.stage = PaneCopy::Stage::Done;
  } catch (const std::exception& e) {
    // The image could not be made: the screen was not looked at.
    copy.error = e.what();
    done(MonitorState::CaptureFailed);
  }
}

void BringForwardFor(DesktopPlatform& desk, PaneCopy& copy) {
  if (copy.stage != PaneCopy::Stage::CornerCovered) return;
  RaiseMonitor(desk, copy.lookup);
  copy.broughtForward = true;
}

SampleResult LandCopy(MonitorTools& tools, PaneCopy& copy, const std::u16string& headDevice, DeviceStateTable& table,
                      Image24& picture, PaneSight& sight) {
  SampleResult result;
  result.broughtForward = copy.broughtForward;
  // What the copy saw becomes the sight, with what the UI thread saw
  // meanwhile (the watch's looks) at the same points added: those came after
  // the copy and tell nothing of it, but they tell the next cycle.
  PaneSight taken = std::move(copy.sight);
  const auto settle = [&] {
    if (!copy.marksCleared) AddMarksSince(sight, copy.unseenAtOrder, copy.unseenAtMsAtOrder, taken);
    sight = std::move(taken);
  };
  if (!copy.copied) {
    settle();
    result.state = copy.state;
    result.error = copy.error;
    return result;
  }
  try {
    result.pictureChanged = true;
    picture.Assign(*copy.capture);
  } catch (const std::exception& e) {
    copy.capture.reset();
    settle();
    result.state = MonitorState::CaptureFailed;
    result.error = e.what();
    return result;
  }
  copy.capture.reset();

  RowSights rows = copy.rows;
  const std::uint64_t nowMs = copy.lookedAtMs;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (Unseen(rows[i])) taken.Unseen(i, nowMs);
    // Lately covered, hidden or off the screen: the copy may still show that.
    if (rows[i] == RowSight::Seen && !taken.Settled(i, copy.copiedAtMs)) rows[i] = RowSight::Settling;
    if (rows[i] == RowSight::Covered) ++result.coveredRows;
    if (rows[i] == RowSight::OffScreen) ++result.offScreenRows;
  }
  taken.rows = rows;
  settle();
  result.rows = rows;
  if (copy.covererFound) result.coveredBy = NameWindow(tools.desk, copy.coverer);

  const bool anySettling = std::count(rows.begin(), rows.end(), RowSight::Settling) > 0;
  const bool anySeen = std::count(rows.begin(), rows.end(), RowSight::Seen) > 0;
  result.state = result.coveredRows + result.offScreenRows > 0 ? MonitorState::Covered
                 : anySettling                               ? MonitorState::Settling
                                                             : MonitorState::Read;
  // With no row seen nothing is decoded; a capture that samples no row at all
  // still completes its cycle, as it always has.
  if (anySeen || result.state == MonitorState::Read) {
    result.decoded = true;
    result.change = DecodeAndCompare(picture, copy.geometry, RowLinePitch(copy.geometry), table, headDevice, &rows);
  }
  // The markers go where the sample points are, on the rows decoded.
  std::uint64_t digest = MixDigest(copy.captureDigest, result.decoded ? 1 : 0);
  const double pitch = RowLinePitch(copy.geometry);
  digest = MixDigest(MixDigest(digest, static_cast<std::uint32_t>(FirstSampleColumn(copy.geometry))),
                     static_cast<std::uint32_t>(SecondSampleColumn(copy.geometry)));
  for (int k = 1; k <= kRows; ++k) {
    digest = MixDigest(digest, static_cast<std::uint32_t>(RowLine(copy.geometry, pitch, k)));
    digest = MixDigest(digest, static_cast<std::uint64_t>(rows[static_cast<std::size_t>(k - 1)]));
  }
  result.pictureDigest = digest;
  return result;
}

void DropCopy(const PaneCopy& copy, PaneSight& sight) {
  // Marks at other sample points than the UI thread's say nothing of its rows.
  if (!copy.marksCleared) AddMarksSince(copy.sight, copy.unseenAtOrder, copy.unseenAtMsAtOrder, sight);
}

SampleResult SampleMonitor(MonitorTools& tools, const CaptureGeometry& geometry, const std::u16string& headDevice,
                           DeviceStateTable& table, Image24& picture, PaneSight& sight) {
  PaneCopy copy = OrderCopy(0, geometry, sight);
  TakeCopy(tools.desk, tools.images, tools.clock, copy);
  if (copy.stage == PaneCopy::Stage::CornerCovered) {
    BringForwardFor(tools.desk, copy);
    TakeCopy(tools.desk, tools.images, tools.clock, copy);
  }
  return LandCopy(tools, copy, headDevice, table, picture, sight);
}

bool ImmediateScreenCopier::Begin(PaneCopy copy) {
  if (busy_) return false;
  busy_ = true;
  try {
    TakeCopy(desk_, images_, clock_, copy, &pointReader_);
  } catch (...) {
    busy_ = false;
    throw;
  }
  busy_ = false;
  if (landing_) landing_(copy);
  return true;
}

void WatchPane(MonitorTools& tools, PaneSight& sight) { Watch(tools.desk, tools.Now(), sight); }

}  // namespace veldrix

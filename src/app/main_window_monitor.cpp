// Sampling and the monitor actions: each tick's cycle and the watch between
// them, the head device entry and the inversion for the user and for a
// peer's line, and what they say of the monitor.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "app/main_window.h"
#include "device/device_address.h"
#include "text/encoding.h"
#include "text/int_text.h"

namespace veldrix {

void MainWindow::SampleIfOverdue() {
  // Every action restarts the timer's period: behind a flood of actions it
  // would never tick, so the cycle that is due runs between two of them.
  if (!model_.running || !view_.IsRunning() || !scheduler_.Overdue(Now(), service_.intervalMs)) return;
  OnSample();
}

void MainWindow::OnEnterHead() { ReportUserAction(RunHeadEntry(model_.headDevice)); }

void MainWindow::OnInvert() { ReportUserAction(RunInversion()); }

void MainWindow::OnSample() {
  scheduler_.CycleAt(Now());
  if (copier_.Busy()) {
    // A watch's look ends in a moment, and the copy begins then; a copy
    // under way is this tick's.
    scheduler_.TickWhileBusy();
    return;
  }
  copier_.Begin(OrderCopy(scheduler_.Epoch(), model_.geometry, sight_));
}

void MainWindow::OnCopyLanded(PaneCopy& copy) {
  if (copy.watch) {
    DropCopy(copy, sight_);
    // A point read asked for before an action, a head entry or another
    // geometry reads what is no longer so.
    if (copy.pointRead && scheduler_.Current(copy.epoch) && model_.running) LandPoints(copy);
    // Not once STOP has stopped the timer.
    if (scheduler_.WatchLanded() && view_.IsRunning()) OnSample();
    return;
  }
  if (!scheduler_.Current(copy.epoch)) {
    DropCopy(copy, sight_);
    return;
  }
  if (model_.running) {
    // The monitor reopened shows its own head, not VELDRIX's: its rows would
    // be read, and clicked, as other devices. The head is entered first.
    const MonitorLookup& lookup = copy.lookup;
    if (lookup.usable && !heads_.ShownBy(lookup.monitorWnd)) {
      DropCopy(copy, sight_);
      if (heads_.MayTryAt(Now())) EnterHeadAgain();
      return;  // the entry's own look has read the device window just entered
    }
  }
  if (copy.stage == PaneCopy::Stage::CornerCovered) {
    // Input goes from this thread only; the copy goes on once it is in front.
    BringForwardFor(tools_.desk, copy);
    copier_.Begin(std::move(copy));
    return;
  }
  LandSample(copy);
}

SampleResult MainWindow::LandSample(PaneCopy& copy) {
  // The states the change display compares against: what the log reports as changes.
  const auto before = table_.prevBits;
  const SampleResult result = LandCopy(tools_, copy, heads_.Served(), table_, view_.Picture(), sight_);
  // The sample points point reads look at are this cycle's now.
  pointsEpoch_ = copy.epoch;
  const std::uint64_t seenAtMs = copy.copied ? copy.copiedAtMs : Now();
  if (result.pictureChanged) {
    // A picture the same as the one on the screen is not drawn again: under
    // Wine each drawing is milliseconds of this thread, which a line waits for.
    if (shownPictureDigest_ != result.pictureDigest) {
      shownPictureDigest_ = result.pictureDigest;
      view_.PictureChanged();
    }
  }
  if (result.change.changed) ShowChange(result.change);
  health_.monitor = result.state;
  if (result.broughtForward) health_.broughtForwardAtMs = Now();
  health_.coveredRows = result.coveredRows;
  health_.offScreenRows = result.offScreenRows;
  health_.coveredBy = result.coveredBy;
  if (result.state == MonitorState::Read) health_.lastReadMs = Now();
  scheduler_.CycleAt(Now());
  NoteGaps(result, seenAtMs);
  if (result.decoded) {
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i] == table_.curBits[i]) continue;
      const bool on = table_.curBits[i] != 0;
      // A point read that saw it first, and waits for the next to agree, tells when.
      RelayChanged(i, on, points_.FirstSeen(i, on).value_or(seenAtMs));
    }
    RecordRows(result.rows, seenAtMs);
  }
  LogCover(result);
  if (result.state == MonitorState::CaptureFailed) {
    NoteProblem(result.error);
  } else if (result.pictureChanged) {
    ProblemGone();
  }
  ShowStatus();
  if (view_.CalibrationOpen()) ShowCalibration();
  return result;
}

SampleResult MainWindow::LookNow() {
  // A copy under way on the copier's thread was asked for before this look:
  // it is not read when it lands.
  VoidCopies();
  PaneCopy copy = OrderCopy(scheduler_.Epoch(), model_.geometry, sight_);
  TakeCopy(tools_.desk, tools_.images, tools_.clock, copy);
  if (copy.stage == PaneCopy::Stage::CornerCovered) {
    BringForwardFor(tools_.desk, copy);
    TakeCopy(tools_.desk, tools_.images, tools_.clock, copy);
  }
  if (copy.lookup.usable && !heads_.ShownBy(copy.lookup.monitorWnd)) {
    // Another device window than the head served: nothing of it is read.
    // While the service runs VELDRIX enters the head, and that entry's own
    // look is this one.
    DropCopy(copy, sight_);
    if (model_.running && heads_.MayTryAt(Now())) {
      ActionReport entry = EnterHeadAgain();
      if (entry.look) return *entry.look;
    }
    SampleResult unread;
    unread.state = copy.state;
    return unread;
  }
  return LandSample(copy);
}

RowStates MainWindow::RowsOf(const SampleResult& look) const {
  RowStates rows{};
  if (!look.decoded) return rows;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (look.rows[k] == RowSight::Seen) rows[k] = table_.curBits[k] != 0;
  }
  return rows;
}

bool MainWindow::PointsDue() const {
  if (!model_.running || service_.pointIntervalMs == 0 || pointsEpoch_ != scheduler_.Epoch()) return false;
  // The timer's own jitter must not skip a read: half a period early is due.
  return Now() - lastPointsMs_ + WatchPeriodMs() / 2 >= service_.pointIntervalMs;
}

std::uint32_t MainWindow::WatchPeriodMs() const {
  const std::uint32_t points = service_.pointIntervalMs;
  return points > 0 && points < kWatchMs ? points : kWatchMs;
}

void MainWindow::OnWatch() {
  // Looked at from the copier's side, as the copies are; a copy under way
  // looks at the pane itself. A point read is a watch that also reads the
  // sample points.
  if (sight_.watched && !copier_.Busy()) {
    scheduler_.WatchBegun();
    const bool points = PointsDue();
    if (points) lastPointsMs_ = Now();
    PaneCopy look = points ? OrderPoints(scheduler_.Epoch(), sight_) : OrderWatch(scheduler_.Epoch(), sight_);
    if (!copier_.Begin(std::move(look))) scheduler_.WatchLanded();
  }
  FlushRecord();
  // A sample that grows stale between cycles (they wait behind long
  // actions) is shown as such when it does, not at the next cycle.
  const bool stale = health_.monitor == MonitorState::Read && Now() - health_.lastReadMs > health_.staleAfterMs;
  if (stale != shownStale_) {
    shownStale_ = stale;
    ShowStatus();
  }
}

void MainWindow::LandPoints(const PaneCopy& read) {
  const std::vector<PointChange> changes = points_.Land(read.reads, read.readAtMs, table_);
  for (const PointChange& change : changes) {
    table_.curBits[change.row] = change.on ? 1 : 0;
    // The change display and the cycles compare against what is known now.
    table_.prevBits[change.row] = table_.curBits[change.row];
    RelayChanged(change.row, change.on, change.atMs);
  }
  RowSights rows;
  std::size_t readRows = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] = read.reads[i] == PointRead::Unread ? RowSight::Unsampled : RowSight::Seen;
    if (read.reads[i] != PointRead::Unread) ++readRows;
  }
  RecordRows(rows, read.readAtMs);
  // Every row the last cycle saw was read again: the sample is that fresh.
  const std::size_t seen = static_cast<std::size_t>(std::count(sight_.rows.begin(), sight_.rows.end(), RowSight::Seen));
  if (readRows > 0 && readRows == seen && health_.monitor == MonitorState::Read) health_.lastReadMs = read.readAtMs;
  if (changes.empty()) return;
  const PointChange& last = changes.back();
  ShowChange(ChangeDisplay{true, DeviceAtIndex(heads_.Served(), static_cast<int>(last.row)), last.on ? u"ON" : u"OFF"});
  // The picture shows what changed: its capture is taken now, not at the next tick.
  if (!copier_.Busy()) OnSample();
}

void MainWindow::RelayChanged(std::size_t row, bool on, std::uint64_t atMs) {
  const std::u16string device = DeviceAtIndex(heads_.Served(), static_cast<int>(row));
  const std::uint64_t now = Now();
  if (log_) log_->StateChange(device, on, now > atMs ? now - atMs : 0);
  Recorded(history_.RelayChanged(UtcAt(atMs), device, on));
}

void MainWindow::Recorded(const HistoryEntry& entry) {
  if (record_) record_->Record(entry);
}

void MainWindow::RecordRows(const RowSights& rows, std::uint64_t atMs) {
  if (!record_) return;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != RowSight::Seen) continue;
    record_->Set(UtcAt(atMs), DeviceAtIndex(heads_.Served(), static_cast<int>(i)), table_.curBits[i] != 0);
  }
}

void MainWindow::NoteGaps(const SampleResult& result, std::uint64_t atMs) {
  // Nothing of the rows is read: not there, hidden, minimized, not copied.
  const bool lost = result.state == MonitorState::NotFound || result.state == MonitorState::Hidden ||
                    result.state == MonitorState::Minimized || result.state == MonitorState::CaptureFailed;
  if (lost != monitorLost_) {
    monitorLost_ = lost;
    Recorded(lost ? history_.MonitorLost(UtcAt(atMs)) : history_.MonitorFound(UtcAt(atMs)));
  }
  if (lost) return;
  const bool covered = result.coveredRows + result.offScreenRows > 0;
  if (covered != rowsCovered_) {
    rowsCovered_ = covered;
    Recorded(covered ? history_.RowsCovered(UtcAt(atMs)) : history_.RowsInView(UtcAt(atMs)));
  }
}

void MainWindow::FlushRecord(bool now) {
  if (!record_) return;
  if (now || Now() - lastFlushMs_ >= kRecordFlushMs) {
    record_->Flush(Now());
    lastFlushMs_ = Now();
  }
  const std::u16string problem = Utf8ToU16(record_->Problem());
  if (problem == health_.recordProblem) return;
  health_.recordProblem = problem;
  // Once when it begins and once when it ends, as the traffic log's own.
  Log(problem.empty() ? "record " + U16ToUtf8(record_->Path().u16string()) + " written again"
                      : "record " + U16ToUtf8(record_->Path().u16string()) + ": " + record_->Problem() +
                            "; sampling goes on");
  ShowStatus();
}

void MainWindow::OnDisplayChange() {
  VoidCopies();
  sight_.ScreensChanged(Now());
}

void MainWindow::LogCover(const SampleResult& result) {
  // Once when something comes over the rows (or they leave the screen), and
  // once when they are all in view again; not once a tick.
  std::u16string cover;
  if (result.state == MonitorState::Covered) {
    // Which window, not how many rows it covers: a window dragged over the
    // pane would log a line every tick.
    if (result.coveredRows > 0) cover = u"rows covered by " + WindowNameText(result.coveredBy);
    if (result.offScreenRows > 0) {
      cover += (cover.empty() ? u"" : u", ") + IntToText(result.offScreenRows) + u" rows off the screen";
    }
  } else if (result.state != MonitorState::Read) {
    return;  // hidden, gone, repainting: what was said last still stands
  }
  if (cover == loggedCover_) return;
  Log(cover.empty() ? std::string("monitor: all rows in view again") : "monitor: " + U16ToUtf8(cover));
  loggedCover_ = cover;
}

void MainWindow::ShowCalibration() {
  if (ShowFoundGrid()) return;
  const Image24& picture = view_.Picture();
  CalibrationView shown =
      DescribeCalibration(model_.geometry, table_, heads_.Served(), picture.Width(), picture.Height(), sight_.rows);
  view_.ShowCalibration(InUserTexts(std::move(shown)));
}

CalibrationView MainWindow::InUserTexts(CalibrationView shown) const {
  shown.note = calibrationNote_.In(Texts());
  shown.findCaption = UserText(TextId::CalibrationFindGrid).In(Texts());
  shown.useCaption = UserText(TextId::CalibrationUseFound).In(Texts());
  return shown;
}

void MainWindow::OnStepTarget(int step) {
  if (auto target = StepTarget(model_.headDevice, model_.targetDevice, step)) SetTargetDevice(*target);
}

void MainWindow::OnStepHead(int step) {
  if (auto head = StepHead(model_.headDevice, step)) {
    SetHeadDevice(*head);
    ReportUserAction(RunHeadEntry(*head));
  }
}

namespace {

// A text from a peer or the box, as the log and the status bar quote it:
// printable ASCII only, and short.
std::string Quoted(const std::u16string& text) {
  constexpr std::size_t kShown = 24;
  std::string quoted = "\"";
  for (char16_t c : text.substr(0, kShown)) quoted.push_back(c >= u' ' && c < 0x7F ? static_cast<char>(c) : '?');
  if (text.size() > kShown) quoted += "...";
  return quoted + "\"";
}

TextId FaultText(DeviceTextFault fault) {
  switch (fault) {
    case DeviceTextFault::None:
    case DeviceTextFault::Empty: break;
    case DeviceTextFault::NoLetter: return TextId::DeviceNoLetter;
    case DeviceTextFault::NotDecimal: return TextId::DeviceNotDecimal;
    case DeviceTextFault::NotCanonical: return TextId::DeviceNotCanonical;
    case DeviceTextFault::BitOutOfRange: return TextId::DeviceBitOutOfRange;
    case DeviceTextFault::TooLarge: return TextId::DeviceTooLarge;
  }
  return TextId::DeviceEmpty;
}

UserText NotADevice(const std::u16string& text, DeviceTextFault fault) {
  const std::string quoted = Quoted(text);
  return UserText(TextId::NotADevice, {UserText::FromUtf8(quoted.substr(1, quoted.size() - 2)), FaultText(fault)});
}

}  // namespace

bool MainWindow::EnterHeadDevice(const std::u16string& device) {
  // Nothing is typed for a text the monitor would not show back the same.
  const DeviceTextFault fault = CheckDeviceText(device);
  if (fault != DeviceTextFault::None) {
    NoteProblem(UserText(TextId::HeadNotEntered, {NotADevice(device, fault)}));
    return false;
  }
  SetHeadDevice(device);
  return RunForLine([&] { return RunHeadEntry(device); });
}

bool MainWindow::InvertDevice(const std::u16string& device) {
  const DeviceTextFault fault = CheckDeviceText(device);
  if (fault != DeviceTextFault::None) {
    NoteProblem(UserText(TextId::InversionNotSent, {NotADevice(device, fault)}));
    return false;
  }
  // The look, the inversion and the looks that confirm it run as one action, the timer off.
  TimerSuspension suspended(view_);
  SetTargetDevice(device);
  // Kept: the letters are not compared; the number picks the row.
  const std::int32_t index = IndexOfDevice(heads_.Served(), device);
  if (index < 0 || index >= static_cast<std::int32_t>(kDeviceRows)) {
    NoteProblem(UserText(TextId::NotAmongDevices, {device, heads_.Served()}));
    return false;
  }
  const RowStates rows = LookAtRows(1u << index);
  const std::optional<bool> shown = rows[static_cast<std::size_t>(index)];
  return shown && InvertRow(index, *shown).has_value();
}

RowStates MainWindow::LookAtRows(std::uint32_t needed) {
  // A write's looks run as its inversions do, the timer off.
  TimerSuspension suspended(view_);
  for (std::uint32_t looks = 0;; ++looks) {
    const SampleResult look = LookNow();
    const RowStates rows = RowsOf(look);
    std::size_t missing = rows.size();
    for (std::size_t k = 0; k < rows.size() && missing == rows.size(); ++k)
      if ((needed >> k & 1u) != 0 && !rows[k]) missing = k;
    if (missing == rows.size()) return rows;
    // Only a monitor that is repainting is worth waiting for; hidden,
    // covered or gone it stays so longer than a write may wait.
    const bool repainting = look.state == MonitorState::Settling;
    if (!repainting || looks >= kConfirmMs / kLookAgainMs) {
      NoteProblem(UserText(TextId::RowCannotBeRead, {DeviceAtIndex(heads_.Served(), static_cast<int>(missing)),
                                                     MonitorStatus(health_, Now())}));
      return rows;
    }
    tools_.desk.Sleep(kLookAgainMs);
  }
}

std::optional<RowStates> MainWindow::InvertRow(int index, bool shown) {
  TimerSuspension suspended(view_);
  const std::u16string device = DeviceAtIndex(heads_.Served(), index);
  SetTargetDevice(device);
  if (!RunForLine([this] { return RunInversion(); })) return std::nullopt;
  // Done means the monitor got the click and the key, not that it acted on
  // them: it may have been busy, or the row may not be its to change.
  for (std::uint32_t looks = 0;; ++looks) {
    const RowStates rows = RowsOf(LookNow());
    const std::optional<bool> now = rows[static_cast<std::size_t>(index)];
    if (now && *now != shown) return rows;
    if (looks >= kConfirmMs / kLookAgainMs) {
      const std::u16string seconds = IntToText(kConfirmMs / 1000);
      NoteProblem(now ? UserText(TextId::DidNotFollowShown, {device, shown ? u"ON" : u"OFF", seconds})
                      : UserText(TextId::DidNotFollowUnread, {device, seconds}));
      return std::nullopt;
    }
    tools_.desk.Sleep(kLookAgainMs);
  }
}

bool MainWindow::HeadIsShown() {
  if (!heads_.Waiting().empty()) return false;
  const MonitorLookup lookup = FindGridPane(tools_.desk);
  return lookup.usable && heads_.Settled(lookup.monitorWnd);
}

bool MainWindow::RunForLine(const std::function<ActionReport()>& action) {
  ActionReport report;
  try {
    report = action();
  } catch (const std::exception& e) {
    report.done = false;
    report.error = UserText::FromUtf8(e.what());
  }
  // Told in the status bar and the log only: a box would hold up the lines
  // behind it until someone closes it, and nobody may be there.
  if (!report.error.Empty()) {
    NoteProblem(report.error);
    return false;
  }
  return report.done;
}

MainWindow::ActionReport MainWindow::EnterHeadAgain() {
  Log(!heads_.Waiting().empty() ? "the monitor did not take the head device: entering it again"
      : !heads_.EverEntered()     ? "monitor found: entering the head device"
                                  : "monitor window opened anew: entering the head device again");
  const std::u16string head = heads_.ToEnterAgain();
  ActionReport entry = RunHeadEntry(head, HeadEntryBy::Veldrix);
  // Refused or gone meanwhile: tried again in a while (its refusal is
  // logged again only when it changes).
  if (!entry.done) heads_.TryAgainAfter(Now());
  if (!entry.error.Empty()) NoteProblem(entry.error);
  ShowStatus();
  return entry;
}

MainWindow::ActionReport MainWindow::RunHeadEntry(const std::u16string& head, HeadEntryBy by) {
  ActionReport report;
  const DeviceTextFault fault = CheckDeviceText(head);
  if (fault != DeviceTextFault::None) {
    report.error = UserText(TextId::HeadNotEntered, {NotADevice(head, fault)});
    return report;
  }
  // Around the look too: the entry and its look run as one, the timer off.
  TimerSuspension suspended(view_);
  VoidCopies();
  const ActionResult result = veldrix::EnterHeadDevice(tools_, model_.geometry, head);
  NoteAction(by == HeadEntryBy::Veldrix ? kHeadEntryAgain : "head entry", result, report, by == HeadEntryBy::Veldrix);
  if (!result.Done()) {
    // The monitor did not take the head (it was hidden, or the input was
    // refused): it may show the device window before or a head cell half
    // typed. Its rows are not read, nor clicked, until the head has been
    // entered, which is tried again as soon as the monitor can take it;
    // until then the last states read stay with the head served, and STAT
    // says PENDING, never a table of OFFs.
    if (heads_.NotTaken(head, by == HeadEntryBy::Veldrix)) {
      health_.headToEnter = heads_.Waiting();
      // Hidden, minimized or gone it says so; refused, nothing is read yet.
      if (result.end == ActionEnd::NoMonitor) {
        health_.monitor = result.monitor;
      } else {
        health_.monitor.reset();
      }
      ShowStatus();
    }
    return report;
  }
  // The old device window's states say nothing of the new one; the same head
  // entered into a monitor opened anew keeps them until its look reads them.
  if (heads_.Entered(head, result.monitorWnd)) table_.Clear();
  // The rows now in view are the head's: a gap in what was seen of the ones before.
  Recorded(history_.HeadEntered(UtcAt(Now()), head));
  health_.headToEnter.clear();
  if (model_.headDevice != head) SetHeadDevice(head);
  SetTargetDevice(head);
  ShowChange(ChangeDisplay{});
  health_.monitor.reset();
  // The entry's preview is a look like a cycle's, decoded: READ right after
  // it gives what the monitor shows. A look that fails is told as a cycle's
  // is (health CAPTURE), and the entry is done all the same.
  report.look = LookNow();
  ShowStatus();
  return report;
}

MainWindow::ActionReport MainWindow::RunInversion() {
  // Around the look at the monitor too: the action runs as one, the timer off.
  TimerSuspension suspended(view_);
  VoidCopies();
  scheduler_.ActionRan();
  if (model_.running) {
    // A monitor reopened since the head was entered shows another device
    // window: the row clicked would be another device's.
    const MonitorLookup lookup = FindGridPane(tools_.desk);
    if (lookup.usable && !heads_.ShownBy(lookup.monitorWnd)) {
      Log("the monitor does not show the head device: entering it before the inversion");
      // A head entry makes the head the target too: this inversion's target is kept.
      const std::u16string target = model_.targetDevice;
      ActionReport entry = EnterHeadAgain();
      SetTargetDevice(target);
      if (!entry.done || !entry.error.Empty()) {
        entry.done = false;
        return entry;
      }
    }
  }
  const ActionResult result = veldrix::InvertDevice(tools_, model_.geometry, heads_.Served(), model_.targetDevice);
  ActionReport report;
  NoteAction("inversion", result, report);
  return report;
}

void MainWindow::NoteAction(const std::string& name, const ActionResult& result, ActionReport& report,
                            bool veldrixOwn) {
  report.done = result.Done();
  switch (result.end) {
    case ActionEnd::Done:
      if (!health_.inputRefused.Empty()) {
        health_.inputRefused = UserText();
        ShowStatus();
      }
      return;
    case ActionEnd::NoMonitor:
      Log(name + " not sent: the monitor is " +
          (result.monitor == MonitorState::Hidden      ? "hidden"
           : result.monitor == MonitorState::Minimized ? "minimized"
                                                       : "not found"));
      return;
    case ActionEnd::OutsidePane:
      Log(name + " not sent: the target's row lies outside the grid pane");
      return;
    case ActionEnd::Refused:
      report.refusal = RefusalOf(result.refusal);
      // Every action the user or a peer asked for is logged; VELDRIX's own
      // tries again every few seconds, only when the refusal is news.
      if (!veldrixOwn || heads_.RefusalIsNews(report.refusal.In(EnglishTexts()))) {
        Log("input refused (" + name + "): " + report.refusal.Utf8In(EnglishTexts()));
      }
      health_.inputRefused = report.refusal;
      ShowStatus();
      return;
  }
}

}  // namespace veldrix

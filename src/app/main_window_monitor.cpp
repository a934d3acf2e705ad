// Sampling and the monitor actions: each tick's cycle and the watch between
// them, the head device entry and the inversion for the user and for a
// peer's line, and what they say of the monitor.
#include <algorithm>
#include <exception>
#include <string>

#include "app/main_window.h"
#include "device/device_address.h"
#include "text/encoding.h"
#include "text/int_text.h"

namespace veldrix {

void MainWindow::SampleIfOverdue() {
  // Every action restarts the timer's period: behind a flood of actions it
  // would never tick, so the cycle that is due runs between two of them.
  if (!actionSinceCycle_ || !model_.running || !view_.IsRunning()) return;
  if (Now() - lastCycleMs_ < service_.intervalMs) return;
  OnSample();
}

void MainWindow::OnEnterHead() { ReportUserAction(RunHeadEntry()); }

void MainWindow::OnInvert() { ReportUserAction(RunInversion()); }

void MainWindow::OnSample() {
  lastCycleMs_ = Now();
  actionSinceCycle_ = false;
  if (copier_.Busy()) {
    // A watch's look ends in a moment, and the copy begins then; a copy
    // under way is this tick's.
    if (watching_) sampleDue_ = true;
    return;
  }
  copier_.Begin(OrderCopy(copyEpoch_, model_.geometry, sight_));
}

void MainWindow::OnCopyLanded(PaneCopy& copy) {
  if (copy.watch) {
    watching_ = false;
    DropCopy(copy, sight_);
    // Not once STOP has stopped the timer.
    if (sampleDue_ && view_.IsRunning()) OnSample();
    sampleDue_ = false;
    return;
  }
  if (copy.epoch != copyEpoch_) {
    DropCopy(copy, sight_);
    return;
  }
  if (model_.running) {
    // The monitor reopened shows its own head, not VELDRIX's: its rows would
    // be read, and clicked, as other devices. The head is entered first.
    const MonitorLookup& lookup = copy.lookup;
    if (lookup.usable && !MonitorIsEntered(lookup.monitorWnd)) {
      DropCopy(copy, sight_);
      if (Now() < headRetryAtMs_) return;
      Log(!health_.headToEnter.empty() ? "the monitor did not take the head device: entering it again"
          : headEnteredInto_ == 0      ? "monitor found: entering the head device"
                                       : "monitor window opened anew: entering the head device again");
      const ActionReport entry = RunHeadEntry(kHeadEntryAgain);
      // Refused or gone meanwhile: tried again in a while (its refusal is
      // logged again only when it changes).
      if (!entry.done) headRetryAtMs_ = Now() + kRetryMs;
      if (!entry.error.empty()) NoteProblem(entry.error);
      ShowStatus();
      return;  // the next cycle reads the device window just entered
    }
  }
  if (copy.stage == PaneCopy::Stage::CornerCovered) {
    // Input goes from this thread only; the copy goes on once it is in front.
    BringForwardFor(tools_.desk, copy);
    copier_.Begin(std::move(copy));
    return;
  }
  // The states the change display compares against: what the log reports as changes.
  const auto before = table_.prevBits;
  const SampleResult result = LandCopy(tools_, copy, model_.headDevice, table_, view_.Picture(), sight_);
  if (result.pictureChanged) view_.PictureChanged();
  if (result.change.changed) ShowChange(result.change);
  health_.monitor = result.state;
  if (result.broughtForward) health_.broughtForwardAtMs = Now();
  health_.coveredRows = result.coveredRows;
  health_.offScreenRows = result.offScreenRows;
  health_.coveredBy = result.coveredBy;
  if (result.state == MonitorState::Read) health_.lastReadMs = Now();
  if (result.decoded && log_) {
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i] != table_.curBits[i]) {
        log_->StateChange(DeviceAtIndex(model_.headDevice, static_cast<int>(i)), table_.curBits[i] != 0);
      }
    }
  }
  LogCover(result);
  if (result.state == MonitorState::CaptureFailed) {
    NoteProblem(result.error);
  } else if (result.pictureChanged) {
    ProblemGone();
  }
  ShowStatus();
  if (view_.CalibrationOpen()) ShowCalibration();
}

void MainWindow::OnWatch() {
  // Looked at from the copier's side, as the copies are; a copy under way
  // looks at the pane itself.
  if (sight_.watched && !copier_.Busy()) {
    watching_ = true;
    if (!copier_.Begin(OrderWatch(copyEpoch_, sight_))) watching_ = false;
  }
  // A sample that grows stale between cycles (they wait behind long
  // actions) is shown as such when it does, not at the next cycle.
  const bool stale = health_.monitor == MonitorState::Read && Now() - health_.lastReadMs > health_.staleAfterMs;
  if (stale != shownStale_) {
    shownStale_ = stale;
    ShowStatus();
  }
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
  const Image24& picture = view_.Picture();
  view_.ShowCalibration(DescribeCalibration(model_.geometry, table_, model_.headDevice, picture.Width(),
                                            picture.Height(), sight_.rows));
}

void MainWindow::OnStepTarget(int step) {
  if (auto target = StepTarget(model_.headDevice, model_.targetDevice, step)) SetTargetDevice(*target);
}

void MainWindow::OnStepHead(int step) {
  if (auto head = StepHead(model_.headDevice, step)) {
    SetHeadDevice(*head);
    ReportUserAction(RunHeadEntry());
  }
}

bool MainWindow::EnterHeadDevice(const std::u16string& device) {
  SetHeadDevice(device);
  return RunForLine([this] { return RunHeadEntry(); });
}

bool MainWindow::InvertDevice(const std::u16string& device) {
  SetTargetDevice(device);
  return RunForLine([this] { return RunInversion(); });
}

bool MainWindow::RunForLine(const std::function<ActionReport()>& action) {
  ActionReport report;
  try {
    report = action();
  } catch (const std::exception& e) {
    report.done = false;
    report.error = e.what();
  }
  // Told in the status bar and the log only: a box would hold up the lines
  // behind it until someone closes it, and nobody may be there.
  if (!report.error.empty()) {
    NoteProblem(report.error);
    return false;
  }
  return report.done;
}

MainWindow::ActionReport MainWindow::RunHeadEntry(const std::string& name) {
  VoidCopies();
  const HeadEntryResult result =
      veldrix::EnterHeadDevice(tools_, model_.geometry, model_.headDevice, table_, view_.Picture());
  ActionReport report;
  NoteAction(name, result, report);
  if (!result.Done() && (model_.headDevice != enteredHead_ || !health_.headToEnter.empty())) {
    // The monitor did not take the new head (it was hidden, or the input was
    // refused): it still shows the device window of the head before. Its rows
    // are not read under the new head, nor clicked for it, until the head has
    // been entered, which is tried again as soon as the monitor can take it.
    // So too when the head goes back to the one the monitor took last while
    // another waited: what that entry left on the monitor is not known.
    headEnteredInto_ = 0;
    headRetryAtMs_ = 0;
    health_.headToEnter = model_.headDevice;
    table_.Clear();
    ShowChange(ChangeDisplay{});
    // Hidden, minimized or gone it says so; refused, nothing is read yet.
    if (result.end == ActionEnd::NoMonitor) {
      health_.monitor = result.monitor;
    } else {
      health_.monitor.reset();
    }
    ShowStatus();
  }
  if (result.Done()) {
    enteredHead_ = model_.headDevice;
    health_.headToEnter.clear();
    // Its preview is as fresh as a cycle, and the table is cleared: a cycle
    // between two head entries would only be thrown away by the next.
    lastCycleMs_ = Now();
    actionSinceCycle_ = false;
    headEnteredInto_ = result.monitorWnd;
    SetTargetDevice(model_.headDevice);
    ShowChange(ChangeDisplay{});
    // The READ words were cleared: they are live again after the next cycle.
    health_.monitor.reset();
    ShowStatus();
  }
  if (result.pictureChanged) view_.PictureChanged();
  report.error = result.error;
  return report;
}

MainWindow::ActionReport MainWindow::RunInversion() {
  // Around the look at the monitor too: the action runs as one, the timer off.
  TimerSuspension suspended(view_);
  VoidCopies();
  actionSinceCycle_ = true;
  if (model_.running) {
    // A monitor reopened since the head was entered shows another device
    // window: the row clicked would be another device's.
    const MonitorLookup lookup = FindGridPane(tools_.desk);
    if (lookup.usable && !MonitorIsEntered(lookup.monitorWnd)) {
      Log("the monitor does not show the head device: entering it before the inversion");
      // A head entry makes the head the target too: this inversion's target is kept.
      const std::u16string target = model_.targetDevice;
      ActionReport entry = RunHeadEntry(kHeadEntryAgain);
      SetTargetDevice(target);
      if (!entry.done || !entry.error.empty()) {
        entry.done = false;
        return entry;
      }
    }
  }
  const ActionResult result = veldrix::InvertDevice(tools_, model_.geometry, model_.headDevice, model_.targetDevice);
  ActionReport report;
  NoteAction("inversion", result, report);
  return report;
}

void MainWindow::NoteAction(const std::string& name, const ActionResult& result, ActionReport& report) {
  report.done = result.Done();
  switch (result.end) {
    case ActionEnd::Done:
      if (!health_.inputRefused.empty()) {
        health_.inputRefused.clear();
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
      report.refusal = RefusalText(result.refusal);
      // Every action the user or a peer asked for is logged; VELDRIX's own
      // tries again every few seconds, only when the refusal is news.
      if (name != kHeadEntryAgain || report.refusal != loggedReentryRefusal_) {
        Log("input refused (" + name + "): " + U16ToUtf8(report.refusal));
      }
      if (name == kHeadEntryAgain) loggedReentryRefusal_ = report.refusal;
      health_.inputRefused = report.refusal;
      ShowStatus();
      return;
  }
}

}  // namespace veldrix

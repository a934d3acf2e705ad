#include "app/main_window.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/error_text.h"
#include "device/device_address.h"
#include "serial/port_list.h"
#include "settings/settings.h"
#include "text/encoding.h"
#include "text/int_text.h"
#include "text/real_text.h"

namespace veldrix {

namespace {

// The port list offers the ports that can be opened at start-up.
constexpr std::uint16_t kLastListedPort = 32;
// The "Select Port" dialog offers more.
constexpr std::uint16_t kLastSelectablePort = 50;

std::function<std::uint64_t()> ClockOf(const AppEnvironment& env) {
  if (env.clock) return env.clock;
  return [] { return std::uint64_t{0}; };
}

}  // namespace

// The TCP link's events: its lines are everyone's lines; losing the listener,
// a client coming, going or not reading, and its dropped lines are its own.
class MainWindow::TcpEvents : public LinkEvents {
 public:
  explicit TcpEvents(MainWindow& window) : window_(window) {}
  void OnLineReceived(const std::string& line) override { window_.OnLineReceived(line); }
  void OnLineTimedOut(std::size_t discarded) override { window_.OnLineTimedOut(discarded); }
  void OnLineAnswered(const std::string& line, const std::string& reply) override {
    window_.OnLineAnswered(line, reply);
  }
  void OnLinesDropped(std::size_t count) override { window_.OnTcpLinesDropped(count); }
  void OnPeerNotReading() override { window_.OnTcpPeerNotReading(); }
  void OnPortLost() override { window_.OnTcpLost(); }
  void OnPeerChanged() override { window_.OnTcpPeerChanged(); }

 private:
  MainWindow& window_;
};

MainWindow::MainWindow(MainView& view, DesktopPlatform& desk, ImageFacility& images, BytePort& port,
                       PortCatalog& ports, AppEnvironment env, TcpListener* tcp, ScreenCopier* copier)
    : view_(view),
      ports_(ports),
      env_(std::move(env)),
      tools_{desk, images, view, ClockOf(env_)},
      ownCopier_(copier ? nullptr : std::make_unique<ImmediateScreenCopier>(desk, images, ClockOf(env_))),
      copier_(copier ? *copier : *ownCopier_),
      turns_(view),
      link_(port, table_, *this, *this, turns_, ClockOf(env_), env_.ansiCodec, LinkPeer::SerialLine),
      tcp_(tcp) {
  if (tcp_) {
    tcpEvents_ = std::make_unique<TcpEvents>(*this);
    tcpLink_ = std::make_unique<SerialLink>(*tcp_, table_, *this, *tcpEvents_, turns_, ClockOf(env_),
                                            env_.ansiCodec, LinkPeer::TcpClient);
  }
  turns_.SetBetweenTurns([this] { SampleIfOverdue(); });
  turns_.SetErrorSink([this](const std::string& error) { NoteProblem(error); });
  copier_.SetLanding([this](PaneCopy& copy) { HandleServiceEvent([&] { OnCopyLanded(copy); }); });
}

MainWindow::~MainWindow() { copier_.SetLanding(nullptr); }

void MainWindow::OnCreate(const CommandLine& options) {
  model_ = MainModel{};
  const std::vector<std::uint16_t> listed = AvailablePorts(ports_, 1, kLastListedPort);
  for (std::uint16_t n : listed) view_.AddPortEntry(PortEntryText(n));

  SettingsLoadInput in;
  in.path = env_.settingsPath;
  in.screenWidth = env_.screenWidth;
  in.screenHeight = env_.screenHeight;
  const WindowSize outer = view_.OuterSize();
  in.windowWidth = outer.width;
  in.windowHeight = outer.height;
  in.portEntryCount = view_.PortEntryCount();
  in.geometry = model_.geometry;
  in.decimalSeparator = env_.decimalSeparator;
  in.decodeAnsi = env_.ansiCodec.decode;
  const SettingsLoadResult loaded = LoadSettings(in);
  // A position stored on a monitor that is gone would put the window where
  // the user can't reach it.
  view_.MoveWindowTo(PlaceOnScreen(WindowPoint{loaded.left, loaded.top}, outer, view_.TitleBarHeight(),
                                   view_.MonitorWorkAreas()));
  if (loaded.portIndex) view_.SelectPortEntry(*loaded.portIndex);
  model_.geometry = loaded.geometry;
  service_ = loaded.service;

  if (options.port) {
    // The port's entry when it is listed; its text otherwise, as a user would type it.
    const auto at = std::find(listed.begin(), listed.end(), *options.port);
    if (at != listed.end()) {
      view_.SelectPortEntry(static_cast<int>(at - listed.begin()));
    } else {
      view_.ShowPortText(PortEntryText(*options.port));
    }
  }
  // A LogFile of the settings file that names no folder lives beside it;
  // --log is taken as given (from the current folder).
  std::filesystem::path logFile = options.logFile ? std::filesystem::path(*options.logFile)
                                                  : std::filesystem::path(service_.logFile);
  if (!options.logFile && !logFile.empty() && logFile.is_relative()) {
    logFile = env_.settingsPath.parent_path() / logFile;
  }
  if (!logFile.empty()) {
    log_ = std::make_unique<TrafficLog>(logFile, env_.localTime, env_.clock, env_.replaceFile);
    Log("VELDRIX started");
  }
  view_.SetSamplingInterval(service_.intervalMs);
  health_.staleAfterMs = StaleAfterMs(service_.intervalMs);
  std::u16string settingsProblems;
  for (const std::u16string& problem : loaded.serviceProblems) {
    Log("settings: " + U16ToUtf8(problem));
    settingsProblems += (settingsProblems.empty() ? u"" : u"; ") + problem;
  }
  startAtOnce_ = options.start || service_.autoStart;
  noSerialPort_ = options.noSerialPort;
  if (options.tcp) {
    tcpEndpoint_ = options.tcp;
  } else if (!service_.tcpPort.empty()) {
    std::u16string error;
    tcpEndpoint_ = ParseTcpEndpoint(service_.tcpBind.empty() ? service_.tcpPort
                                                              : service_.tcpBind + u":" + service_.tcpPort,
                                    error);
    if (!tcpEndpoint_) {
      const std::u16string problem = u"TcpPort and TcpBind not used: " + error;
      Log("settings: " + U16ToUtf8(problem));
      settingsProblems += (settingsProblems.empty() ? u"" : u"; ") + problem;
    }
  }
  health_.settingsProblem = settingsProblems;
  if (tcpEndpoint_) health_.tcpEndpoint = EndpointText(*tcpEndpoint_);

  view_.ShowRunning(false);
  view_.ShowHeadDevice(model_.headDevice);
  view_.ShowTargetDevice(model_.targetDevice);
  ShowChange(ChangeDisplay{});
  ShowGeometry();
  ShowStatus();
}

void MainWindow::OnDestroy() {
  // A copy or a look under way lands on nothing: no head entry, no redraw.
  VoidCopies();
  copier_.SetLanding(nullptr);
  view_.StopRetryTimer();
  if (link_.IsOpen()) link_.Close();
  if (tcpLink_ && tcpLink_->IsOpen()) tcpLink_->Close();
  Log("VELDRIX ended");

  SettingsSaveInput out;
  out.path = env_.settingsPath;
  const WindowPoint position = view_.RestoredPosition();
  out.left = position.x;
  out.top = position.y;
  out.portIndex = view_.SelectedPortEntry();
  out.geometry = model_.geometry;
  out.decimalSeparator = env_.decimalSeparator;
  out.service = service_;
  out.writeFile = env_.writeFileAtomically;
  out.encodeAnsi = env_.ansiCodec.encode;
  try {
    SaveSettings(out);
  } catch (const SettingsSaveError& e) {
    // The exit goes on; the user learns that the file kept its old content.
    ShowError(e.Message());
  }
}

void MainWindow::OnStartStop() {
  if (model_.running) {
    Stop();
    return;
  }
  Start(true);
}

void MainWindow::OnStartAtOnce() {
  if (!model_.running) Start(false);
}

void MainWindow::Start(bool byHand) {
  model_.running = true;
  view_.ShowRunning(true);
  health_.linesServed = 0;
  health_.lastCommand.clear();
  health_.lastProblem.clear();
  health_.lastProblemAt.clear();
  health_.broughtForwardAtMs.reset();
  loggedProblem_.clear();
  lastLine_.clear();
  headEnteredInto_ = 0;
  headRetryDelayMs_ = kRetryMs;
  // What sampling found before STOP says nothing of the monitor now.
  health_.monitor.reset();
  // The monitor shows the head device before the first line can ask for it;
  // after a failed entry the error is shown and the service starts all the same.
  const ActionReport entry = RunHeadEntry();
  if (byHand) {
    ReportUserAction(entry);
  } else if (!entry.error.empty()) {
    NoteProblem(entry.error);
  }
  // Any box above pumps messages: STOP may have been pressed meanwhile.
  if (!model_.running) return;

  bool retry = !StartTcp();
  if (noSerialPort_) {
    health_.port = PortState::None;
  } else {
    std::uint16_t portNumber = PortNumberFromText(view_.PortText());
    // Nobody is there to answer the dialog at an unattended start.
    if (portNumber == 0 && byHand) portNumber = view_.AskForPort(AvailablePorts(ports_, 1, kLastSelectablePort));
    health_.portNumber = portNumber;
    const std::string name = "port COM" + U16ToUtf8(IntToText(portNumber));
    if (portNumber != 0 && link_.Open(portNumber)) {
      health_.port = PortState::Open;
      Log(name + " open");
    } else if (byHand) {
      health_.port = PortState::OpenFailed;
      Log(name + " open failed");
      ShowStatus();
      view_.ShowMessage(u"ComPort Open Error");
      // STOP pressed while the box was open wins: sampling must not start behind
      // a service that shows itself stopped.
      if (!model_.running) return;
    } else if (portNumber == 0) {
      health_.port = PortState::OpenFailed;
      NoteProblem("no COM port to open: the port box says \"" + U16ToUtf8(view_.PortText()) + "\"");
    } else {
      // Unattended: the adapter may be plugged in later, and nobody would
      // press START again.
      health_.port = PortState::Waiting;
      NoteProblem(name + " cannot be opened, retrying every 2 s");
      retry = true;
    }
    if (link_.IsOpen()) view_.EnablePortChoice(false);
  }
  byHandStart_ = byHand;
  health_.sampling = true;
  lastCycleMs_ = Now();  // the timer starts a full period
  view_.Start();
  view_.StartWatchTimer(kWatchMs);
  if (retry) StartRetryTimer();
  ShowStatus();
}

void MainWindow::Stop() {
  VoidCopies();
  model_.running = false;
  view_.ShowRunning(false);
  view_.Stop();
  view_.StopWatchTimer();
  view_.StopRetryTimer();
  // The port may already have closed itself (the device vanished); the
  // choice is the user's again either way.
  if (link_.IsOpen()) link_.Close();
  view_.EnablePortChoice(true);
  if (tcpLink_ && tcpLink_->IsOpen()) tcpLink_->Close();
  if (health_.tcp != ServiceHealth::Tcp::Off) {
    health_.tcp = ServiceHealth::Tcp::Off;
    health_.tcpClient.clear();
  }
  if (health_.port != PortState::Stopped) Log("stopped");
  health_.sampling = false;
  health_.port = PortState::Stopped;
  ShowStatus();
}

bool MainWindow::StartTcp() {
  if (!tcpLink_ || !tcpEndpoint_ || tcpLink_->IsOpen()) return true;
  const std::string where = U16ToUtf8(EndpointText(*tcpEndpoint_));
  const bool retrying = health_.tcp == ServiceHealth::Tcp::Failed;
  tcp_->SetBindAddress(tcpEndpoint_->address);
  if (tcpLink_->Open(tcpEndpoint_->port)) {
    health_.tcp = ServiceHealth::Tcp::Listening;
    Log("tcp listening on " + where);
    return true;
  }
  // The port is taken by another program, or the address is not this PC's:
  // the serial service goes on, the status bar tells, and it is tried again.
  health_.tcp = ServiceHealth::Tcp::Failed;
  if (!retrying) Log("tcp cannot listen on " + where + ", retrying every 2 s");
  return false;
}

void MainWindow::StartRetryTimer() { view_.StartRetryTimer(kRetryMs); }

void MainWindow::OnTcpLost() {
  health_.tcp = ServiceHealth::Tcp::Failed;
  health_.tcpClient.clear();
  Log("tcp listener failed, retrying every 2 s");
  if (tcpLink_ && tcpLink_->IsOpen()) tcpLink_->Close();
  if (model_.running) StartRetryTimer();
  ShowStatus();
}

void MainWindow::OnTcpPeerChanged() {
  health_.tcpClient = tcp_ ? Utf8ToU16(tcp_->ClientName()) : std::u16string();
  Log(health_.tcpClient.empty() ? std::string("tcp client gone") : "tcp client " + U16ToUtf8(health_.tcpClient));
  // Shown by the next tick, which redraws the status bar anyway: a redraw now
  // would hold up the lines a new client sends as soon as it connects.
}

void MainWindow::OnTcpLinesDropped(std::size_t count) {
  Log("tcp: " + std::to_string(count) + (count == 1 ? " line" : " lines") + " of a client left unanswered");
}

void MainWindow::OnTcpPeerNotReading() {
  const std::string name = tcp_ ? tcp_->ClientName() : std::string();
  NoteProblem("tcp client " + name + " dropped: it does not read its replies");
  // The next client is served; this one would only fill VELDRIX's memory.
  if (tcp_) tcp_->DropClient();
}

void MainWindow::OnLinesDropped(std::size_t count) {
  if (!model_.running) {
    Log(std::to_string(count) + (count == 1 ? " line" : " lines") + " left unanswered at STOP");
    return;
  }
  NoteProblem("COM" + U16ToUtf8(IntToText(health_.portNumber)) + ": " + std::to_string(count) +
              (count == 1 ? " line" : " lines") + " dropped unanswered (more came than could wait)");
}

void MainWindow::OnPortLost() {
  if (!model_.running) return;
  health_.port = PortState::Retrying;
  Log("port COM" + U16ToUtf8(IntToText(health_.portNumber)) + " gone, retrying");
  StartRetryTimer();
  ShowStatus();
}

void MainWindow::OnRetry() {
  if (!model_.running) {
    view_.StopRetryTimer();
    return;
  }
  bool again = false;
  if (health_.port == PortState::Retrying || health_.port == PortState::Waiting) {
    // Windows may refuse a re-plugged adapter for a second or two: the next
    // tick tries again.
    if (link_.Open(health_.portNumber)) {
      Log("port COM" + U16ToUtf8(IntToText(health_.portNumber)) +
          (health_.port == PortState::Retrying ? " open again" : " open"));
      health_.port = PortState::Open;
      view_.EnablePortChoice(false);
    } else {
      again = true;
    }
  }
  if (health_.tcp == ServiceHealth::Tcp::Failed && !StartTcp()) again = true;
  if (!again) view_.StopRetryTimer();
  ShowStatus();
}

void MainWindow::OnTurn() { turns_.OnTurn(); }

void MainWindow::SampleIfOverdue() {
  // Every action restarts the timer's period: behind a flood of actions it
  // would never tick, so the cycle that is due runs between two of them.
  if (!actionSinceCycle_ || !model_.running || !view_.IsRunning()) return;
  if (Now() - lastCycleMs_ < service_.intervalMs) return;
  OnSample();
}

void MainWindow::OnEnterHead() { ReportUserAction(RunHeadEntry()); }

void MainWindow::OnInvert() { ReportUserAction(RunInversion()); }

void MainWindow::ReportUserAction(const ActionReport& report) {
  if (!report.error.empty()) ReportHeadEntry(report.error);
  if (!report.refusal.empty()) ShowError(u"Input to the monitor was refused: " + report.refusal);
}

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
      Log(headEnteredInto_ == 0 ? "monitor found: the head device entered"
                                : "monitor window opened anew: the head device entered again");
      const ActionReport entry = RunHeadEntry();
      if (!entry.done) {
        // Refused or gone meanwhile: tried again later, less often each time.
        headRetryAtMs_ = Now() + headRetryDelayMs_;
        headRetryDelayMs_ = std::min<std::uint64_t>(headRetryDelayMs_ * 2, kLongestHeadRetryMs);
      }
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

void MainWindow::NoteProblem(const std::string& utf8Text) {
  if (utf8Text.empty()) return;
  health_.lastProblem = Utf8ToU16(utf8Text);
  health_.lastProblemAt.clear();
  if (env_.localTime) {
    const LocalTime t = env_.localTime();
    const auto two = [](int v) { return std::u16string{static_cast<char16_t>(u'0' + v / 10 % 10),
                                                        static_cast<char16_t>(u'0' + v % 10)}; };
    health_.lastProblemAt = two(t.hour) + u":" + two(t.minute) + u":" + two(t.second);
  }
  // Once, not once a tick: a capture that fails fails at every tick.
  if (utf8Text != loggedProblem_) Log(utf8Text);
  loggedProblem_ = utf8Text;
  ShowStatus();
}

void MainWindow::ProblemGone() { loggedProblem_.clear(); }

void MainWindow::ReportHeadEntry(const std::string& error) {
  if (error.empty()) return;
  NoteProblem(error);
  ShowError(error);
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

void MainWindow::OnApplyGeometry() {
  VoidCopies();
  // A text that does not parse gives the field's default, not its old value.
  const CaptureGeometry defaults;
  const GeometryTexts texts = view_.GeometryFields();
  CaptureGeometry& g = model_.geometry;
  g.scale = ParseRealText(texts.scale, env_.decimalSeparator).value_or(defaults.scale);
  g.captureWidth = IntFromText(texts.captureWidth, defaults.captureWidth);
  g.captureHeight = IntFromText(texts.captureHeight, defaults.captureHeight);
  g.captureLeft = IntFromText(texts.captureLeft, defaults.captureLeft);
  g.secondSampleX = IntFromText(texts.secondSampleX, defaults.secondSampleX);
  g.firstSampleX = IntFromText(texts.firstSampleX, defaults.firstSampleX);
  g.rowOffset = IntFromText(texts.rowOffset, defaults.rowOffset);
  // Kept: only the scale is shown again (in its fixed format); the other
  // fields keep what was typed, even a text that read as its default.
  GeometryTexts shown = texts;
  shown.scale = FormatFixed6(g.scale, env_.decimalSeparator);
  view_.ShowGeometryFields(shown);
}

void MainWindow::OnRestoreGeometry() {
  VoidCopies();
  model_.geometry = CaptureGeometry{};
  ShowGeometry();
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

SampleHealth MainWindow::Health() { return SampleHealthOf(health_, Now()); }

void MainWindow::OnLineReceived(const std::string& line) {
  if (log_) log_->Received(line);
}

void MainWindow::OnLineTimedOut(std::size_t discarded) {
  Log("an unfinished line of " + std::to_string(discarded) + " bytes timed out");
}

void MainWindow::OnLineAnswered(const std::string& line, const std::string& reply) {
  if (log_) log_->Replied(reply);
  ++health_.linesServed;
  // Shown at the next tick: redrawing the status bar for every line would
  // cost a peer that polls READ as fast as it can more than the line itself.
  lastLine_ = line;
}

void MainWindow::HandleEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const SettingsSaveError& e) {
    ShowError(e.Message());
  } catch (const std::exception& e) {
    ShowError(ErrorMessageOf(e));
  }
}

void MainWindow::HandleServiceEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    NoteProblem(U16ToUtf8(ErrorMessageOf(e)));
  }
}

MainWindow::ActionReport MainWindow::RunHeadEntry() {
  VoidCopies();
  const HeadEntryResult result =
      veldrix::EnterHeadDevice(tools_, model_.geometry, model_.headDevice, table_, view_.Picture());
  ActionReport report;
  NoteAction("head entry", result, report);
  if (result.Done()) {
    // Its preview is as fresh as a cycle, and the table is cleared: a cycle
    // between two head entries would only be thrown away by the next.
    lastCycleMs_ = Now();
    actionSinceCycle_ = false;
    headEnteredInto_ = result.monitorWnd;
    headRetryDelayMs_ = kRetryMs;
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
      Log("monitor window opened anew: the head device entered before the inversion");
      ActionReport entry = RunHeadEntry();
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
      Log("input refused (" + name + "): " + U16ToUtf8(report.refusal));
      health_.inputRefused = report.refusal;
      ShowStatus();
      return;
  }
}

void MainWindow::SetHeadDevice(const std::u16string& text) {
  model_.headDevice = text;
  view_.ShowHeadDevice(text);
}

void MainWindow::SetTargetDevice(const std::u16string& text) {
  model_.targetDevice = text;
  view_.ShowTargetDevice(text);
}

void MainWindow::ShowChange(const ChangeDisplay& change) {
  model_.lastChange = change;
  view_.ShowChange(change.device, change.state);
}

void MainWindow::ShowGeometry() {
  const CaptureGeometry& g = model_.geometry;
  view_.ShowGeometryFields(GeometryTexts{FormatFixed6(g.scale, env_.decimalSeparator), IntToText(g.captureWidth),
                                         IntToText(g.captureHeight), IntToText(g.captureLeft),
                                         IntToText(g.secondSampleX), IntToText(g.firstSampleX),
                                         IntToText(g.rowOffset)});
}

void MainWindow::ShowError(const std::u16string& message) { view_.ShowErrorBox(ErrorBoxText(message)); }

void MainWindow::ShowStatus() {
  if (log_) health_.logFailed = log_->Failed();
  if (!lastLine_.empty()) {
    const std::u16string text = env_.ansiCodec.decode ? env_.ansiCodec.decode(lastLine_) : Latin1ToU16(lastLine_);
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] <= u' ') ++begin;
    while (end > begin && text[end - 1] <= u' ') --end;
    health_.lastCommand = text.substr(begin, end - begin);
    lastLine_.clear();
  }
  view_.ShowStatus(DescribeStatus(health_, Now()));
}

void MainWindow::Log(const std::string& event) {
  if (log_) log_->Event(event);
}

void MainWindow::ShowError(const std::string& utf8Message) {
  if (!utf8Message.empty()) ShowError(Utf8ToU16(utf8Message));
}

}  // namespace veldrix

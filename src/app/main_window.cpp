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

// The TCP link's events: its lines are everyone's lines; losing the listener
// and a client coming or going are its own.
class MainWindow::TcpEvents : public LinkEvents {
 public:
  explicit TcpEvents(MainWindow& window) : window_(window) {}
  void OnLinkError(const std::u16string& message) override { window_.OnLinkError(message); }
  void OnLineReceived(const std::string& line) override { window_.OnLineReceived(line); }
  void OnLineTimedOut(std::size_t discarded) override { window_.OnLineTimedOut(discarded); }
  void OnLineAnswered(const std::string& line, const std::string& reply) override {
    window_.OnLineAnswered(line, reply);
  }
  void OnLinesDone() override { window_.OnLinesDone(); }
  void OnPortLost() override { window_.OnTcpLost(); }
  void OnPeerChanged() override { window_.OnTcpPeerChanged(); }

 private:
  MainWindow& window_;
};

MainWindow::MainWindow(MainView& view, DesktopPlatform& desk, ImageFacility& images, BytePort& port,
                       PortCatalog& ports, AppEnvironment env, TcpListener* tcp, ClientListener* modbus)
    : view_(view),
      ports_(ports),
      env_(std::move(env)),
      tools_{desk, images, view, ClockOf(env_)},
      link_(port, table_, *this, *this, ClockOf(env_), env_.lineCodec),
      tcp_(tcp) {
  if (tcp_) {
    tcpEvents_ = std::make_unique<TcpEvents>(*this);
    tcpLink_ = std::make_unique<SerialLink>(*tcp_, table_, *this, *tcpEvents_, ClockOf(env_), env_.lineCodec);
  }
  if (modbus) modbus_ = std::make_unique<ModbusService>(*modbus, table_, *this);
}

MainWindow::~MainWindow() = default;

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
  in.decodeAnsi = env_.lineCodec.decode;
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
  startAtOnce_ = options.start || service_.autoStart;
  noSerialPort_ = options.noSerialPort;
  if (options.tcp) {
    tcpEndpoint_ = options.tcp;
  } else if (!service_.tcpPort.empty()) {
    std::u16string error;
    tcpEndpoint_ = ParseTcpEndpoint(service_.tcpBind.empty() ? service_.tcpPort
                                                              : service_.tcpBind + u":" + service_.tcpPort,
                                    error);
    if (!tcpEndpoint_) Log("TcpPort and TcpBind not used: " + U16ToUtf8(error));
  }
  if (tcpEndpoint_) health_.tcpEndpoint = EndpointText(*tcpEndpoint_);
  std::string modbusProblem;
  modbusOptions_ = ModbusOptionsFrom(options, service_, modbusProblem);
  if (!modbusProblem.empty()) Log(modbusProblem);

  view_.ShowRunning(false);
  view_.ShowHeadDevice(model_.headDevice);
  view_.ShowTargetDevice(model_.targetDevice);
  ShowChange(ChangeDisplay{});
  ShowGeometry();
  ShowStatus();
}

void MainWindow::OnDestroy() {
  view_.StopRetryTimer();
  if (link_.IsOpen()) link_.Close();
  if (tcpLink_ && tcpLink_->IsOpen()) tcpLink_->Close();
  if (modbus_) modbus_->Stop();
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
  out.encodeAnsi = env_.lineCodec.encode;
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
  lastLine_.clear();
  // What sampling found before STOP says nothing of the monitor now.
  health_.monitor.reset();
  // The monitor shows the head device before the first line can ask for it;
  // after a failed entry the error is shown and the service starts all the same.
  const ActionReport entry = RunHeadEntry();
  if (byHand) {
    ReportUserAction(entry);
  } else {
    ReportHeadEntry(entry.error);
  }
  // Any box above pumps messages: STOP may have been pressed meanwhile.
  if (!model_.running) return;

  StartTcp();
  if (modbus_ && modbusOptions_) modbus_->Start(*modbusOptions_, log_.get());
  if (noSerialPort_) {
    health_.port = PortState::None;
    health_.sampling = true;
    view_.Start();
    view_.StartWatchTimer(kWatchMs);
    ShowStatus();
    return;
  }
  std::uint16_t portNumber = PortNumberFromText(view_.PortText());
  if (portNumber == 0) portNumber = view_.AskForPort(AvailablePorts(ports_, 1, kLastSelectablePort));
  health_.portNumber = portNumber;
  if (portNumber != 0 && link_.Open(portNumber)) {
    health_.port = PortState::Open;
    Log("port COM" + U16ToUtf8(IntToText(portNumber)) + " open");
  } else {
    health_.port = PortState::OpenFailed;
    Log("port COM" + U16ToUtf8(IntToText(portNumber)) + " open failed");
    ShowStatus();
    view_.ShowMessage(u"ComPort Open Error");
    // STOP pressed while the box was open wins: sampling must not start behind
    // a service that shows itself stopped.
    if (!model_.running) return;
  }
  if (link_.IsOpen()) view_.EnablePortChoice(false);
  health_.sampling = true;
  view_.Start();
  view_.StartWatchTimer(kWatchMs);
  ShowStatus();
}

void MainWindow::Stop() {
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
  if (modbus_) modbus_->Stop();
  if (health_.port != PortState::Stopped) Log("stopped");
  health_.sampling = false;
  health_.port = PortState::Stopped;
  ShowStatus();
}

void MainWindow::StartTcp() {
  if (!tcpLink_ || !tcpEndpoint_) return;
  const std::string where = U16ToUtf8(EndpointText(*tcpEndpoint_));
  tcp_->SetBindAddress(tcpEndpoint_->address);
  if (tcpLink_->Open(tcpEndpoint_->port)) {
    health_.tcp = ServiceHealth::Tcp::Listening;
    Log("tcp listening on " + where);
  } else {
    // The port is taken by another program, or the address is not this PC's:
    // the serial service goes on, and the status bar tells.
    health_.tcp = ServiceHealth::Tcp::Failed;
    Log("tcp cannot listen on " + where);
  }
}

void MainWindow::OnTcpLost() {
  health_.tcp = ServiceHealth::Tcp::Failed;
  health_.tcpClient.clear();
  Log("tcp listener failed");
  ShowStatus();
}

void MainWindow::OnTcpPeerChanged() {
  health_.tcpClient = tcp_ ? Utf8ToU16(tcp_->ClientName()) : std::u16string();
  Log(health_.tcpClient.empty() ? std::string("tcp client gone") : "tcp client " + U16ToUtf8(health_.tcpClient));
  // Shown by the next tick, which redraws the status bar anyway: a redraw now
  // would hold up the lines a new client sends as soon as it connects.
}

void MainWindow::OnPortLost() {
  if (!model_.running) return;
  health_.port = PortState::Retrying;
  Log("port COM" + U16ToUtf8(IntToText(health_.portNumber)) + " gone, retrying");
  view_.StartRetryTimer(kRetryMs);
  ShowStatus();
}

void MainWindow::OnRetryPort() {
  if (!model_.running || health_.port != PortState::Retrying) {
    view_.StopRetryTimer();
    return;
  }
  // Windows may refuse a re-plugged adapter for a second or two: the next
  // tick tries again.
  if (!link_.Open(health_.portNumber)) return;
  view_.StopRetryTimer();
  health_.port = PortState::Open;
  Log("port COM" + U16ToUtf8(IntToText(health_.portNumber)) + " open again");
  ShowStatus();
}

void MainWindow::OnEnterHead() { ReportUserAction(RunHeadEntry()); }

void MainWindow::OnInvert() { ReportUserAction(RunInversion()); }

void MainWindow::ReportUserAction(const ActionReport& report) {
  if (!report.error.empty()) ReportHeadEntry(report.error);
  if (!report.refusal.empty()) ShowError(u"Input to the monitor was refused: " + report.refusal);
}

void MainWindow::OnSample() {
  if (errorBoxOpen_) return;
  // The states the change display compares against: what the log reports as changes.
  const auto before = table_.prevBits;
  const SampleResult result =
      SampleMonitor(tools_, model_.geometry, model_.headDevice, table_, view_.Picture(), sight_);
  if (result.pictureChanged) view_.PictureChanged();
  if (result.change.changed) ShowChange(result.change);
  health_.monitor = result.state;
  health_.broughtForward = result.broughtForward;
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
  ShowStatus();
  if (view_.CalibrationOpen()) OnOpenCalibration();
  if (result.pictureChanged) quietError_.clear();
  if (result.state == MonitorState::CaptureFailed) ReportRecurring(result.error);
}

void MainWindow::OnWatch() { WatchPane(tools_, sight_); }

void MainWindow::OnDisplayChange() { sight_.ScreensChanged(Now()); }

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

void MainWindow::ReportRecurring(const std::string& error) {
  if (errorBoxOpen_ || error == quietError_) return;
  Log(error);
  quietError_ = error;
  errorBoxOpen_ = true;
  ShowError(error);
  errorBoxOpen_ = false;
}

void MainWindow::ReportHeadEntry(const std::string& error) {
  if (error.empty()) return;
  // The sampling cycles after it capture with the same geometry and fail the
  // same way: without this they would box the error again as soon as this box
  // is closed.
  quietError_ = error;
  Log(error);
  ShowError(error);
}

void MainWindow::OnOpenCalibration() {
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
  quietError_.clear();
}

void MainWindow::OnRestoreGeometry() {
  model_.geometry = CaptureGeometry{};
  ShowGeometry();
  quietError_.clear();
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
  // A refusal is told in the status bar and the log only: a box would stop
  // the lines behind it until someone closes it.
  if (report.error.empty()) return report.done;
  // Shown once the line's "??" has gone out and the lines that came with it
  // are answered, so that no peer waits for the box to be closed.
  lineErrors_.push_back(report.error);
  return false;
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

void MainWindow::OnLinkError(const std::u16string& message) { lineErrors_.push_back(U16ToUtf8(message)); }

void MainWindow::OnLinesDone() {
  // Taken first: a box pumps messages, and lines answered meanwhile add theirs.
  std::vector<std::string> errors;
  errors.swap(lineErrors_);
  for (const std::string& error : errors) ReportRecurring(error);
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

MainWindow::ActionReport MainWindow::RunHeadEntry() {
  const HeadEntryResult result =
      veldrix::EnterHeadDevice(tools_, model_.geometry, model_.headDevice, table_, view_.Picture());
  ActionReport report;
  NoteAction("head entry", result, report);
  if (result.Done()) {
    SetTargetDevice(model_.headDevice);
    ShowChange(ChangeDisplay{});
    // The READ words were cleared: they are live again after the next cycle.
    health_.monitor.reset();
    ShowStatus();
  }
  if (result.pictureChanged) view_.PictureChanged();
  if (result.Done() && result.error.empty()) quietError_.clear();
  report.error = result.error;
  return report;
}

MainWindow::ActionReport MainWindow::RunInversion() {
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
  health_.modbus = modbus_ ? modbus_->StatusText() : std::u16string();
  if (!lastLine_.empty()) {
    const std::u16string text = env_.lineCodec.decode ? env_.lineCodec.decode(lastLine_) : Latin1ToU16(lastLine_);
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

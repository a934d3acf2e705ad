// The main window's logic: creation and destruction, the settings panel and
// what the window shows. The service (START/STOP, the ports and listeners,
// the lines' turns) is in main_window_service.cpp, sampling and the monitor
// actions in main_window_monitor.cpp, what may and may not open a box in
// main_window_problems.cpp.
#include "app/main_window.h"

#include <algorithm>
#include <utility>

#include "app/error_text.h"
#include "app/grid_calibration.h"
#include "app/startup.h"
#include "peers/line/port_list.h"
#include "settings/settings.h"
#include "text/encoding.h"
#include "text/int_text.h"
#include "text/real_text.h"

namespace veldrix {

namespace {

// The port list offers the ports that can be opened at start-up.
constexpr std::uint16_t kLastListedPort = 32;

std::function<std::uint64_t()> ClockOf(const AppEnvironment& env) {
  if (env.clock) return env.clock;
  return [] { return std::uint64_t{0}; };
}

}  // namespace

// The TCP link's events: its lines are everyone's lines; a client coming,
// going or not reading, and its dropped lines are its own.
class MainWindow::TcpEvents : public LinkEvents {
 public:
  explicit TcpEvents(MainWindow& window) : window_(window) {}
  void OnLineReceived(const std::string& line) override { window_.OnLineReceived(line); }
  void OnLineTimedOut(std::size_t discarded) override { window_.OnLineTimedOut(discarded); }
  void OnLineAnswered(const std::string& line, const std::string& reply) override {
    window_.OnLineAnswered(line, reply);
  }
  void OnLinesDropped(std::size_t count, LinesDropped) override { window_.OnTcpLinesDropped(count); }
  void OnPeerNotReading() override { window_.OnTcpPeerNotReading(); }
  void OnPeerChanged() override { window_.OnTcpPeerChanged(); }

 private:
  MainWindow& window_;
};

MainWindow::MainWindow(MainView& view, DesktopPlatform& desk, ImageFacility& images, BytePort& port,
                       PortCatalog& ports, AppEnvironment env, ClientListener* tcp, ClientListener* modbus,
                       ScreenCopier* copier, BrokerConnection* mqtt)
    : view_(view),
      ports_(ports),
      env_(std::move(env)),
      tools_{desk, images, view, ClockOf(env_)},
      ownCopier_(copier ? nullptr : std::make_unique<ImmediateScreenCopier>(desk, images, ClockOf(env_))),
      copier_(copier ? *copier : *ownCopier_),
      turns_(view),
      link_(port, table_, *this, *this, turns_, ClockOf(env_), env_.ansiCodec, LinkPeer::SerialLine) {
  if (tcp) {
    tcp_ = std::make_unique<TcpLineService>(*tcp);
    tcp_->SetListeningSink([this](TcpLineService::Listening what) { OnTcpListening(what); });
    tcpEvents_ = std::make_unique<TcpEvents>(*this);
    tcpLink_ = std::make_unique<LineLink>(*tcp_, table_, *this, *tcpEvents_, turns_, ClockOf(env_),
                                            env_.ansiCodec, LinkPeer::TcpClient);
  }
  turns_.SetBetweenTurns([this] { SampleIfOverdue(); });
  turns_.SetErrorSink([this](const std::string& error) { NoteProblem(error); });
  copier_.SetLanding([this](PaneCopy& copy) { HandleServiceEvent([&] { OnCopyLanded(copy); }); });
  utcAtStart_ = env_.utcMs ? env_.utcMs() : 0;
  monotonicAtStart_ = Now();
  if (modbus) {
    // Its requests take turns with the serial and TCP lines.
    modbus_ = std::make_unique<ModbusService>(*modbus, table_, *this, turns_, ClockOf(env_));
  }
  if (mqtt) {
    mqtt_ = std::make_unique<MqttService>(*mqtt, table_, *this, turns_, &history_, ClockOf(env_), env_.utcMs);
    mqtt_->SetStatusSink([this] { ShowStatus(); });
  }
}

MainWindow::~MainWindow() {
  copier_.SetLanding(nullptr);
}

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
  const StartupPlan plan = PlanStartup(options, loaded, env_.settingsPath);
  if (!plan.logFile.empty()) {
    log_ = std::make_unique<TrafficLog>(plan.logFile, env_.localTime, env_.clock, env_.replaceFile);
    Log("VELDRIX started");
  }
  if (!plan.recordFile.empty()) {
    VcdFiles files = env_.recordFiles.append ? env_.recordFiles : PortableVcdFiles(env_.writeFileAtomically);
    record_ = std::make_unique<VcdWriter>(plan.recordFile, std::move(files),
                                          env_.localTime ? env_.localTime() : LocalTime{}, UtcAt(Now()));
    Log("recording the relays to " + U16ToUtf8(plan.recordFile.u16string()));
  }
  view_.SetSamplingInterval(service_.intervalMs);
  health_.staleAfterMs = StaleAfterMs(service_.intervalMs);
  health_.settingsProblem.clear();
  for (const std::u16string& problem : plan.settingsProblems) {
    Log("settings: " + U16ToUtf8(problem));
    health_.settingsProblem += (health_.settingsProblem.empty() ? u"" : u"; ") + problem;
  }
  startAtOnce_ = plan.startAtOnce;
  noSerialPort_ = plan.noSerialPort;
  tcpEndpoint_ = plan.tcp;
  if (tcpEndpoint_) health_.tcpEndpoint = EndpointText(*tcpEndpoint_);
  modbusOptions_ = plan.modbus;
  // The broker hears of the rig while VELDRIX runs, START or not: STOP is
  // news for it too (health STOPPED), and so is the exit (offline).
  std::vector<std::u16string> mqttProblems;
  const std::optional<MqttOptions> mqtt =
      MqttOptionsFrom(options, loaded.mqtt, env_.computerName, env_.unprotectSecret, mqttProblems);
  for (const std::u16string& problem : mqttProblems) {
    Log("settings: " + U16ToUtf8(problem));
    health_.settingsProblem += (health_.settingsProblem.empty() ? u"" : u"; ") + problem;
  }
  if (mqtt_ && mqtt) mqtt_->Start(*mqtt, log_.get());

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
  if (modbus_) modbus_->Stop();
  if (record_) {
    // Whole at exit: every change up to now, and the end.
    record_->Close(UtcAt(Now()));
    FlushRecord(true);
  }
  if (mqtt_) {
    mqtt_->Update(false);
    mqtt_->End();
  }
  Log("VELDRIX ended");

  SettingsSaveInput out;
  out.path = env_.settingsPath;
  const WindowPoint position = view_.RestoredPosition();
  out.left = position.x;
  out.top = position.y;
  out.portIndex = view_.SelectedPortEntry();
  out.geometry = model_.geometry;
  out.decimalSeparator = env_.decimalSeparator;
  out.writeFile = env_.writeFileAtomically;
  try {
    SaveSettings(out);
  } catch (const SettingsSaveError& e) {
    // The exit goes on; the user learns that the file kept its old content.
    ShowError(e.Message());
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

void MainWindow::OnFindGrid() {
  std::unique_ptr<Image24> pane = tools_.images.CreateImage();
  const GridCalibration c = CalibrateFromScreen(tools_.desk, *pane, model_.geometry);
  Log("calibration: " + U16ToUtf8(c.why));
  calibrationNote_ = c.shown;
  foundGeometry_.reset();
  if (c.Found()) {
    // What sampling would copy and read with it, markers and all.
    Image24& capture = view_.FoundPicture();
    CutCapture(*pane, c.geometry, capture);
    foundRows_ = DeviceStateTable{};
    DecodeAndCompare(capture, c.geometry, RowLinePitch(c.geometry), foundRows_, heads_.Served());
    foundGeometry_ = c.geometry;
  }
  ShowCalibration();
}

void MainWindow::OnUseFoundGrid() {
  if (!foundGeometry_) return;
  VoidCopies();
  model_.geometry = *foundGeometry_;
  foundGeometry_.reset();
  ShowGeometry();
  Log("calibration: the values found are in use");
  calibrationNote_ = UserText(TextId::CalibrationInUse);
  ShowCalibration();
}

bool MainWindow::ShowFoundGrid() {
  if (!view_.CalibrationOpen()) {
    // Opened anew: it shows the geometry in force.
    foundGeometry_.reset();
    calibrationNote_ = UserText();
    return false;
  }
  if (!foundGeometry_) return false;
  const Image24& capture = view_.FoundPicture();
  CalibrationView shown =
      DescribeCalibration(*foundGeometry_, foundRows_, heads_.Served(), capture.Width(), capture.Height());
  shown.found = true;
  view_.ShowCalibration(InUserTexts(std::move(shown)));
  return true;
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

void MainWindow::ShowStatus() {
  if (log_) health_.logFailed = log_->Failed();
  health_.modbus = modbus_ ? modbus_->Status() : UserText();
  // Every sample, head entry, START and STOP comes by here: the broker hears of what changed.
  if (mqtt_) {
    mqtt_->Update(model_.running);
    health_.mqtt = mqtt_->Status();
  }
  if (!lastLine_.empty()) {
    const std::u16string text = env_.ansiCodec.decode ? env_.ansiCodec.decode(lastLine_) : Latin1ToU16(lastLine_);
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] <= u' ') ++begin;
    while (end > begin && text[end - 1] <= u' ') --end;
    health_.lastCommand = text.substr(begin, end - begin);
    lastLine_.clear();
  }
  StatusTexts texts = DescribeStatus(health_, Now(), Texts());
  // The traffic part as it would be without the lines a peer sends: when
  // that stays as it was, only the counts moved.
  ServiceHealth withoutLines = health_;
  withoutLines.linesServed = 0;
  withoutLines.lastCommand.clear();
  std::u16string rest = TrafficStatus(withoutLines).In(Texts());
  texts.trafficCountsOnly = rest == trafficWithoutLines_;
  trafficWithoutLines_ = std::move(rest);
  view_.ShowStatus(texts);
}

void MainWindow::Log(const std::string& event) {
  if (log_) log_->Event(event);
}

}  // namespace veldrix

#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/change_history.h"
#include "app/command_line.h"
#include "app/head_entry_tracker.h"
#include "app/main_view.h"
#include "app/modbus_service.h"
#include "app/mqtt_service.h"
#include "app/sampling_scheduler.h"
#include "app/service_health.h"
#include "app/tcp_line_service.h"
#include "app/traffic_log.h"
#include "app/vcd_writer.h"
#include "control/action_guards.h"
#include "control/action_result.h"
#include "control/head_entry.h"
#include "control/inversion.h"
#include "control/point_agreement.h"
#include "control/sampling_cycle.h"
#include "control/screen_copier.h"
#include "screen/pane_view.h"
#include "device/state_table.h"
#include "screen/decode.h"
#include "screen/desktop_platform.h"
#include "screen/geometry.h"
#include "screen/image.h"
#include "peers/byte_port.h"
#include "peers/line/command_protocol.h"
#include "peers/line/line_link.h"
#include "peers/tcp_endpoint.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

namespace veldrix {

// What the window's logic needs to know of the machine it runs on.
struct AppEnvironment {
  std::filesystem::path settingsPath;
  char16_t decimalSeparator = u'.';  // of the user's regional settings
  std::int32_t screenWidth = 1024;   // the primary screen
  std::int32_t screenHeight = 768;
  AnsiCodec ansiCodec;                   // the lines' and the settings file's texts
  std::function<std::uint64_t()> clock;  // milliseconds, monotonic
  AtomicFileWriter writeFileAtomically;  // for the settings file's save
  FileReplacer replaceFile;              // for the log's rotation
  std::function<LocalTime()> localTime;  // for the traffic log
  // The texts of the user's language, for the window (the status bar, the
  // boxes); none: English. The log is always English.
  const TextCatalog* texts = nullptr;
  std::function<std::int64_t()> utcMs;   // milliseconds since the Unix epoch, for the change history
  VcdFiles recordFiles;                  // for the VCD record; none given: the portable ones
  std::string computerName;              // UTF-8: the rig's name on the MQTT broker unless another is given
  SecretUnprotector unprotectSecret;     // the broker's password as the settings file stores it
};

// The state the main window works on and shows.
struct MainModel {
  bool running = false;  // the service: START pressed, STOP not yet
  std::u16string headDevice = u"R000";
  std::u16string targetDevice = u"R000";
  ChangeDisplay lastChange;  // what the change display shows
  CaptureGeometry geometry;
};

// The main window's logic: creation and destruction, and a handler for each
// thing the user or the peer can do (main_window.cpp: creation, the settings
// panel, what the window shows; main_window_service.cpp: START/STOP, the
// ports, the listeners, the lines' turns; main_window_monitor.cpp: sampling
// and the monitor actions; main_window_problems.cpp: what may open a box). All of it runs on the UI thread, one event
// at a time; a modal box lets other events run before it closes, so no handler
// holds state across a box that another event could change.
class MainWindow : public ModbusHandler, public LinkEvents {
 public:
  // How often a vanished port is opened again.
  static constexpr std::uint32_t kRetryMs = 2000;
  // How often the monitor is looked at between two sampling cycles, so that
  // a hide and a show between them are not missed (WatchPane).
  static constexpr std::uint32_t kWatchMs = 100;
  // How often the VCD record is written out while it runs.
  static constexpr std::uint32_t kRecordFlushMs = 250;
  // What the log calls a head entry of VELDRIX's own, into a monitor that does
  // not show the head device (reopened, or it did not take a DEVN).
  static constexpr char kHeadEntryAgain[] = "head entry again";
  // Who asked for a head entry.
  enum class HeadEntryBy {
    Request,  // the user (先頭デバイス, the steps, START) or a peer (DEVN, a head register write)
    Veldrix,  // VELDRIX itself, into a monitor that does not show the head served
  };

  // `tcp`, when there is one, serves the protocol on TCP too, while the
  // service runs and a TCP endpoint is asked for (--tcp, TcpPort); `modbus`
  // the Modbus TCP server (--modbus, ModbusPort), `mqtt` the connection to
  // the MQTT broker (--mqtt, [Mqtt] Broker). `copier` takes the sampling
  // cycles' screen copies (off the UI thread in the program); without one
  // they are taken on the spot, on `desk`.
  MainWindow(MainView& view, DesktopPlatform& desk, ImageFacility& images, BytePort& port, PortCatalog& ports,
             AppEnvironment env, ClientListener* tcp = nullptr, ClientListener* modbus = nullptr,
             ScreenCopier* copier = nullptr, BrokerConnection* mqtt = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Window creation: the port list, the settings file, the settings panel,
  // the window's place, and what the command line asks for.
  void OnCreate(const CommandLine& options = {});
  // Whether START is to be pressed once the window is up (--start or AutoStart=1).
  bool StartsAtOnce() const { return startAtOnce_; }
  // Window destruction: the port closed, the settings saved.
  void OnDestroy();

  void OnStartStop();
  // START pressed for the user (--start, AutoStart=1): as OnStartStop, but an
  // entry that the desktop refused is not boxed (nobody is there to close it).
  void OnStartAtOnce();
  void OnEnterHead();
  void OnInvert();
  void OnSample();  // a tick of the sampling timer: a screen copy begun
  void OnCopyLanded(PaneCopy& copy);  // the copy back on the UI thread: decoded, unless something came after it
  void OnWatch();   // a tick of the watch timer: a look at the pane begun
  void OnDisplayChange();  // the screens changed: their number, place or size
  // A tick of the retry timer: a vanished or unopened port opened again, a
  // listener that could not listen tried again.
  void OnRetry();
  // A turn the peers' lines scheduled (MainView::ScheduleTurn) is due.
  void OnTurn();
  void ShowCalibration();  // the last capture in the calibration view: a double-click opens it, each tick renews it
  void OnStepTarget(int step);  // +1, -1, +100, -100
  void OnStepHead(int step);    // +100, -100, +1000, -1000, then the head is entered
  void OnApplyGeometry();
  void OnRestoreGeometry();
  // The calibration view's buttons: the grid looked for in the monitor shown
  // now, and what was found shown there (or why nothing was); the geometry
  // found taken into use as 更新 takes the panel's (the panel shows it).
  void OnFindGrid();
  void OnUseFoundGrid();
  // The user typed into the head or the target device box. The head typed is
  // only a text until 先頭デバイス, a step or a DEVN enters it: READ and the
  // rows clicked keep the head the monitor took.
  void OnHeadDeviceEdited(const std::u16string& text) { model_.headDevice = text; }
  void OnTargetDeviceEdited(const std::u16string& text) { model_.targetDevice = text; }

  // Runs one event's handler that the user caused; an error that escapes it
  // is shown in the standard error box and the program goes on.
  void HandleEvent(const std::function<void()>& handler);
  // Runs a handler of the service's own (a timer, a turn): an error that
  // escapes it goes to the status bar and the log, never to a box, since
  // nobody may be there to close it.
  void HandleServiceEvent(const std::function<void()>& handler);

  const MainModel& Model() const { return model_; }
  const DeviceStateTable& States() const { return table_; }
  const ServiceHealth& Status() const { return health_; }
  // Every change of a relay, the head entries and the gaps in what was seen.
  const ChangeHistory& History() const { return history_; }

  // --- ModbusHandler: what the peers' commands and requests do ---
  std::u16string HeadDevice() override { return heads_.Served(); }
  SampleHealth Health() override;
  bool EnterHeadDevice(const std::u16string& device) override;
  bool InvertDevice(const std::u16string& device) override;
  RowStates LookAtRows(std::uint32_t needed) override;
  std::optional<RowStates> InvertRow(int index, bool shown) override;
  bool HeadIsShown() override;
  std::uint16_t RelayChanges() override { return history_.RelayChangeCount(); }

  // --- LinkEvents (of the serial line) ---
  void OnLineReceived(const std::string& line) override;
  void OnLineTimedOut(std::size_t discarded) override;
  void OnLineAnswered(const std::string& line, const std::string& reply) override;
  void OnLinesDropped(std::size_t count, LinesDropped why) override;
  void OnPortLost() override;

  // The TCP link's events that are its own.
  void OnTcpListening(TcpLineService::Listening what);
  void OnTcpPeerChanged();
  void OnTcpLinesDropped(std::size_t count);
  void OnTcpPeerNotReading();

 private:
  void Start(bool byHand);
  void Stop();
  // Listens when a TCP endpoint is asked for (tried again by the service while it cannot).
  void StartTcp();
  void StartRetryTimer();
  // What a tick, a line or a client met that did not go as it should: the
  // status bar shows the last one and the log tells it once (again only
  // after it went away). Never a box.
  void NoteProblem(const UserText& text);
  void NoteProblem(const std::string& utf8Text);  // a text of its own (an error's message)
  // A problem that a good sampling cycle ends.
  void ProblemGone();
  // The sampling cycle is overdue (a flood of actions restarts the timer
  // before it ever ticks): sampled between two turns.
  void SampleIfOverdue();
  // What came of a monitor action, for its caller to show.
  struct ActionReport {
    bool done = false;        // the monitor got all its input
    UserText error;           // an error it met
    UserText refusal;         // input refused: why (RefusalOf)
    std::optional<SampleResult> look;  // a head entry done: the look at the device window it entered
  };
  // The monitor actions with what they show; a refusal or an action that sent
  // nothing is logged, and a refusal shown in the status bar. A head entry
  // refuses a text that is not a device address (its `error`, nothing typed).
  ActionReport RunHeadEntry(const std::u16string& head, HeadEntryBy by = HeadEntryBy::Request);
  ActionReport RunInversion();
  // VELDRIX's own head entry into a monitor that does not show the head
  // served (or the head that waits): logged, tried again in kRetryMs when refused.
  ActionReport EnterHeadAgain();
  // A look at the monitor on the spot, landed as a sampling cycle's: the
  // picture, the table, health. Rows of a monitor that does not show the
  // head served are not read.
  SampleResult LookNow();
  // A Done copy into the picture, the table, health and the log.
  SampleResult LandSample(PaneCopy& copy);
  // The rows a look read, with their states.
  RowStates RowsOf(const SampleResult& look) const;
  // A user's action: its error boxed as ever; a refusal boxed once.
  void ReportUserAction(const ActionReport& report);
  // Runs an action that a line asked for; false when it did not go through,
  // its error told in the status bar and the log.
  bool RunForLine(const std::function<ActionReport()>& action);
  // `veldrixOwn`: an entry of VELDRIX's own, whose refusal is logged only when it is news.
  void NoteAction(const std::string& name, const ActionResult& result, ActionReport& report, bool veldrixOwn = false);
  void LogCover(const SampleResult& result);
  // A point read back: the changes two reads agreed on into the table, the
  // history and the record, and a capture at once for the picture.
  void LandPoints(const PaneCopy& read);
  // A relay's change seen at `atMs` (monotonic): the history, the log with
  // its own time, the record.
  void RelayChanged(std::size_t row, bool on, std::uint64_t atMs);
  // The monitor lost or found, rows covered or in view again: entries of the history.
  void NoteGaps(const SampleResult& result, std::uint64_t atMs);
  void Recorded(const HistoryEntry& entry);
  // The states of the rows seen at `atMs` into the record (a wire is x
  // after a head entry or a gap until it is set again).
  void RecordRows(const RowSights& rows, std::uint64_t atMs);
  // Writes the record out every kRecordFlushMs (at once with `now`); its
  // problem into the status bar and the log.
  void FlushRecord(bool now = false);
  std::int64_t UtcAt(std::uint64_t monotonicMs) const {
    return utcAtStart_ + static_cast<std::int64_t>(monotonicMs) - static_cast<std::int64_t>(monotonicAtStart_);
  }
  // Point reads are due now: the service runs, they are on, and the last cycle read this geometry.
  bool PointsDue() const;
  // The watch timer's period: the point interval when it is shorter.
  std::uint32_t WatchPeriodMs() const;
  void SetHeadDevice(const std::u16string& text);
  void SetTargetDevice(const std::u16string& text);
  void ShowChange(const ChangeDisplay& change);
  void ShowGeometry();
  // The calibration view shows a geometry found: false when there is none
  // (or the view was closed since, which forgets it).
  bool ShowFoundGrid();
  // The calibration view's texts (the note, the buttons) in the user's language.
  CalibrationView InUserTexts(CalibrationView shown) const;
  void ShowError(const UserText& message);
  void ShowError(const std::string& utf8Message);
  // The texts the window speaks: the user's language.
  const TextCatalog& Texts() const { return env_.texts ? *env_.texts : EnglishTexts(); }
  void ShowStatus();
  void Log(const std::string& event);
  std::uint64_t Now() const { return env_.clock ? env_.clock() : 0; }
  // A copy under way is not read once the monitor or what it is read for has
  // changed: a head entry, an inversion, another geometry, the screens, STOP.
  void VoidCopies() {
    scheduler_.VoidCopies();
    points_.Forget();
  }

  MainView& view_;
  PortCatalog& ports_;
  AppEnvironment env_;
  MonitorTools tools_;
  std::unique_ptr<ScreenCopier> ownCopier_;  // none given: copies on the spot
  ScreenCopier& copier_;
  SamplingScheduler scheduler_;
  MainModel model_;
  DeviceStateTable table_;
  PeerTurns turns_;  // before the links, which take part in it
  LineLink link_;
  // The error of a head entry the user asked for (START, 先頭デバイス, the
  // steps): boxed, and told in the status bar and the log.
  void ReportHeadEntry(const UserText& error);
  std::string loggedProblem_;  // the problem the log told last, until it went away
  bool byHandStart_ = false;    // the running service was started by the user's click
  HeadEntryTracker heads_{MainModel{}.headDevice};
  bool shownStale_ = false;          // the status bar shows the sample as stale
  ServiceHealth health_;
  PaneSight sight_;           // what sampling saw of the pane's rows, between its cycles
  std::u16string loggedCover_;  // what the log last said covers the rows
  PointAgreement points_;       // point reads that wait for the next to agree
  std::uint64_t pointsEpoch_ = ~std::uint64_t{0};  // the copy epoch of the last cycle landed
  std::uint64_t lastPointsMs_ = 0;
  // The status bar's traffic part last given, without the count of lines and the last command.
  std::u16string trafficWithoutLines_;
  // What the picture on the screen shows (SampleResult::pictureDigest), once one was shown.
  std::optional<std::uint64_t> shownPictureDigest_;
  ChangeHistory history_;
  bool monitorLost_ = false;   // the history's last word: the monitor is lost
  bool rowsCovered_ = false;   // the history's last word: rows are covered or off the screen
  std::int64_t utcAtStart_ = 0;
  std::uint64_t monotonicAtStart_ = 0;
  std::unique_ptr<VcdWriter> record_;  // none: no record
  std::uint64_t lastFlushMs_ = 0;
  std::string lastLine_;  // the last line answered, until the status bar shows it
  ServiceSettings service_;          // the settings file's [Service] section, saved as read
  std::optional<CaptureGeometry> foundGeometry_;  // found by the calibration view's button, not yet in use
  DeviceStateTable foundRows_;                      // what it reads
  UserText calibrationNote_;                       // what the last search came to, for the calibration view
  std::unique_ptr<TrafficLog> log_;  // none: no traffic log
  bool startAtOnce_ = false;
  bool noSerialPort_ = false;  // --port none

  class TcpEvents;
  std::optional<TcpEndpoint> tcpEndpoint_;  // none: no TCP service
  std::unique_ptr<TcpLineService> tcp_;     // before the link that writes to it
  std::unique_ptr<TcpEvents> tcpEvents_;
  std::unique_ptr<LineLink> tcpLink_;

  std::unique_ptr<ModbusService> modbus_;    // none: no Modbus listener
  std::optional<ModbusOptions> modbusOptions_;  // none: no Modbus service asked for

  std::unique_ptr<MqttService> mqtt_;    // none: no connection to a broker
};

}  // namespace veldrix

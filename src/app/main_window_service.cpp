// The service: START and STOP, the serial port and the listeners (opened,
// lost, tried again), and the lines' events.
#include <string>

#include "app/main_window.h"
#include "peers/line/port_list.h"
#include "text/encoding.h"
#include "text/int_text.h"

namespace veldrix {

namespace {

// The "Select Port" dialog offers more ports than the list.
constexpr std::uint16_t kLastSelectablePort = 50;

}  // namespace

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
  health_.lastProblem = UserText();
  health_.lastProblemAt.clear();
  health_.broughtForwardAtMs.reset();
  loggedProblem_.clear();
  lastLine_.clear();
  heads_.Restart();
  // What sampling found before STOP says nothing of the monitor now.
  health_.monitor.reset();
  // The monitor shows the head device before the first line can ask for it;
  // after a failed entry the error is shown and the service starts all the same.
  const ActionReport entry = RunHeadEntry(model_.headDevice);
  if (byHand) {
    ReportUserAction(entry);
  } else if (!entry.error.Empty()) {
    NoteProblem(entry.error);
  }
  // Any box above pumps messages: STOP may have been pressed meanwhile.
  if (!model_.running) return;

  StartTcp();
  bool retry = false;
  if (modbus_ && modbusOptions_) modbus_->Start(*modbusOptions_, log_.get());
  if (noSerialPort_) {
    health_.port = PortState::None;
  } else {
    std::uint16_t portNumber = PortNumberFromText(view_.PortText());
    // Nobody is there to answer the dialog at an unattended start.
    if (portNumber == 0 && byHand) portNumber = view_.AskForPort(AvailablePorts(ports_, 1, kLastSelectablePort));
    health_.portNumber = portNumber;
    const std::string name = "port COM" + U16ToUtf8(IntToText(portNumber));
    const IoResult opened = portNumber != 0 ? link_.Open(portNumber) : IoResult::Failed("no port chosen");
    if (opened) {
      health_.port = PortState::Open;
      Log(name + " open");
    } else if (byHand) {
      health_.port = PortState::OpenFailed;
      Log(name + " open failed: " + opened.Text());
      ShowStatus();
      view_.ShowMessage(u"ComPort Open Error");
      // STOP pressed while the box was open wins: sampling must not start behind
      // a service that shows itself stopped.
      if (!model_.running) return;
    } else if (portNumber == 0) {
      health_.port = PortState::OpenFailed;
      NoteProblem(UserText(TextId::NoPortToOpen, {view_.PortText()}));
    } else {
      // Unattended: the adapter may be plugged in later, and nobody would
      // press START again.
      health_.port = PortState::Waiting;
      NoteProblem(UserText(TextId::PortCannotBeOpened, {u"COM" + IntToText(portNumber), UserText::FromUtf8(opened.Text()),
                                                          IntToText(KeptListening::kRetryMs / 1000)}));
      retry = true;
    }
    if (link_.IsOpen()) view_.EnablePortChoice(false);
  }
  byHandStart_ = byHand;
  health_.sampling = true;
  scheduler_.CycleAt(Now());  // the timer starts a full period
  view_.Start();
  view_.StartWatchTimer(WatchPeriodMs());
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
  if (modbus_) modbus_->Stop();
  if (record_) {
    // Nothing is seen while sampling stops.
    record_->Unseen(UtcAt(Now()));
    FlushRecord(true);
  }
  if (health_.port != PortState::Stopped) Log("stopped");
  health_.sampling = false;
  health_.port = PortState::Stopped;
  ShowStatus();
}

void MainWindow::StartTcp() {
  if (!tcpLink_ || !tcpEndpoint_ || tcpLink_->IsOpen()) return;
  tcp_->SetBindAddress(tcpEndpoint_->address);
  tcpLink_->Open(tcpEndpoint_->port);
}

void MainWindow::StartRetryTimer() { view_.StartRetryTimer(kRetryMs); }

void MainWindow::OnTcpListening(TcpLineService::Listening what) {
  const std::string where = tcpEndpoint_ ? U16ToUtf8(EndpointText(*tcpEndpoint_)) : std::string();
  switch (what) {
    case TcpLineService::Listening::On:
      health_.tcp = ServiceHealth::Tcp::Listening;
      Log("tcp listening on " + where);
      break;
    case TcpLineService::Listening::CannotYet:
      // The port is taken by another program, or the address is not this PC's:
      // the serial service goes on, the status bar tells, and it is tried again.
      health_.tcp = ServiceHealth::Tcp::Failed;
      Log("tcp cannot listen on " + where + (tcp_ ? " (" + tcp_->ListenFailure() + ")" : std::string()) + ", " +
          KeptListening::RetryText());
      break;
    case TcpLineService::Listening::Lost:
      health_.tcp = ServiceHealth::Tcp::Failed;
      health_.tcpClient.clear();
      Log("tcp listener failed, " + KeptListening::RetryText());
      break;
  }
  // START shows the status once it is done; a retry or a loss shows it now.
  if (health_.sampling) ShowStatus();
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
  NoteProblem(UserText(TextId::TcpClientNotReading, {UserText::FromUtf8(name)}));
  // The next client is served; this one would only fill VELDRIX's memory.
  if (tcp_) tcp_->DropClient();
}

void MainWindow::OnLinesDropped(std::size_t count, LinesDropped why) {
  const std::string lines = std::to_string(count) + (count == 1 ? " line" : " lines");
  const std::string port = "COM" + U16ToUtf8(IntToText(health_.portNumber));
  if (why == LinesDropped::TooMany) {
    const std::u16string com = u"COM" + IntToText(health_.portNumber);
    NoteProblem(count == 1 ? UserText(TextId::OneLineDropped, {com})
                           : UserText(TextId::LinesDropped, {com, IntToText(static_cast<std::int64_t>(count))}));
  } else if (!model_.running) {
    Log(lines + " left unanswered at STOP");
  } else {
    Log(port + ": " + lines + " left unanswered when the port closed");
  }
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
  if (!again) view_.StopRetryTimer();
  ShowStatus();
}

void MainWindow::OnTurn() { turns_.OnTurn(); }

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

}  // namespace veldrix

#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "control/monitor_state.h"
#include "screen/monitor_input.h"
#include "screen/monitor_lookup.h"
#include "peers/line/command_protocol.h"
#include "text/user_text.h"

namespace veldrix {

enum class PortState {
  Stopped,     // the service is stopped
  None,        // the service runs without a serial port (--port none)
  Open,        // serving
  OpenFailed,  // START could not open it ("ComPort Open Error")
  Retrying,    // it vanished; it is opened again every 2 s
  Waiting,     // an unattended START could not open it; it is tried again every 2 s
};

// What a passer-by and a peer can learn about the service: is the monitor
// being read, is the port served, what has the peer asked.
struct ServiceHealth {
  bool sampling = false;  // the service runs (sampling on)
  // The last sampling cycle's finding; none after START or a head entry until
  // the first cycle has run (the READ words were cleared).
  std::optional<MonitorState> monitor;
  // When a cycle last brought the monitor to the front (the pane's corner
  // was covered); the status bar says so for kBroughtForwardShownMs, so that
  // a person at the PC can see it, not for one tick only.
  std::optional<std::uint64_t> broughtForwardAtMs;
  static constexpr std::uint64_t kBroughtForwardShownMs = 5000;
  // Covered: what that cycle could not see, and the window over the first covered row.
  int coveredRows = 0;
  int offScreenRows = 0;
  WindowName coveredBy;
  // The last monitor action whose input was refused, and why (RefusalText);
  // empty once an action has gone through.
  UserText inputRefused;
  std::uint64_t lastReadMs = 0;                // clock time of the last cycle that read the monitor
  // A sample older than this is stale: three sampling intervals, 2 s at least.
  std::uint64_t staleAfterMs = 2000;
  PortState port = PortState::Stopped;
  std::uint16_t portNumber = 0;
  // The TCP listener, when there is one.
  // Failed: it could not listen, or the listener failed; tried again every 2 s.
  enum class Tcp { Off, Listening, Failed } tcp = Tcp::Off;
  std::u16string tcpEndpoint;  // "127.0.0.1:5020"
  std::u16string tcpClient;    // "" when no client
  // The Modbus TCP server's own status (ModbusService::Status), empty when it does not run.
  UserText modbus;
  // The MQTT broker's status (MqttService::Status), empty when there is none.
  UserText mqtt;
  std::uint64_t linesServed = 0;  // since START
  std::u16string lastCommand;     // the last line answered, trimmed
  bool logFailed = false;         // the traffic log can't be written
  std::u16string recordProblem;   // the VCD record can't be written: why ("" while it can)
  // The last thing that did not go as it should (a capture that failed, a
  // client dropped, lines dropped, a port that could not be opened at an
  // unattended start), and the local time it happened ("14:02:11"); kept
  // until the next START.
  UserText lastProblem;
  std::u16string lastProblemAt;
  // A head device the monitor did not take (its entry found no monitor, or its
  // input was refused): the monitor is not read until it has taken it.
  std::u16string headToEnter;
  // What of the settings file could not be used (a bad TcpPort, IntervalMs).
  std::u16string settingsProblem;
};

// How old a sample may be before STAT calls it stale, for a sampling interval.
std::uint64_t StaleAfterMs(std::uint32_t intervalMs);

// The status bar's three parts.
struct StatusTexts {
  std::u16string monitor;
  std::u16string port;
  std::u16string traffic;
  // The traffic part differs from the one given before at most in the count
  // of lines and the last command: the view may draw it a moment later.
  bool trafficCountsOnly = false;
};

// In the language of `texts`.
StatusTexts DescribeStatus(const ServiceHealth& health, std::uint64_t nowMs,
                           const TextCatalog& texts = EnglishTexts());
// The status bar's traffic part: the lines served, the last command, and
// the problems of the moment.
UserText TrafficStatus(const ServiceHealth& health);
// The status bar's monitor part, to be told in any language.
UserText MonitorStatus(const ServiceHealth& health, std::uint64_t nowMs);

// What STAT answers.
SampleHealth SampleHealthOf(const ServiceHealth& health, std::uint64_t nowMs);

// A window as the user is told of it: "Title" (Class, program.exe).
UserText WindowNameOf(const WindowName& name);
std::u16string WindowNameText(const WindowName& name, const TextCatalog& texts = EnglishTexts());
// What covers the rows, or that they lie off the screen: "3 rows covered by ...".
UserText CoverOf(int coveredRows, const WindowName& coveredBy, int offScreenRows);
std::u16string CoverText(int coveredRows, const WindowName& coveredBy, int offScreenRows,
                         const TextCatalog& texts = EnglishTexts());
// Why input for the monitor was refused: "... is over the click point".
UserText RefusalOf(const InputRefusal& refusal);
std::u16string RefusalText(const InputRefusal& refusal, const TextCatalog& texts = EnglishTexts());

}  // namespace veldrix

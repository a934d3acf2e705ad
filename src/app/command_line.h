#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peers/tcp_endpoint.h"
#include "text/user_text.h"

namespace veldrix {

// What VELDRIX was started with:
//   VELDRIX.exe [--port COMn|none] [--start] [--log FILE] [--ini FILE] [--tcp [ADDR:]PORT]
//               [--modbus [ADDR:]PORT] [--modbus-write] [--record FILE.vcd]
//               [--mqtt HOST[:PORT]] [--mqtt-name NAME] [--mqtt-write] [--mqtt-password-set PASSWORD]
//   VELDRIX.exe --version
//   VELDRIX.exe --calibrate [--ini FILE] [--log FILE]
// Each option that takes a value accepts it as the next argument or after "=".
struct CommandLine {
  std::optional<std::uint16_t> port;     // --port: COMn (or n), 1 to 255
  bool noSerialPort = false;             // --port none: serve no serial port (TCP only)
  bool start = false;                    // --start: press START once the window is up
  std::optional<std::u16string> logFile; // --log: the traffic log
  std::optional<std::u16string> iniFile; // --ini: another settings file
  std::optional<TcpEndpoint> tcp;        // --tcp: where to listen
  std::optional<TcpEndpoint> modbus;     // --modbus: where the Modbus TCP server listens
  bool modbusWrite = false;              // --modbus-write: Modbus clients may drive the monitor
  std::optional<std::u16string> recordFile;  // --record: a Value Change Dump of the relays' states
  bool version = false;                  // --version: tell the version and end, nothing else
  bool calibrate = false;                // --calibrate: find the grid, write it to the settings file, end
  std::optional<std::u16string> mqtt;    // --mqtt: the broker, HOST[:PORT]
  std::optional<std::u16string> mqttName;  // --mqtt-name: the rig's name in the topics
  bool mqttWrite = false;                // --mqtt-write: the broker's clients may drive the monitor
  // --mqtt-password-set: stored protected in the settings file, then VELDRIX ends.
  std::optional<std::string> mqttPasswordSet;
};

struct CommandLineResult {
  std::optional<CommandLine> options;  // none: `error` says why
  std::u16string error;
};

// The arguments after the program's name; `error` in the language of `texts`.
CommandLineResult ParseCommandLine(const std::vector<std::u16string>& args,
                                   const TextCatalog& texts = EnglishTexts());

// The usage text shown with a wrong command line.
std::u16string UsageText(const TextCatalog& texts = EnglishTexts());

// What --version tells: "VELDRIX " and the release version, one line ending in CR LF.
std::string VersionText();

}  // namespace veldrix

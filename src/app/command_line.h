#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "peers/tcp_endpoint.h"

namespace veldrix {

// What VELDRIX was started with:
//   VELDRIX.exe [--port COMn|none] [--start] [--log FILE] [--ini FILE] [--tcp [ADDR:]PORT]
//               [--modbus [ADDR:]PORT] [--modbus-write] [--mqtt HOST[:PORT]] [--mqtt-name NAME]
//               [--mqtt-write] [--mqtt-password-set PASSWORD]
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

// The arguments after the program's name.
CommandLineResult ParseCommandLine(const std::vector<std::u16string>& args);

// The usage text shown with a wrong command line.
std::u16string UsageText();

}  // namespace veldrix

#include "app/command_line.h"

#include "text/encoding.h"
#include "text/int_text.h"

namespace veldrix {

namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// "COM7", "com7" or "7"; nothing else.
std::optional<std::uint16_t> PortOf(const std::u16string& text) {
  std::u16string digits = text;
  if (text.size() > 3 && Upper(text[0]) == u'C' && Upper(text[1]) == u'O' && Upper(text[2]) == u'M') {
    digits = text.substr(3);
  }
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  const std::int32_t n = IntFromText(digits, 0);
  if (n < 1 || n > 255) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

}  // namespace

CommandLineResult ParseCommandLine(const std::vector<std::u16string>& args) {
  CommandLineResult result;
  CommandLine options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::u16string name = args[i];
    std::optional<std::u16string> inlineValue;
    const std::size_t eq = name.find(u'=');
    if (name.rfind(u"--", 0) == 0 && eq != std::u16string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    const bool takesValue =
        name == u"--port" || name == u"--log" || name == u"--ini" || name == u"--tcp" || name == u"--modbus" ||
                            name == u"--mqtt" || name == u"--mqtt-name" || name == u"--mqtt-password-set";
    if (name == u"--start" && !inlineValue) {
      options.start = true;
      continue;
    }
    if (name == u"--mqtt-write" && !inlineValue) {
      options.mqttWrite = true;
      continue;
    }
    if (name == u"--modbus-write" && !inlineValue) {
      options.modbusWrite = true;
      continue;
    }
    if (!takesValue) {
      result.error = u"Unknown option: " + args[i];
      return result;
    }
    std::u16string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    }
    if (value.empty()) {
      result.error = name + u" needs a value";
      return result;
    }
    if (name == u"--port" && (value == u"none" || value == u"NONE")) {
      options.port.reset();
      options.noSerialPort = true;
    } else if (name == u"--port") {
      options.noSerialPort = false;
      options.port = PortOf(value);
      if (!options.port) {
        result.error = u"Not a serial port: " + value;
        return result;
      }
    } else if (name == u"--log") {
      options.logFile = value;
    } else if (name == u"--ini") {
      options.iniFile = value;
    } else if (name == u"--tcp") {
      options.tcp = ParseTcpEndpoint(value, result.error);
      if (!options.tcp) return result;
    } else if (name == u"--mqtt") {
      options.mqtt = value;
    } else if (name == u"--mqtt-name") {
      options.mqttName = value;
    } else if (name == u"--mqtt-password-set") {
      options.mqttPasswordSet = U16ToUtf8(value);
    } else {
      options.modbus = ParseTcpEndpoint(value, result.error);
      if (!options.modbus) return result;
    }
  }
  result.options = options;
  return result;
}

std::u16string UsageText() {
  // One option a line, its text on the next: the box's font is proportional,
  // so columns would not line up.
  return u"VELDRIX.exe [--port COMn|none] [--start] [--log FILE] [--ini FILE] [--tcp [ADDR:]PORT]"
         u" [--modbus [ADDR:]PORT] [--modbus-write] [--mqtt HOST[:PORT]] [--mqtt-name NAME] [--mqtt-write]"
         u" [--mqtt-password-set PASSWORD]\r\n"
         u"\r\n"
         u"--port COMn\r\n    the serial port to serve (COM1 to COM255); none: no serial port\r\n"
         u"--start\r\n    press START once the window is up\r\n"
         u"--log FILE\r\n    write a traffic log to FILE\r\n"
         u"--ini FILE\r\n    use FILE as the settings file\r\n"
         u"--tcp [ADDR:]PORT\r\n    also serve the protocol on TCP (127.0.0.1 unless ADDR is given)\r\n"
         u"--modbus [ADDR:]PORT\r\n    also serve the states as a Modbus TCP server (127.0.0.1 unless ADDR is given)\r\n"
         u"--modbus-write\r\n    let Modbus clients write: enter the head device, invert devices\r\n"
         u"--mqtt HOST[:PORT]\r\n    publish the states to an MQTT broker (port 1883 unless given)\r\n"
         u"--mqtt-name NAME\r\n    the rig's name in the MQTT topics (the computer's name unless given)\r\n"
         u"--mqtt-write\r\n    let the broker's clients write: enter the head device, turn relays ON or OFF\r\n"
         u"--mqtt-password-set PASSWORD\r\n    store the broker's password for this Windows user, protected, and end";
}

}  // namespace veldrix

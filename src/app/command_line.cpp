/*
 * Reads the argument list in one pass into a local set of options and stops at the first error. An
 * argument is split at its equals sign if it starts with two dashes, matched against the plain
 * flags, then against the names that need a value. The options reach the result only after the
 * last check, so a failed parse hands over none that were half read. When an option is repeated,
 * the later one wins.
 */
#include "app/command_line.h"

#include "build_info.h"
#include "text/encoding.h"
#include "text/int_text.h"

namespace veldrix {

namespace {

// Only ASCII a to z change, so the result does not depend on the locale.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// "COM7", "com7" or "7"; nothing else.
std::optional<std::uint16_t> PortOf(const std::u16string& text) {
  std::u16string digits = text;
  // A bare "COM" is not longer than three characters, so it stays whole and fails the digit test
  // below.
  if (text.size() > 3 && Upper(text[0]) == u'C' && Upper(text[1]) == u'O' && Upper(text[2]) == u'M') {
    digits = text.substr(3);
  }
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  // Checked here because IntFromText also takes spaces, a sign and hex prefixes: "x7" would
  // otherwise pass as port 7.
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  const std::int32_t n = IntFromText(digits, 0);
  // Leading zeros are fine, so "COM007" gives 7, while "256" and "0" are refused.
  if (n < 1 || n > 255) return std::nullopt;
  return static_cast<std::uint16_t>(n);
}

}  // namespace

CommandLineResult ParseCommandLine(const std::vector<std::u16string>& args, const TextCatalog& texts) {
  CommandLineResult result;
  CommandLine options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::u16string name = args[i];
    std::optional<std::u16string> inlineValue;
    // The first equals sign splits, so "--log=a=b" gives the value "a=b".
    const std::size_t eq = name.find(u'=');
    if (name.rfind(u"--", 0) == 0 && eq != std::u16string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    // A name added here also needs its own branch below, or its value is read as a --modbus
    // endpoint.
    const bool takesValue =
        name == u"--port" || name == u"--log" || name == u"--ini" || name == u"--tcp" || name == u"--modbus" ||
        name == u"--record" || name == u"--mqtt" || name == u"--mqtt-name" || name == u"--mqtt-password-set";
    // A flag written with a value, such as "--start=1", matches none of these tests and ends as an
    // unknown option.
    if (name == u"--start" && !inlineValue) {
      options.start = true;
      continue;
    }
    if (name == u"--calibrate" && !inlineValue) {
      options.calibrate = true;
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
    if (name == u"--version" && !inlineValue) {
      options.version = true;
      continue;
    }
    if (!takesValue) {
      result.error = UserText(TextId::UnknownOption, {args[i]}).In(texts);
      return result;
    }
    std::u16string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, even if it starts with two dashes, and the loop
      // then skips it.
      value = args[++i];
    }
    if (value.empty()) {
      result.error = UserText(TextId::OptionNeedsValue, {name}).In(texts);
      return result;
    }
    // Both port branches set both fields, so "--port none --port 7" ends with port 7 and
    // noSerialPort false.
    if (name == u"--port" && (value == u"none" || value == u"NONE")) {
      options.port.reset();
      options.noSerialPort = true;
    } else if (name == u"--port") {
      options.noSerialPort = false;
      options.port = PortOf(value);
      if (!options.port) {
        result.error = UserText(TextId::NotASerialPort, {value}).In(texts);
        return result;
      }
    } else if (name == u"--log") {
      options.logFile = value;
    } else if (name == u"--record") {
      options.recordFile = value;
    } else if (name == u"--ini") {
      options.iniFile = value;
    } else if (name == u"--tcp") {
      // The parser is handed result.error directly, so a failure returns without setting a text
      // here.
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
  // Tested after the loop so that the order of the arguments does not matter.
  if (options.calibrate && (options.start || options.port || options.noSerialPort || options.tcp ||
                            options.modbus || options.modbusWrite)) {
    // It finds the grid and ends: it serves nothing.
    result.error = UserText(TextId::CalibrateOptions).In(texts);
    return result;
  }
  result.options = options;
  return result;
}

std::u16string UsageText(const TextCatalog& texts) {
  // One option a line, its text on the next: the box's font is proportional,
  // so columns would not line up.
  return UserText(TextId::Usage).In(texts);
}

std::string VersionText() { return std::string("VELDRIX ") + kReleaseVersion + "\r\n"; }

}  // namespace veldrix

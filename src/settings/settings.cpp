/*
 * Turns the INI file's texts into typed settings, and writes chosen keys back. Loading reads
 * everything from one IniFile; a number that does not parse gets its default, and a [Service]
 * interval outside its range also adds a line to serviceProblems. Each of the three saving
 * functions opens the file afresh, changes its keys in memory and then calls Save once. They
 * rethrow IniWriteError as SettingsSaveError, which carries the full path. No state is kept
 * between calls.
 */
#include "settings/settings.h"

#include <system_error>

#include "settings/ini_file.h"
#include "text/encoding.h"
#include "text/int_text.h"
#include "text/real_text.h"

namespace veldrix {

namespace {

// The file's section and key names, in file order. They are what users and
// their tools have in their files, so they never change.
constexpr char kForm[] = "Form";
constexpr char kLeft[] = "Left";
constexpr char kTop[] = "Top";
constexpr char kCom[] = "COM";
constexpr char kPortIndex[] = "PortIndex";
constexpr char kCapt[] = "Capt";
constexpr char kScale[] = "Scale";
constexpr char kService[] = "Service";
constexpr char kAutoStart[] = "AutoStart";
constexpr char kIntervalMs[] = "IntervalMs";
constexpr char kLogFile[] = "LogFile";
constexpr char kTcpPort[] = "TcpPort";
constexpr char kTcpBind[] = "TcpBind";
constexpr char kModbusPort[] = "ModbusPort";
constexpr char kModbusBind[] = "ModbusBind";
constexpr char kModbusWrite[] = "ModbusWrite";
constexpr char kModbusIdleSeconds[] = "ModbusIdleSeconds";
constexpr char kPointIntervalMs[] = "PointIntervalMs";
constexpr char kRecordFile[] = "RecordFile";
constexpr std::int32_t kLongestPointIntervalMs = 1000;
constexpr char kMqtt[] = "Mqtt";
constexpr std::int32_t kShortestIntervalMs = 50;
constexpr std::int32_t kLongestIntervalMs = 10000;

// Ties a key name to the geometry field it fills. The member pointer lets loading and saving walk
// the same table, so the two cannot disagree on a name.
struct GeometryKey {
  const char* name;
  std::int32_t CaptureGeometry::*field;
};
// The table's order is the order in which WriteGeometry writes the keys. Mind the two similar
// names: "pickXOff" is the first sample and "pickXOff0" the second. Scale is absent because it is
// a real number and is handled apart.
constexpr GeometryKey kGeometryKeys[] = {
    {"captW", &CaptureGeometry::captureWidth},   {"captH", &CaptureGeometry::captureHeight},
    {"captL", &CaptureGeometry::captureLeft},    {"pickXOff", &CaptureGeometry::firstSampleX},
    {"pickXOff0", &CaptureGeometry::secondSampleX}, {"pickYOff", &CaptureGeometry::rowOffset},
};

// Uses the overload of absolute() that reports through an error code: when the current directory
// cannot be found, the path comes back as given, and the save error being built still names the
// file.
std::filesystem::path FullPath(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full;
}

// Latin-1 is enough for any 8-bit file here, because IntFromText accepts only ASCII characters;
// any other byte, like an empty text, yields `def`.
std::int32_t ReadInteger(IniFile& ini, const char* section, const char* key, std::int32_t def) {
  return IntFromText(Latin1ToU16(ini.ReadString(section, key)), def);
}

// (a - b) div 2 in signed 32 bits: the difference wraps like 32-bit arithmetic,
// the division truncates toward zero (-101 div 2 = -50).
std::int32_t HalfDifference(std::int32_t a, std::int32_t b) {
  // The subtraction runs in 64 bits, where it cannot overflow, and the cast to unsigned does the
  // wrapping. A 1280 wide window on a 1920 wide screen gives 640 / 2 = 320; a window wider than
  // the screen gives a negative place.
  const auto diff = static_cast<std::uint32_t>(static_cast<std::int64_t>(a) - b);
  return static_cast<std::int32_t>(diff) / 2;
}

void WriteGeometry(IniFile& ini, const CaptureGeometry& g, char16_t decimalSeparator) {
  ini.WriteString(kCapt, kScale, U16ToLatin1(FormatGeneral15(g.scale, decimalSeparator)));
  for (const GeometryKey& key : kGeometryKeys) ini.WriteString(kCapt, key.name, U16ToLatin1(IntToText(g.*key.field)));
}

}  // namespace

std::filesystem::path SettingsPathFor(const std::filesystem::path& executable) {
  using String = std::filesystem::path::string_type;
  // Only the last path component is searched, so a dot in a directory's name is not taken for the
  // extension. "rig.v2.exe" becomes "rig.v2.ini", and a name without a dot just gets ".ini" added.
  const String name = executable.filename().native();
  const auto dot = name.rfind(static_cast<String::value_type>('.'));
  String iniName = (dot == String::npos ? name : name.substr(0, dot));
  for (const char c : std::string(".ini")) iniName.push_back(static_cast<String::value_type>(c));
  return executable.parent_path() / iniName;
}

// Builds the result field by field, mostly on top of the defaults its structs start with, so a
// value that is refused is simply not assigned.
SettingsLoadResult LoadSettings(const SettingsLoadInput& in) {
  IniFile ini(in.path);
  SettingsLoadResult out;

  out.left = ReadInteger(ini, kForm, kLeft, HalfDifference(in.screenWidth, in.windowWidth));
  out.top = ReadInteger(ini, kForm, kTop, HalfDifference(in.screenHeight, in.windowHeight));

  const std::int32_t portIndex = ReadInteger(ini, kCom, kPortIndex, 0);
  // A missing or malformed index counts as 0, the first entry. An index outside the present list
  // selects nothing: with 3 entries, 3 and -1 both leave portIndex empty.
  if (portIndex >= 0 && portIndex < in.portEntryCount) out.portIndex = portIndex;

  out.geometry = in.geometry;
  const std::string scale = ini.ReadString(kCapt, kScale);
  // Unlike the integer keys below, which fall back to the caller's current values, the scale falls
  // back to 1.0, whatever in.geometry holds.
  out.geometry.scale = 1.0;
  if (!scale.empty()) {
    if (const auto value = ParseRealText(Latin1ToU16(scale), in.decimalSeparator)) out.geometry.scale = *value;
  }
  for (const GeometryKey& key : kGeometryKeys) {
    out.geometry.*key.field = ReadInteger(ini, kCapt, key.name, in.geometry.*key.field);
  }

  const bool unicode = ini.FileEncoding() != IniFile::Encoding::Ansi;
  // Free texts may hold characters beyond ASCII, so the file's encoding decides how their bytes
  // are read. The caller's decoder is used only for an Ansi file, and Latin-1 stands in when none
  // was given.
  const auto text = [&](const char* key) {
    const std::string bytes = ini.ReadString(kService, key);
    if (unicode) return Utf8ToU16(bytes);
    return in.decodeAnsi ? in.decodeAnsi(bytes) : Latin1ToU16(bytes);
  };
  ServiceSettings& service = out.service;
  // Goes through the integer grammar, so "1", "+1" and "$1" all turn it on, while 2 does not.
  service.autoStart = ReadInteger(ini, kService, kAutoStart, 0) == 1;
  const std::int32_t interval = ReadInteger(ini, kService, kIntervalMs, ServiceSettings::kDefaultIntervalMs);
  // Both limits are allowed. The check comes before the cast to unsigned, which would turn a
  // negative number into a huge interval.
  if (interval >= kShortestIntervalMs && interval <= kLongestIntervalMs) {
    service.intervalMs = static_cast<std::uint32_t>(interval);
  } else {
    // The key is read again as text so that the message quotes what the file says; intervalMs
    // keeps its initial 500.
    out.serviceProblems.push_back(u"IntervalMs=" + text(kIntervalMs) + u" is not " + IntToText(kShortestIntervalMs) +
                                  u" to " + IntToText(kLongestIntervalMs) + u" (" +
                                  IntToText(ServiceSettings::kDefaultIntervalMs) + u" used)");
  }
  service.logFile = text(kLogFile);
  service.tcpPort = text(kTcpPort);
  service.tcpBind = text(kTcpBind);
  service.modbusPort = text(kModbusPort);
  service.modbusBind = text(kModbusBind);
  // Writes let the network drive the monitor: only a plain 1 turns them on.
  service.modbusWrite = ini.ReadString(kService, kModbusWrite) == "1";
  const std::int32_t idle = ReadInteger(ini, kService, kModbusIdleSeconds, ServiceSettings::kDefaultModbusIdleSeconds);
  // Zero and negative numbers leave the default of 60 seconds, without an entry in
  // serviceProblems.
  if (idle > 0) service.modbusIdleSeconds = static_cast<std::uint32_t>(idle);
  const std::int32_t points =
      ReadInteger(ini, kService, kPointIntervalMs, static_cast<std::int32_t>(ServiceSettings::kDefaultPointIntervalMs));
  // Here 0 is a valid value, meaning never, so only negative numbers and those above 1000 are
  // reported.
  if (points >= 0 && points <= kLongestPointIntervalMs) {
    service.pointIntervalMs = static_cast<std::uint32_t>(points);
  } else {
    out.serviceProblems.push_back(u"PointIntervalMs=" + text(kPointIntervalMs) + u" is not 0 to " +
                                  IntToText(kLongestPointIntervalMs) + u" (" +
                                  IntToText(ServiceSettings::kDefaultPointIntervalMs) + u" used)");
  }
  service.recordFile = text(kRecordFile);

  const auto mqttText = [&](const char* key) {
    const std::string bytes = ini.ReadString(kMqtt, key);
    if (unicode) return Utf8ToU16(bytes);
    return in.decodeAnsi ? in.decodeAnsi(bytes) : Latin1ToU16(bytes);
  };
  MqttSettings& mqtt = out.mqtt;
  mqtt.broker = mqttText("Broker");
  mqtt.name = mqttText("Name");
  mqtt.topicPrefix = mqttText("TopicPrefix");
  mqtt.user = mqttText("User");
  // Kept as the file's bytes, with no decoding: this is the protected form, not a text to show.
  mqtt.protectedPassword = ini.ReadString(kMqtt, "Password");
  mqtt.write = ini.ReadString(kMqtt, "Write") == "1";
  mqtt.discovery = ini.ReadString(kMqtt, "Discovery") == "1";
  return out;
}

void SaveSettings(const SettingsSaveInput& in) {
  // The file is read now, not at load: what the user or another program
  // wrote into it during the run ([Service], other sections, comments) goes
  // back as it stands, and only the ten keys below change.
  IniFile ini(in.path);
  const auto integer = [](std::int64_t v) { return U16ToLatin1(IntToText(v)); };
  try {
    ini.WriteString(kForm, kLeft, integer(in.left));
    ini.WriteString(kForm, kTop, integer(in.top));
    // The -1 of "no port" is written like any other number, and LoadSettings turns it back into an
    // empty portIndex.
    ini.WriteString(kCom, kPortIndex, integer(in.portIndex));
    WriteGeometry(ini, in.geometry, in.decimalSeparator);
    ini.Save(in.writeFile);
  } catch (const IniWriteError&) {
    throw SettingsSaveError(in.path);
  }
}

void SaveCaptureGeometry(const GeometrySaveInput& in) {
  IniFile ini(in.path);
  try {
    WriteGeometry(ini, in.geometry, in.decimalSeparator);
    ini.Save(in.writeFile);
  } catch (const IniWriteError&) {
    throw SettingsSaveError(in.path);
  }
}

// Section, key and value go in as the bytes given, with no conversion here, so the caller has to
// supply them in the form the file should hold.
void StoreSettingsValue(const std::filesystem::path& path, const std::string& section, const std::string& key,
                        const std::string& value, const AtomicFileWriter& writeFile) {
  IniFile ini(path);
  try {
    ini.WriteString(section, key, value);
    ini.Save(writeFile);
  } catch (const IniWriteError&) {
    throw SettingsSaveError(path);
  }
}

// The path is made absolute so that the message says where the file is even when a relative path
// was passed. what() gets the text in UTF-8 and Message() the same text in UTF-16.
SettingsSaveError::SettingsSaveError(const std::filesystem::path& path)
    : std::runtime_error(FullPath(path).u8string() + u8" に書き込めません"),
      message_(FullPath(path).u16string() + u" に書き込めません") {}

}  // namespace veldrix

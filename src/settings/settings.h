#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/capture_geometry.h"
#include "settings/ini_file.h"

namespace veldrix {

// The [Service] section: how the service runs on an unattended rig. A file
// without it means these defaults. Only read: the section belongs to the
// user, and SaveSettings leaves it in the file as it stands at the save.
struct ServiceSettings {
  static constexpr std::uint32_t kDefaultIntervalMs = 500;
  bool autoStart = false;                        // AutoStart=1: press START once the window is up
  std::uint32_t intervalMs = kDefaultIntervalMs;  // IntervalMs: 50 to 10000, anything else the default
  std::u16string logFile;                        // LogFile: the traffic log, "" for none
  std::u16string tcpPort;                        // TcpPort: serve on TCP too, "" for not
  std::u16string tcpBind;                        // TcpBind: the address to listen on, "" for 127.0.0.1
  // The Modbus TCP server.
  std::u16string modbusPort;  // ModbusPort: serve Modbus TCP on this port, "" for not
  std::u16string modbusBind;  // ModbusBind: the address to listen on, "" for 127.0.0.1
  bool modbusWrite = false;   // ModbusWrite=1, exactly: Modbus clients may write
  static constexpr std::uint32_t kDefaultModbusIdleSeconds = 60;
  // ModbusIdleSeconds: a client silent this long gives its place to a new one when all are taken
  std::uint32_t modbusIdleSeconds = kDefaultModbusIdleSeconds;
  static constexpr std::uint32_t kDefaultPointIntervalMs = 20;
  // PointIntervalMs: how often the sample points are read between two
  // captures, 0 for never; 0 to 1000, anything else the default
  std::uint32_t pointIntervalMs = kDefaultPointIntervalMs;
  std::u16string recordFile;  // RecordFile: a Value Change Dump of the relays' states, "" for none
};

// The [Mqtt] section: VELDRIX on an MQTT broker. Only read, as [Service] is,
// but for Password, which only VELDRIX writes (StoreSettingsValue), protected
// for the Windows user: never the password's text.
struct MqttSettings {
  std::u16string broker;       // Broker: HOST[:PORT], "" for none
  std::u16string name;         // Name: the rig's name in the topics, "" for the computer's name
  std::u16string topicPrefix;  // TopicPrefix: "" for veldrix
  std::u16string user;         // User: "" for none
  std::string protectedPassword;  // Password: as VELDRIX stored it
  bool write = false;          // Write=1, exactly: the broker's clients may drive the monitor
  bool discovery = false;      // Discovery=1: Home Assistant's discovery configs
};

struct SettingsLoadInput {
  std::filesystem::path path;
  std::int32_t screenWidth = 0, screenHeight = 0;  // primary screen
  std::int32_t windowWidth = 0, windowHeight = 0;  // outer size after DPI scaling
  int portEntryCount = 0;                          // entries in the port list
  CaptureGeometry geometry;                        // current values (defaults for the keys)
  char16_t decimalSeparator = u'.';
  // Text values of an 8-bit file are in the system's code page (Latin-1 by default).
  std::function<std::u16string(const std::string&)> decodeAnsi;
};

struct SettingsLoadResult {
  std::int32_t left = 0, top = 0;
  std::optional<int> portIndex;  // entry to select, or none
  CaptureGeometry geometry;
  ServiceSettings service;
  MqttSettings mqtt;
  // What of [Service] could not be used as written, for the user to see:
  // "IntervalMs=20 is not 50 to 10000 (500 used)".
  std::vector<std::u16string> serviceProblems;
};

struct SettingsSaveInput {
  std::filesystem::path path;
  std::int32_t left = 0, top = 0;
  int portIndex = -1;
  CaptureGeometry geometry;
  char16_t decimalSeparator = u'.';
  AtomicFileWriter writeFile;  // how the file is written in one step (WriteFileAtomically when none)
};

// The settings file beside the executable: the path with its extension replaced by ".ini".
std::filesystem::path SettingsPathFor(const std::filesystem::path& executable);

SettingsLoadResult LoadSettings(const SettingsLoadInput& in);
// Writes the ten keys in order into the file as it stands now, every other
// section, key and line kept, in one write of the whole file. Throws
// SettingsSaveError naming the file when it cannot be written, and the file
// then stays as it was; a file that is there but cannot be read (held open
// by another program) is not written, since its other lines would be lost.
// A file that is gone is made anew with the ten keys.
void SaveSettings(const SettingsSaveInput& in);

// The capture geometry alone, as a calibration finds it.
struct GeometrySaveInput {
  std::filesystem::path path;
  CaptureGeometry geometry;
  char16_t decimalSeparator = u'.';
  AtomicFileWriter writeFile;  // as SettingsSaveInput's
};

// Writes the seven keys of [Capt] into the file as it stands now, as
// SaveSettings does (every other key and line kept, one write, the same
// errors); the window's place and the port stay as the file has them.
void SaveCaptureGeometry(const GeometrySaveInput& in);

// Writes one key into the file as it stands now, everything else kept, in
// one write of the whole file (a file that is gone is made anew). Throws
// SettingsSaveError as SaveSettings does.
void StoreSettingsValue(const std::filesystem::path& path, const std::string& section, const std::string& key,
                        const std::string& value, const AtomicFileWriter& writeFile = {});

class SettingsSaveError : public std::runtime_error {
 public:
  explicit SettingsSaveError(const std::filesystem::path& path);
  const std::u16string& Message() const { return message_; }

 private:
  std::u16string message_;  // "<path> に書き込めません"
};

}  // namespace veldrix

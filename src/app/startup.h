#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/modbus_service.h"
#include "peers/tcp_endpoint.h"
#include "settings/settings.h"

namespace veldrix {

// What a start is to do, from the command line (which wins) and the settings
// file's [Service] section, worked out once when the window is created.
struct StartupPlan {
  std::filesystem::path logFile;        // the traffic log; empty: none
  std::filesystem::path recordFile;     // the VCD record (--record, RecordFile); empty: none
  bool startAtOnce = false;             // --start, AutoStart=1: START pressed once the window is up
  bool noSerialPort = false;            // --port none: TCP (or Modbus) only
  std::optional<TcpEndpoint> tcp;       // the line protocol on TCP too (--tcp, TcpPort/TcpBind)
  std::optional<ModbusOptions> modbus;  // the Modbus TCP server (--modbus, ModbusPort/ModbusBind/ModbusWrite)
  // What of the settings file could not be used, for the status bar and the
  // log: "IntervalMs=20 is not 50 to 10000 (500 used)".
  std::vector<std::u16string> settingsProblems;
};

// `loaded` is the settings file as read; `settingsPath` where it is: a
// LogFile that names no folder lives beside it, while --log is taken as given
// (from the current folder). Never fails: what cannot be used is left out and
// told in settingsProblems.
StartupPlan PlanStartup(const CommandLine& options, const SettingsLoadResult& loaded,
                        const std::filesystem::path& settingsPath);

}  // namespace veldrix

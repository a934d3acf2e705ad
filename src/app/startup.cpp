/*
 * Settles each question of a start in turn: log file, record file, starting at once, serial port,
 * TCP and Modbus. For paths and the TCP endpoint the command line wins outright, and the settings
 * are used only where it is silent. Problems gather in one list, those from reading the settings
 * first.
 */
#include "app/startup.h"

#include "text/encoding.h"

namespace veldrix {

StartupPlan PlanStartup(const CommandLine& options, const SettingsLoadResult& loaded,
                        const std::filesystem::path& settingsPath) {
  const ServiceSettings& service = loaded.service;
  StartupPlan plan;
  plan.settingsProblems = loaded.serviceProblems;

  plan.logFile = options.logFile ? std::filesystem::path(*options.logFile) : std::filesystem::path(service.logFile);
  // Only a relative path from the settings is rebased: "logs/a.txt" gets the settings folder in
  // front, while an empty one stays empty and so still means no log.
  if (!options.logFile && !plan.logFile.empty() && plan.logFile.is_relative()) {
    plan.logFile = settingsPath.parent_path() / plan.logFile;
  }
  // A RecordFile that names no folder lives beside the settings, as a LogFile does.
  plan.recordFile =
      options.recordFile ? std::filesystem::path(*options.recordFile) : std::filesystem::path(service.recordFile);
  if (!options.recordFile && !plan.recordFile.empty() && plan.recordFile.is_relative()) {
    plan.recordFile = settingsPath.parent_path() / plan.recordFile;
  }
  plan.startAtOnce = options.start || service.autoStart;
  plan.noSerialPort = options.noSerialPort;

  if (options.tcp) {
    plan.tcp = options.tcp;
  } else if (!service.tcpPort.empty()) {
    std::u16string error;
    plan.tcp = ParseTcpEndpoint(service.tcpBind.empty() ? service.tcpPort : service.tcpBind + u":" + service.tcpPort,
                                error);
    if (!plan.tcp) plan.settingsProblems.push_back(u"TcpPort and TcpBind not used: " + error);
  }

  std::string modbusProblem;
  plan.modbus = ModbusOptionsFrom(options, service, modbusProblem);
  if (!modbusProblem.empty()) plan.settingsProblems.push_back(Utf8ToU16(modbusProblem));
  return plan;
}

}  // namespace veldrix

// What a start is to do, from the command line and the settings file: the
// command line wins, a relative LogFile lives beside the settings file, and
// what cannot be used is told, not guessed.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <string>

namespace veldrix {
namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

CommandLine Options(std::initializer_list<std::u16string> args) {
  const CommandLineResult parsed = ParseCommandLine(std::vector<std::u16string>(args));
  EXPECT_TRUE(parsed.options.has_value()) << Narrow(parsed.error);
  return parsed.options.value_or(CommandLine{});
}

const std::filesystem::path kSettings = std::filesystem::path("C:") / "rig" / "VELDRIX.ini";

TEST(PlanStartup, TheTrafficLog) {
  struct Case {
    const char* name;
    std::initializer_list<std::u16string> args;
    std::u16string logFileKey;
    std::filesystem::path want;
  };
  const Case cases[] = {
      {"none asked for", {}, u"", ""},
      {"LogFile without a folder: beside the settings file", {}, u"traffic.log", kSettings.parent_path() / "traffic.log"},
      {"LogFile with a folder of its own", {}, u"logs/traffic.log", kSettings.parent_path() / "logs/traffic.log"},
      {"--log as given, and it wins", {u"--log", u"here.log"}, u"traffic.log", "here.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsLoadResult loaded;
    loaded.service.logFile = c.logFileKey;
    EXPECT_EQ(PlanStartup(Options(c.args), loaded, kSettings).logFile, c.want);
  }
}

TEST(PlanStartup, TheRecordFile) {
  struct Case {
    const char* name;
    std::initializer_list<std::u16string> args;
    std::u16string recordFileKey;
    std::filesystem::path want;
  };
  const Case cases[] = {
      {"none asked for", {}, u"", ""},
      {"RecordFile without a folder: beside the settings file", {}, u"rig.vcd", kSettings.parent_path() / "rig.vcd"},
      {"--record as given, and it wins", {u"--record", u"here.vcd"}, u"rig.vcd", "here.vcd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsLoadResult loaded;
    loaded.service.recordFile = c.recordFileKey;
    EXPECT_EQ(PlanStartup(Options(c.args), loaded, kSettings).recordFile, c.want);
  }
}

TEST(PlanStartup, StartAtOnceAndNoSerialPort) {
  SettingsLoadResult autoStart;
  autoStart.service.autoStart = true;
  EXPECT_FALSE(PlanStartup(Options({}), SettingsLoadResult{}, kSettings).startAtOnce);
  EXPECT_TRUE(PlanStartup(Options({u"--start"}), SettingsLoadResult{}, kSettings).startAtOnce);
  EXPECT_TRUE(PlanStartup(Options({}), autoStart, kSettings).startAtOnce);
  EXPECT_TRUE(PlanStartup(Options({u"--port", u"none"}), SettingsLoadResult{}, kSettings).noSerialPort);
}

TEST(PlanStartup, TheListenersFromTheCommandLineOrTheSettingsFile) {
  struct Case {
    const char* name;
    std::initializer_list<std::u16string> args;
    std::u16string tcpPort, tcpBind, modbusPort, modbusBind;
    bool modbusWrite;
    std::string tcp, modbus;  // "" for none
    bool writes;
    std::string problems;
  };
  const Case cases[] = {
      {"neither", {}, u"", u"", u"", u"", false, "", "", false, ""},
      {"the settings file", {}, u"5020", u"0.0.0.0", u"1502", u"", true, "0.0.0.0:5020", "127.0.0.1:1502", true, ""},
      {"the command line wins", {u"--tcp", u"6000", u"--modbus", u"10.0.0.1:502"}, u"5020", u"", u"1502", u"", false,
       "127.0.0.1:6000", "10.0.0.1:502", false, ""},
      {"--modbus-write with ModbusPort", {u"--modbus-write"}, u"", u"", u"1502", u"", false, "", "127.0.0.1:1502", true,
       ""},
      {"values that are no endpoint", {}, u"abc", u"", u"99999", u"", false, "", "", false,
       "TcpPort and TcpBind not used|ModbusPort and ModbusBind not used"},
      {"a bind address without a port", {}, u"", u"", u"", u"0.0.0.0", false, "", "", false,
       "ModbusBind not used: no ModbusPort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsLoadResult loaded;
    loaded.service.tcpPort = c.tcpPort;
    loaded.service.tcpBind = c.tcpBind;
    loaded.service.modbusPort = c.modbusPort;
    loaded.service.modbusBind = c.modbusBind;
    loaded.service.modbusWrite = c.modbusWrite;
    const StartupPlan plan = PlanStartup(Options(c.args), loaded, kSettings);
    EXPECT_EQ(plan.tcp ? Narrow(EndpointText(*plan.tcp)) : "", c.tcp);
    EXPECT_EQ(plan.modbus ? Narrow(EndpointText(plan.modbus->endpoint)) : "", c.modbus);
    if (plan.modbus) {
      EXPECT_EQ(plan.modbus->writes, c.writes);
    }
    std::string problems;
    for (const std::u16string& p : plan.settingsProblems) {
      const std::string text = Narrow(p);
      problems += (problems.empty() ? "" : "|") + text.substr(0, text.find(':'));
      if (text.find("no ModbusPort") != std::string::npos) problems = text;
    }
    EXPECT_EQ(problems, c.problems);
  }
}

TEST(PlanStartup, TheSettingsFilesOwnProblemsComeFirst) {
  SettingsLoadResult loaded;
  loaded.serviceProblems = {u"IntervalMs=20 is not 50 to 10000 (500 used)"};
  loaded.service.tcpPort = u"abc";
  const StartupPlan plan = PlanStartup(Options({}), loaded, kSettings);
  ASSERT_EQ(plan.settingsProblems.size(), 2u);
  EXPECT_EQ(Narrow(plan.settingsProblems[0]), "IntervalMs=20 is not 50 to 10000 (500 used)");
}

}  // namespace
}  // namespace veldrix

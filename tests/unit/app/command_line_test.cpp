// The command line: what each option sets, and every way to get it wrong.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace veldrix {
namespace {

using Args = std::vector<std::u16string>;

// An empty argument list is a success, not an error: options is filled in, and what was not asked
// for stays unset or false.
TEST(CommandLine, NoArgumentsMeansTheDefaults) {
  const CommandLineResult r = ParseCommandLine({});
  // ASSERT, not EXPECT: the lines below reach through options, so the test has to end here if
  // parsing was refused.
  ASSERT_TRUE(r.options);
  EXPECT_FALSE(r.options->port);
  EXPECT_FALSE(r.options->start);
  EXPECT_FALSE(r.options->logFile);
  EXPECT_FALSE(r.options->iniFile);
  EXPECT_FALSE(r.options->tcp);
  EXPECT_FALSE(r.options->modbus);
  EXPECT_FALSE(r.options->modbusWrite);
  EXPECT_FALSE(r.options->version);
}

// --version is told whatever else the command line asks for; it starts nothing.
TEST(CommandLine, VersionAloneOrAmongOtherOptions) {
  // The second list puts --version last, after a port and --start, so the options before it must
  // not hide it.
  for (const Args& args : {Args{u"--version"}, Args{u"--port", u"COM7", u"--start", u"--version"}}) {
    const CommandLineResult r = ParseCommandLine(args);
    // The error is UTF-16, which is narrowed unit by unit for the failure message; that is enough
    // for ASCII text.
    ASSERT_TRUE(r.options) << std::string(r.error.begin(), r.error.end());
    EXPECT_TRUE(r.options->version);
  }
  // regex_match has to cover the whole text, so the closing CR LF and exactly three numbers are
  // required; a suffix after the third number would fail.
  EXPECT_TRUE(std::regex_match(VersionText(), std::regex("VELDRIX [0-9]+\\.[0-9]+\\.[0-9]+\r\n"))) << VersionText();
}

TEST(CommandLine, ModbusLikeTcp) {
  struct Case {
    Args args;
    std::u16string endpoint;  // "": refused
    bool writes;
  };
  const Case cases[] = {
      {{u"--modbus", u"502"}, u"127.0.0.1:502", false},
      {{u"--modbus=0.0.0.0:1502", u"--modbus-write"}, u"0.0.0.0:1502", true},
      {{u"--modbus-write", u"--modbus", u"10.1.2.3:502", u"--tcp", u"5020"}, u"10.1.2.3:502", true},
  };
  for (const Case& c : cases) {
    const CommandLineResult r = ParseCommandLine(c.args);
    ASSERT_TRUE(r.options) << std::string(r.error.begin(), r.error.end());
    ASSERT_TRUE(r.options->modbus);
    EXPECT_EQ(EndpointText(*r.options->modbus), c.endpoint);
    EXPECT_EQ(r.options->modbusWrite, c.writes);
  }
  const CommandLineResult writesAlone = ParseCommandLine({u"--modbus-write"});
  ASSERT_TRUE(writesAlone.options);
  EXPECT_FALSE(writesAlone.options->modbus) << "writes alone start no server";
}

TEST(CommandLine, TheMqttOptions) {
  // Both spellings are mixed here, the value as the next argument and after an equals sign. The
  // password is one argument, so its space is kept; it comes back as a std::string, while the name
  // and the address stay UTF-16.
  const CommandLineResult r = ParseCommandLine({u"--mqtt", u"10.0.0.5:1884", u"--mqtt-name=press-4", u"--mqtt-write",
                                                u"--mqtt-password-set", u"se cret"});
  ASSERT_TRUE(r.options) << std::string(r.error.begin(), r.error.end());
  EXPECT_EQ(r.options->mqtt, u"10.0.0.5:1884");
  EXPECT_EQ(r.options->mqttName, u"press-4");
  EXPECT_TRUE(r.options->mqttWrite);
  EXPECT_EQ(r.options->mqttPasswordSet, std::optional<std::string>("se cret"));
  const CommandLineResult none = ParseCommandLine({});
  ASSERT_TRUE(none.options);
  EXPECT_FALSE(none.options->mqtt || none.options->mqttName || none.options->mqttWrite ||
               none.options->mqttPasswordSet);
  // Four ways to be refused: no value at the end of the line, an empty value after the equals
  // sign, a value given to a plain flag, and a password option without its password.
  for (const Args& bad : {Args{u"--mqtt"}, Args{u"--mqtt-name="}, Args{u"--mqtt-write=1"}, Args{u"--mqtt-password-set"}}) {
    const CommandLineResult refused = ParseCommandLine(bad);
    EXPECT_FALSE(refused.options) << std::string(bad[0].begin(), bad[0].end());
  }
}

TEST(CommandLine, EveryOptionInBothSpellings) {
  // A value may contain spaces and backslashes, as the log path does, and comes back unchanged;
  // the port is reduced to its number, COM7 to 7.
  const CommandLineResult r =
      ParseCommandLine({u"--port", u"COM7", u"--start", u"--log=C:\\logs\\rig 1.log", u"--ini", u"D:\\rig.ini",
                        u"--tcp=127.0.0.1:5020"});
  ASSERT_TRUE(r.options) << std::string(r.error.begin(), r.error.end());
  EXPECT_EQ(r.options->port, 7);
  EXPECT_TRUE(r.options->start);
  EXPECT_EQ(r.options->logFile, u"C:\\logs\\rig 1.log");
  EXPECT_EQ(r.options->iniFile, u"D:\\rig.ini");
  ASSERT_TRUE(r.options->tcp);
  EXPECT_EQ(EndpointText(*r.options->tcp), u"127.0.0.1:5020");
}

TEST(CommandLine, PortsAreComNOrN) {
  struct Case {
    std::u16string value;
    int port;  // 0: refused
  };
  // The prefix is optional and its case is ignored; the number runs from 1 to 255, so 0 is free to
  // mark the refused cases. The whole value must fit: a trailing dot, an inner space or a sign
  // refuses it, and so does COM0007, although its digits make 7.
  const Case cases[] = {{u"COM7", 7},   {u"com12", 12},  {u"3", 3},     {u"COM255", 255}, {u"COM0", 0},
                        {u"COM256", 0}, {u"COM7.", 0},   {u"COM", 0},   {u"COMx", 0},     {u"-1", 0},
                        {u"COM 7", 0},  {u"$10", 0},     {u"COM0007", 0}};
  for (const Case& c : cases) {
    const CommandLineResult r = ParseCommandLine({u"--port", c.value});
    if (c.port == 0) {
      EXPECT_FALSE(r.options) << std::string(c.value.begin(), c.value.end());
      // Only the presence of the refused value is checked here, so the wording around it may
      // change without breaking this test.
      EXPECT_NE(r.error.find(c.value), std::u16string::npos);
    } else {
      ASSERT_TRUE(r.options) << std::string(c.value.begin(), c.value.end());
      EXPECT_EQ(r.options->port, c.port);
    }
  }
}

TEST(CommandLine, PortNoneServesTcpOnly) {
  const CommandLineResult r = ParseCommandLine({u"--port", u"none", u"--tcp", u"5020"});
  ASSERT_TRUE(r.options);
  // With none, port stays unset just as when --port is not given, so noSerialPort is what tells
  // the two apart.
  EXPECT_TRUE(r.options->noSerialPort);
  EXPECT_FALSE(r.options->port);
  ASSERT_TRUE(r.options->tcp);
  EXPECT_EQ(EndpointText(*r.options->tcp), u"127.0.0.1:5020");
}

TEST(CommandLine, WrongCommandLinesSayWhatIsWrong) {
  struct Case {
    Args args;
    std::u16string error;
  };
  // A flag given a value is reported as unknown with the whole argument, while an empty value
  // counts as a missing one, whether it follows an equals sign or is an argument of its own.
  // Address errors quote only the part at fault: 1.2.3:502 is reported as 1.2.3. The --calibrate
  // conflict is found whichever option comes first, as --port none before it shows.
  const Case cases[] = {
      {{u"--help"}, u"Unknown option: --help"},
      {{u"/start"}, u"Unknown option: /start"},
      {{u"COM7"}, u"Unknown option: COM7"},
      {{u"--port"}, u"--port needs a value"},
      {{u"--log="}, u"--log needs a value"},
      {{u"--ini", u""}, u"--ini needs a value"},
      {{u"--start=1"}, u"Unknown option: --start=1"},
      {{u"--start", u"--tcp"}, u"--tcp needs a value"},
      {{u"--tcp", u"70000"}, u"Not a TCP port (1 to 65535): 70000"},
      {{u"--tcp=host:5020"}, u"Not an IPv4 address: host"},
      {{u"--modbus"}, u"--modbus needs a value"},
      {{u"--modbus", u"0"}, u"Not a TCP port (1 to 65535): 0"},
      {{u"--modbus=1.2.3:502"}, u"Not an IPv4 address: 1.2.3"},
      {{u"--modbus-write=1"}, u"Unknown option: --modbus-write=1"},
      {{u"--version=1"}, u"Unknown option: --version=1"},
      {{u"-v"}, u"Unknown option: -v"},
      {{u"--calibrate=1"}, u"Unknown option: --calibrate=1"},
      {{u"--calibrate", u"--start"}, u"--calibrate takes only --ini and --log"},
      {{u"--port", u"none", u"--calibrate"}, u"--calibrate takes only --ini and --log"},
      {{u"--calibrate", u"--tcp", u"5020"}, u"--calibrate takes only --ini and --log"},
  };
  for (const Case& c : cases) {
    const CommandLineResult r = ParseCommandLine(c.args);
    EXPECT_FALSE(r.options);
    // The full text is compared, so rewording a message in the parser means changing the table
    // above too.
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(CommandLine, RecordTakesAFile) {
  // Both spellings must give the same file name, space included.
  for (const std::vector<std::u16string>& args : {std::vector<std::u16string>{u"--record", u"rig 3.vcd"},
                                                  std::vector<std::u16string>{u"--record=rig 3.vcd"}}) {
    const CommandLineResult r = ParseCommandLine(args);
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->recordFile, std::optional<std::u16string>(u"rig 3.vcd"));
  }
  EXPECT_EQ(ParseCommandLine({u"--record"}).error, u"--record needs a value");
}

TEST(CommandLine, CalibrateTakesTheSettingsFileAndTheLog) {
  // The two options that --calibrate allows stand on either side of it, so neither order may
  // trigger the conflict error.
  const CommandLineResult r = ParseCommandLine({u"--ini", u"rig.ini", u"--calibrate", u"--log=cal.log"});
  ASSERT_TRUE(r.options) << std::string(r.error.begin(), r.error.end());
  EXPECT_TRUE(r.options->calibrate);
  EXPECT_EQ(r.options->iniFile, u"rig.ini");
  EXPECT_EQ(r.options->logFile, u"cal.log");
  EXPECT_FALSE(ParseCommandLine({u"--start"}).options->calibrate);
}

TEST(CommandLine, TheUsageNamesEveryOption) {
  const std::u16string usage = UsageText();
  // --modbus is searched for together with its argument, because the bare name would also be found
  // inside --modbus-write and prove nothing.
  for (const char16_t* option : {u"--port", u"--start", u"--log", u"--ini", u"--tcp", u"--modbus [ADDR:]PORT", u"--modbus-write",
                                 u"--record FILE.vcd", u"--version", u"--calibrate"}) {
    EXPECT_NE(usage.find(option), std::u16string::npos);
  }
}

}  // namespace
}  // namespace veldrix

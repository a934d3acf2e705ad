#include "settings/settings.h"

#include "sim/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace veldrix {
namespace {

namespace fs = std::filesystem;

TEST(SettingsPath, ExtensionReplacedByIni) {
  struct Case {
    fs::path exe;
    fs::path ini;
  };
  const Case cases[] = {
      {fs::path("dir") / "VELDRIX.exe", fs::path("dir") / "VELDRIX.ini"},
      {fs::path("dir") / "VELDRIX", fs::path("dir") / "VELDRIX.ini"},
      {fs::path("dir.d") / "VELDRIX", fs::path("dir.d") / "VELDRIX.ini"},  // only the file name counts
      {fs::path("dir") / "my.tool.exe", fs::path("dir") / "my.tool.ini"},
      {fs::path("dir") / "tool.", fs::path("dir") / "tool.ini"},
      {fs::path("dir") / ".exe", fs::path("dir") / ".ini"},
      {fs::path("VELDRIX.EXE"), fs::path("VELDRIX.ini")},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsPathFor(c.exe), c.ini) << c.exe;
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    load_.path = path_;
    load_.screenWidth = 1920;
    load_.screenHeight = 1080;
    load_.windowWidth = 400;
    load_.windowHeight = 301;
    load_.portEntryCount = 3;
  }

  void WriteFile(const std::string& content) { WriteBytes(path_, content); }
  std::string ReadFile() const { return ReadBytes(path_); }
  SettingsLoadResult LoadWith(const std::string& content) {
    WriteFile(content);
    return LoadSettings(load_);
  }

  TempFolder folder_{"veldrix_settings_"};
  const fs::path dir_ = folder_.Path();
  const fs::path path_ = dir_ / "VELDRIX.ini";
  SettingsLoadInput load_;
};

TEST_F(SettingsTest, NoFileGivesTheDefaults) {
  const SettingsLoadResult r = LoadSettings(load_);
  EXPECT_EQ(r.left, 760);
  EXPECT_EQ(r.top, 389);  // 779 div 2
  EXPECT_EQ(r.portIndex, 0);
  EXPECT_EQ(r.geometry.scale, 1.0);
  EXPECT_EQ(r.geometry.captureWidth, 475);
  EXPECT_EQ(r.geometry.captureHeight, 1188);
  EXPECT_EQ(r.geometry.captureLeft, 270);
  EXPECT_EQ(r.geometry.firstSampleX, 454);
  EXPECT_EQ(r.geometry.secondSampleX, 220);
  EXPECT_EQ(r.geometry.rowOffset, 10);
  EXPECT_FALSE(fs::exists(path_));  // loading never creates the file
}

TEST_F(SettingsTest, WindowPositionDefaultTruncatesTowardZero) {
  struct Case {
    std::int32_t screen, window, expected;
  };
  const Case cases[] = {{1920, 1921, 0}, {1920, 1923, -1}, {0, 101, -50}, {1920, 1920, 0}, {1921, 0, 960}};
  for (const Case& c : cases) {
    load_.screenWidth = c.screen;
    load_.windowWidth = c.window;
    EXPECT_EQ(LoadSettings(load_).left, c.expected) << c.screen << " - " << c.window;
  }
}

TEST_F(SettingsTest, PortIndexSelectsOnlyAnExistingEntry) {
  struct Case {
    std::string value;
    int count;
    std::optional<int> selected;
  };
  const Case cases[] = {
      {"0", 3, 0},          {"2", 3, 2},           {"3", 3, std::nullopt}, {"7", 3, std::nullopt},
      {"-1", 3, std::nullopt}, {"-5", 3, std::nullopt}, {"0", 0, std::nullopt}, {"abc", 3, 0},
      {"", 3, 0},           {"$1", 3, 1},
  };
  for (const Case& c : cases) {
    load_.portEntryCount = c.count;
    EXPECT_EQ(LoadWith("[COM]\r\nPortIndex=" + c.value + "\r\n").portIndex, c.selected) << c.value << " of " << c.count;
  }
}

TEST_F(SettingsTest, ScaleValues) {
  struct Case {
    std::string value;
    char16_t separator;
    double scale;
  };
  const Case cases[] = {
      {"1.25", u'.', 1.25}, {"", u'.', 1.0},      {"1,25", u'.', 1.0},  {"1,25", u',', 1.25},
      {"abc", u'.', 1.0},   {" 0.8 ", u'.', 0.8}, {"\"2.5\"", u'.', 2.5}, {"1E-7", u'.', 1e-7},
      {"-0.5", u'.', -0.5}, {"1E400", u'.', 1.0},
  };
  for (const Case& c : cases) {
    load_.decimalSeparator = c.separator;
    EXPECT_EQ(LoadWith("[Capt]\r\nScale=" + c.value + "\r\n").geometry.scale, c.scale) << c.value;
  }
}

TEST_F(SettingsTest, IntegerValuesFollowTheIntegerRule) {
  struct Case {
    std::string value;
    std::int32_t captureWidth;
  };
  const Case cases[] = {
      {"abc", 475}, {"$1F4", 500}, {"0x1F4", 500}, {"  500  ", 500}, {"500 px", 475},
      {"-8", -8},   {"", 475},     {"'600'", 600}, {"99999999999", 475},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadWith("[Capt]\r\ncaptW=" + c.value + "\r\n").geometry.captureWidth, c.captureWidth) << c.value;
  }
}

TEST_F(SettingsTest, GeometryDefaultsAreTheCurrentValues) {
  load_.geometry.captureWidth = 1;
  load_.geometry.captureHeight = 2;
  load_.geometry.captureLeft = 3;
  load_.geometry.firstSampleX = 4;
  load_.geometry.secondSampleX = 5;
  load_.geometry.rowOffset = 6;
  load_.geometry.scale = 9.0;  // the scale's default is always 1.0
  const SettingsLoadResult r = LoadWith("[Capt]\r\ncaptH=x\r\npickXOff0=55\r\n");
  EXPECT_EQ(r.geometry.captureWidth, 1);
  EXPECT_EQ(r.geometry.captureHeight, 2);
  EXPECT_EQ(r.geometry.captureLeft, 3);
  EXPECT_EQ(r.geometry.firstSampleX, 4);
  EXPECT_EQ(r.geometry.secondSampleX, 55);
  EXPECT_EQ(r.geometry.rowOffset, 6);
  EXPECT_EQ(r.geometry.scale, 1.0);
}

TEST_F(SettingsTest, SectionAndKeyNamesIgnoreCase) {
  const SettingsLoadResult r = LoadWith("[capt]\r\nCAPTW=600\r\nPICKXOFF=1\r\npickxoff0=2\r\n[form]\r\nleft=-3\r\n");
  EXPECT_EQ(r.geometry.captureWidth, 600);
  EXPECT_EQ(r.geometry.firstSampleX, 1);
  EXPECT_EQ(r.geometry.secondSampleX, 2);
  EXPECT_EQ(r.left, -3);
}

TEST_F(SettingsTest, FirstSaveCreatesTheFileInTableOrder) {
  SettingsSaveInput save;
  save.path = path_;
  save.left = 760;
  save.top = -8;
  save.portIndex = -1;
  SaveSettings(save);
  EXPECT_EQ(ReadFile(),
            "[Form]\r\nLeft=760\r\nTop=-8\r\n"
            "\r\n[COM]\r\nPortIndex=-1\r\n"
            "\r\n[Capt]\r\nScale=1\r\ncaptW=475\r\ncaptH=1188\r\ncaptL=270\r\n"
            "pickXOff=454\r\npickXOff0=220\r\npickYOff=10\r\n"
            "\r\n[Service]\r\nAutoStart=0\r\nIntervalMs=500\r\nLogFile=\r\nTcpPort=\r\nTcpBind=\r\n");
}

TEST_F(SettingsTest, SaveThenLoadRoundTrips) {
  struct Case {
    double scale;
    char16_t separator;
    std::string text;
  };
  const Case cases[] = {{1.25, u'.', "1.25"}, {0.8, u'.', "0.8"},         {1.25, u',', "1,25"},
                        {1e-7, u'.', "1E-7"}, {1.0 / 3.0, u'.', "0.333333333333333"}};
  for (const Case& c : cases) {
    SettingsSaveInput save;
    save.path = path_;
    save.left = -1920;
    save.top = 5;
    save.portIndex = 2;
    save.geometry = {c.scale, 1, -2, 3, 4, 5, -6};
    save.decimalSeparator = c.separator;
    SaveSettings(save);
    EXPECT_NE(ReadFile().find("\r\nScale=" + c.text + "\r\n"), std::string::npos) << ReadFile();

    load_.decimalSeparator = c.separator;
    const SettingsLoadResult r = LoadSettings(load_);
    EXPECT_EQ(r.left, -1920);
    EXPECT_EQ(r.top, 5);
    EXPECT_EQ(r.portIndex, 2);
    EXPECT_NEAR(r.geometry.scale, c.scale, c.scale * 1e-14);
    EXPECT_EQ(r.geometry.captureWidth, 1);
    EXPECT_EQ(r.geometry.captureHeight, -2);
    EXPECT_EQ(r.geometry.captureLeft, 3);
    EXPECT_EQ(r.geometry.secondSampleX, 4);
    EXPECT_EQ(r.geometry.firstSampleX, 5);
    EXPECT_EQ(r.geometry.rowOffset, -6);
  }
}

TEST_F(SettingsTest, ScaleSavedUnderACommaReadsOneUnderAFullStop) {
  SettingsSaveInput save;
  save.path = path_;
  save.geometry.scale = 1.25;
  save.decimalSeparator = u',';
  SaveSettings(save);
  load_.decimalSeparator = u'.';
  EXPECT_EQ(LoadSettings(load_).geometry.scale, 1.0);
}

TEST_F(SettingsTest, SaveKeepsForeignContentByteForByte) {
  WriteFile(
      "; hand-written notes\r\n"
      "[Tools]\r\n"
      "Editor=notepad.exe\r\n"
      "\r\n"
      "[form]\r\n"
      "LEFT = 1\r\n"
      "Maximized=0\r\n"
      "; end of form\r\n"
      "[Capt]\r\n"
      "Scale=\"2.5\"\r\n"
      "captW = 600\r\n"
      "Extra=keep\r\n");
  SettingsSaveInput save;
  save.path = path_;
  save.left = 10;
  save.top = 20;
  save.portIndex = 1;
  SaveSettings(save);
  EXPECT_EQ(ReadFile(),
            "; hand-written notes\r\n"
            "[Tools]\r\n"
            "Editor=notepad.exe\r\n"
            "\r\n"
            "[form]\r\n"
            "LEFT=10\r\n"
            "Maximized=0\r\n"
            "Top=20\r\n"
            "; end of form\r\n"
            "[Capt]\r\n"
            "Scale=1\r\n"
            "captW=475\r\n"
            "Extra=keep\r\n"
            "captH=1188\r\n"
            "captL=270\r\n"
            "pickXOff=454\r\n"
            "pickXOff0=220\r\n"
            "pickYOff=10\r\n"
            "\r\n"
            "[COM]\r\n"
            "PortIndex=1\r\n"
            "\r\n"
            "[Service]\r\n"
            "AutoStart=0\r\n"
            "IntervalMs=500\r\n"
            "LogFile=\r\n"
            "TcpPort=\r\n"
            "TcpBind=\r\n");
}

// The [Service] keys of an unattended rig: defaults without them, the values
// in force with them, and written back as they were read.
TEST_F(SettingsTest, ServiceKeysReadWithTheirRulesAndWrittenBackAsRead) {
  struct Case {
    std::string section;
    bool autoStart;
    std::uint32_t intervalMs;
  };
  const Case cases[] = {
      {"", false, 500},
      {"[Service]\r\nAutoStart=1\r\nIntervalMs=100\r\n", true, 100},
      {"[service]\r\nautostart=1\r\nINTERVALMS=50\r\n", true, 50},
      {"[Service]\r\nAutoStart=yes\r\nIntervalMs=49\r\n", false, 500},
      {"[Service]\r\nAutoStart=2\r\nIntervalMs=10001\r\n", false, 500},
      {"[Service]\r\nAutoStart=0\r\nIntervalMs=$2710\r\n", false, 10000},
      {"[Service]\r\nIntervalMs=fast\r\n", false, 500},
  };
  for (const Case& c : cases) {
    const SettingsLoadResult r = LoadWith("[Form]\r\nLeft=1\r\n" + c.section);
    EXPECT_EQ(r.service.autoStart, c.autoStart) << c.section;
    EXPECT_EQ(r.service.intervalMs, c.intervalMs) << c.section;
  }

  const SettingsLoadResult r = LoadWith("[Service]\r\nLogFile=C:\\logs\\rig\xE9.log\r\nTcpPort=5020\r\nTcpBind=0.0.0.0\r\n");
  EXPECT_EQ(r.service.logFile, u"C:\\logs\\rig\u00E9.log");  // an 8-bit file in the code page (Latin-1 here)
  EXPECT_EQ(r.service.tcpPort, u"5020");
  EXPECT_EQ(r.service.tcpBind, u"0.0.0.0");
  SettingsSaveInput save;
  save.path = path_;
  save.service = r.service;
  SaveSettings(save);
  EXPECT_NE(ReadFile().find("[Service]\r\nLogFile=C:\\logs\\rig\xE9.log\r\nTcpPort=5020\r\nTcpBind=0.0.0.0\r\n"
                            "AutoStart=0\r\nIntervalMs=500\r\n"),
            std::string::npos)
      << ReadFile();
}

// The Modbus keys are only read: a save leaves them as written, and adds
// none to a file that has none (the layout above stays as it was).
TEST_F(SettingsTest, ModbusKeysAreReadAndLeftInTheFileAsWritten) {
  struct Case {
    std::string section;
    std::u16string port, bind;
    bool writes;
  };
  const Case cases[] = {
      {"ModbusPort=502\r\nModbusBind=0.0.0.0\r\nModbusWrite=1\r\n", u"502", u"0.0.0.0", true},
      {"modbusport = \"1502\"\r\nModbusWrite= 1 \r\n", u"1502", u"", true},
      {"ModbusPort=port\r\nModbusWrite=01\r\n", u"port", u"", false},
      {"ModbusWrite=yes\r\n", u"", u"", false},
      {"ModbusWrite=$1\r\n", u"", u"", false},
  };
  for (const Case& c : cases) {
    const std::string file = "[Service]\r\n" + c.section;
    const SettingsLoadResult r = LoadWith(file);
    EXPECT_EQ(r.service.modbusPort, c.port) << c.section;
    EXPECT_EQ(r.service.modbusBind, c.bind) << c.section;
    EXPECT_EQ(r.service.modbusWrite, c.writes) << c.section;
    SettingsSaveInput save;
    save.path = path_;
    save.service = r.service;
    SaveSettings(save);
    EXPECT_EQ(ReadFile().rfind(file, 0), 0u) << ReadFile();
  }
}

TEST_F(SettingsTest, AServiceKeyInAUnicodeFileIsUnicode) {
  WriteFile("\xEF\xBB\xBF[Service]\r\nLogFile=D:\\ログ\\rig.log\r\n");
  const SettingsLoadResult r = LoadSettings(load_);
  EXPECT_EQ(r.service.logFile, u"D:\\ログ\\rig.log");
  SettingsSaveInput save;
  save.path = path_;
  save.service = r.service;
  SaveSettings(save);
  EXPECT_EQ(ReadFile().rfind("\xEF\xBB\xBF[Service]\r\nLogFile=D:\\ログ\\rig.log\r\n", 0), 0u) << ReadFile();
}

TEST_F(SettingsTest, SaveErrorNamesTheFullPath) {
  const fs::path bad = dir_ / "missing" / "VELDRIX.ini";
  SettingsSaveInput save;
  save.path = bad;
  try {
    SaveSettings(save);
    FAIL() << "no error";
  } catch (const SettingsSaveError& e) {
    EXPECT_EQ(std::string(e.what()), bad.u8string() + u8" に書き込めません");
    EXPECT_EQ(e.Message(), bad.u16string() + u" に書き込めません");
  }
}

TEST_F(SettingsTest, SaveErrorPathIsMadeAbsolute) {
  SettingsSaveInput save;
  save.path = fs::path("veldrix-no-such-folder") / "VELDRIX.ini";
  try {
    SaveSettings(save);
    FAIL() << "no error";
  } catch (const SettingsSaveError& e) {
    EXPECT_EQ(e.Message(), fs::absolute(save.path).u16string() + u" に書き込めません");
  }
}

TEST_F(SettingsTest, FolderInPlaceOfTheFileFailsOnTheFirstKey) {
  fs::create_directories(path_);
  SettingsSaveInput save;
  save.path = path_;
  EXPECT_THROW(SaveSettings(save), SettingsSaveError);
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(SettingsTest, ReadOnlyFileIsLeftUnchanged) {
  const std::string before = "[Form]\r\nLeft=1\r\n";
  WriteFile(before);
  {
    UnwritableFile locked(path_);
    ASSERT_TRUE(locked.Unwritable()) << "no way to make " << path_ << " unwritable here";
    SettingsSaveInput save;
    save.path = path_;
    EXPECT_THROW(SaveSettings(save), SettingsSaveError);
  }
  EXPECT_EQ(ReadFile(), before);
}

}  // namespace
}  // namespace veldrix

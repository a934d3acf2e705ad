/*
 * Checks how the settings path is derived from the program's path, how LoadSettings turns the INI
 * text into a window position, a port index, the capture geometry and service options, and how
 * SaveSettings writes its ten keys back. A load takes the screen and window sizes, the number of
 * ports, the decimal separator and the current geometry from load_, and falls back to defaults
 * where a key is absent or refused. A save works on the file as it stands at that moment and gets
 * its values from the caller, so tests of a full run pass the loaded values on to it. The
 * [Service] keys are read but not written.
 */
#include "settings/settings.h"
#include "text/encoding.h"

#include "sim/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace veldrix {
namespace {

namespace fs = std::filesystem;

// The last dot of the file name and what follows it give way to `.ini`, or `.ini` is added where
// there is no dot. The name `.exe` becomes `.ini`; std::filesystem's replace_extension treats a
// leading dot as part of the name and would give `.exe.ini`, so it cannot simply stand in for this
// rule.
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
  // The width leaves an even remainder and the height an odd one (1080 - 301 = 779), so the
  // default position shows both an exact and a truncated half. Three port entries make 0 to 2 the
  // valid indices.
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
  // Replaces the whole file before each load, so a loop over cases does not see the previous file.
  // Changes to load_ do carry over from one case to the next.
  SettingsLoadResult LoadWith(const std::string& content) {
    WriteFile(content);
    return LoadSettings(load_);
  }

  // dir_ and path_ are initialised from folder_, and SetUp copies path_ into load_, so folder_
  // must be declared before them.
  TempFolder folder_{"veldrix_settings_"};
  const fs::path dir_ = folder_.Path();
  const fs::path path_ = dir_ / "VELDRIX.ini";
  SettingsLoadInput load_;
};

TEST_F(SettingsTest, NoFileGivesTheDefaults) {
  const SettingsLoadResult r = LoadSettings(load_);
  // Half of the free width: (1920 - 400) / 2.
  EXPECT_EQ(r.left, 760);
  EXPECT_EQ(r.top, 389);  // 779 div 2
  EXPECT_EQ(r.portIndex, 0);
  EXPECT_EQ(r.geometry.scale, 1.0);
  // These are the values load_.geometry starts with, as no test code has changed them here.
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
  // The division has to round toward zero for windows larger than the screen: 1920 - 1923 = -3
  // gives -1, while a right shift would give -2. In the same way 0 - 101 gives -50 and not -51.
  const Case cases[] = {{1920, 1921, 0}, {1920, 1923, -1}, {0, 101, -50}, {1920, 1920, 0}, {1921, 0, 960}};
  for (const Case& c : cases) {
    // No file is written in this test, so the position comes from the default for each pair of
    // sizes.
    load_.screenWidth = c.screen;
    load_.windowWidth = c.window;
    EXPECT_EQ(LoadSettings(load_).left, c.expected) << c.screen << " - " << c.window;
  }
}

// An index that parses but lies outside 0 to count - 1 selects nothing and is not clamped to the
// nearest entry. Text that does not parse, such as `abc` or an empty value, falls back to the
// default index 0 instead, which selects the first entry. `$1` is hexadecimal 1.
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

// The separator in use decides whether a text is a number: `1,25` is 1.25 under a comma, but does
// not parse under a full stop and gives 1.0. `1E400` is too large for a double and also gives 1.0.
// There is no check of the sign, so -0.5 comes through.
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

// `$` and `0x` both mark hexadecimal, so 1F4 is 500. Text after the digits spoils the whole value:
// `500 px` gives the default 475, not 500. A number too large for 32 bits gives the default as
// well and does not wrap round. Negative numbers are accepted, even for a width.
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
  // A different number in each field makes a mix-up between two of them show in the results.
  load_.geometry.captureWidth = 1;
  load_.geometry.captureHeight = 2;
  load_.geometry.captureLeft = 3;
  load_.geometry.firstSampleX = 4;
  load_.geometry.secondSampleX = 5;
  load_.geometry.rowOffset = 6;
  load_.geometry.scale = 9.0;  // the scale's default is always 1.0
  // captH is present but does not parse, so it keeps the current 2 just as the absent keys keep
  // theirs; only pickXOff0 replaces a value.
  const SettingsLoadResult r = LoadWith("[Capt]\r\ncaptH=x\r\npickXOff0=55\r\n");
  EXPECT_EQ(r.geometry.captureWidth, 1);
  EXPECT_EQ(r.geometry.captureHeight, 2);
  EXPECT_EQ(r.geometry.captureLeft, 3);
  EXPECT_EQ(r.geometry.firstSampleX, 4);
  EXPECT_EQ(r.geometry.secondSampleX, 55);
  EXPECT_EQ(r.geometry.rowOffset, 6);
  EXPECT_EQ(r.geometry.scale, 1.0);
}

// Case is ignored, yet the whole name has to match: pickXOff sets firstSampleX and pickXOff0 sets
// secondSampleX, although one name begins with the other.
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
  // -1 stands for no selected port; it is written as it is and not left out.
  save.portIndex = -1;
  SaveSettings(save);
  EXPECT_EQ(ReadFile(),
            "[Form]\r\nLeft=760\r\nTop=-8\r\n"
            "\r\n[COM]\r\nPortIndex=-1\r\n"
            "\r\n[Capt]\r\nScale=1\r\ncaptW=475\r\ncaptH=1188\r\ncaptL=270\r\n"
            "pickXOff=454\r\npickXOff0=220\r\npickYOff=10\r\n");
}

TEST_F(SettingsTest, SaveThenLoadRoundTrips) {
  struct Case {
    double scale;
    char16_t separator;
    std::string text;
  };
  // The text has at most 15 significant digits: one third is cut to 0.333333333333333, and a small
  // number such as 1e-7 takes the exponent form `1E-7`.
  const Case cases[] = {{1.25, u'.', "1.25"}, {0.8, u'.', "0.8"},         {1.25, u',', "1,25"},
                        {1e-7, u'.', "1E-7"}, {1.0 / 3.0, u'.', "0.333333333333333"}};
  for (const Case& c : cases) {
    SettingsSaveInput save;
    save.path = path_;
    save.left = -1920;
    save.top = 5;
    save.portIndex = 2;
    // The order of the fields matters here: scale, width, height, left, then secondSampleX before
    // firstSampleX, and rowOffset last. The checks below expect 4 in the second and 5 in the
    // first.
    save.geometry = {c.scale, 1, -2, 3, 4, 5, -6};
    save.decimalSeparator = c.separator;
    SaveSettings(save);
    // The line ends on both sides make this match a complete line; without them a longer number
    // that begins with the same digits would pass.
    EXPECT_NE(ReadFile().find("\r\nScale=" + c.text + "\r\n"), std::string::npos) << ReadFile();

    load_.decimalSeparator = c.separator;
    const SettingsLoadResult r = LoadSettings(load_);
    EXPECT_EQ(r.left, -1920);
    EXPECT_EQ(r.top, 5);
    EXPECT_EQ(r.portIndex, 2);
    // Fifteen digits do not bring back one third exactly. The loss is about 3.3e-16 and the
    // tolerance here about 3.3e-15, so an exact comparison would fail where this one holds.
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
  // The file does not record the separator it was written with, so `1,25` no longer parses and the
  // default is used without an error.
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
  // The geometry is not set here, so the save writes its initial values over `"2.5"` and 600: it
  // does not take values over from the file.
  SettingsSaveInput save;
  save.path = path_;
  save.left = 10;
  save.top = 20;
  save.portIndex = 1;
  SaveSettings(save);
  // Existing keys change where they stand and keep the file's spelling, as in `LEFT=10`. Missing
  // ones follow the last key line of their section, so Top comes after Maximized and captH after
  // Extra. [COM] is absent and goes to the end of the file, not between [Form] and [Capt] as in a
  // new one.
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
            "PortIndex=1\r\n");
}

// What VELDRIX uses at a regular exit after a run in which the user moved the
// window 5 pixels to the right and changed nothing else.
SettingsSaveInput SaveAfterRun(const fs::path& path, const SettingsLoadResult& loaded) {
  SettingsSaveInput save;
  save.path = path;
  // The shift by 5 makes the saved Left differ from the loaded one, so a save that skipped the key
  // would be noticed.
  save.left = loaded.left + 5;
  save.top = loaded.top;
  // No selection becomes -1, which a later load again reads as no selection. An index of 7 with
  // three ports is therefore saved as -1.
  save.portIndex = loaded.portIndex.value_or(-1);
  save.geometry = loaded.geometry;
  return save;
}

// The ten keys as a save appends them to a file without [COM] and [Capt].
const std::string kComAndCaptAppended =
    "\r\n[COM]\r\nPortIndex=0\r\n"
    "\r\n[Capt]\r\nScale=1\r\ncaptW=475\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\npickYOff=10\r\n";

// The file is edited while VELDRIX runs. The save takes the file as it stands
// then: only the ten keys change, with the values in use; the rest stays as
// the user left it, whatever VELDRIX made of it at load.
TEST_F(SettingsTest, SaveWritesItsOwnKeysIntoTheFileAsItStandsThen) {
  struct Case {
    const char* name;
    std::string atLoad;
    std::optional<std::string> atSave;  // none: the file is gone
    std::string expected;
  };
  // The expected numbers follow from load_ and the shift by 5. Without a usable Left the load
  // gives 760, so 765 is saved, and Top is 389; Left=10 becomes 15. A value that the user changes
  // during the run is overwritten by the one in use: Left=-3000 becomes 15 and captW=1 goes back
  // to 600.
  const Case cases[] = {
      {"[Service] edited, a key and a comment added",
       "[Form]\r\nLeft=10\r\nTop=20\r\n[Service]\r\nAutoStart=0\r\nIntervalMs=500\r\n",
       "[Form]\r\nLeft=10\r\nTop=20\r\n[Service]\r\n; rig 3\r\nAutoStart=1\r\nIntervalMs=250\r\nTcpPort=5020\r\n"
       "Colour=blue\r\n",
       "[Form]\r\nLeft=15\r\nTop=20\r\n[Service]\r\n; rig 3\r\nAutoStart=1\r\nIntervalMs=250\r\nTcpPort=5020\r\n"
       "Colour=blue\r\n" +
           kComAndCaptAppended},
      {"values VELDRIX refused at load",
       "[Service]\r\nAutoStart=yes\r\nIntervalMs=20\r\nTcpPort=abc\r\nModbusWrite=01\r\n",
       "[Service]\r\nAutoStart=yes\r\nIntervalMs=20\r\nTcpPort=abc\r\nModbusWrite=01\r\n",
       "[Service]\r\nAutoStart=yes\r\nIntervalMs=20\r\nTcpPort=abc\r\nModbusWrite=01\r\n"
       "\r\n[Form]\r\nLeft=765\r\nTop=389\r\n" +
           kComAndCaptAppended},
      {"[Service] removed by the user stays removed",
       "[Capt]\r\ncaptW=600\r\n[Service]\r\nAutoStart=1\r\n",
       "[Capt]\r\ncaptW=600\r\n",
       "[Capt]\r\ncaptW=600\r\nScale=1\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\npickYOff=10\r\n"
       "\r\n[Form]\r\nLeft=765\r\nTop=389\r\n\r\n[COM]\r\nPortIndex=0\r\n"},
      {"comments, other sections and keys, LF ends, no end on the last line",
       "; mine\n[Form]\nLeft = 10\n; position\nMaximized=1\n[Plugins]\nx=1\n\n[Capt]\ncaptW=600\nnote=hi",
       "; mine\n[Form]\nLeft = 10\n; position\nMaximized=1\n[Plugins]\nx=1\n\n[Capt]\ncaptW=600\nnote=hi",
       "; mine\n[Form]\nLeft=15\n; position\nMaximized=1\nTop=389\n[Plugins]\nx=1\n\n[Capt]\ncaptW=600\nnote=hi\n"
       "Scale=1\ncaptH=1188\ncaptL=270\npickXOff=454\npickXOff0=220\npickYOff=10\n\n[COM]\nPortIndex=0\n"},
      {"own keys that did not parse get what is in use",
       "[Form]\r\nLeft=x\r\nTop=\r\n[COM]\r\nPortIndex=7\r\n[Capt]\r\nScale=1,25\r\ncaptW=abc\r\npickYOff=10 px\r\n",
       "[Form]\r\nLeft=x\r\nTop=\r\n[COM]\r\nPortIndex=7\r\n[Capt]\r\nScale=1,25\r\ncaptW=abc\r\npickYOff=10 px\r\n",
       "[Form]\r\nLeft=765\r\nTop=389\r\n[COM]\r\nPortIndex=-1\r\n[Capt]\r\nScale=1\r\ncaptW=475\r\npickYOff=10\r\n"
       "captH=1188\r\ncaptL=270\r\npickXOff=454\r\npickXOff0=220\r\n"},
      {"own keys changed by the user during the run",
       "[Form]\r\nLeft=10\r\nTop=20\r\n[Capt]\r\ncaptW=600\r\n",
       "[Form]\r\nLeft=-3000\r\nTop=20\r\n[Capt]\r\ncaptW=1\r\n",
       "[Form]\r\nLeft=15\r\nTop=20\r\n[Capt]\r\ncaptW=600\r\nScale=1\r\ncaptH=1188\r\ncaptL=270\r\npickXOff=454\r\n"
       "pickXOff0=220\r\npickYOff=10\r\n\r\n[COM]\r\nPortIndex=0\r\n"},
      // Nothing of it is left to keep; what was read at load is not brought back.
      {"the file is gone", "[Form]\r\nLeft=10\r\nTop=20\r\n[Service]\r\nAutoStart=1\r\n", std::nullopt,
       "[Form]\r\nLeft=15\r\nTop=20\r\n" + kComAndCaptAppended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case saved; removing a file that does not exist is no error.
    fs::remove(path_);
    if (!c.atLoad.empty()) WriteFile(c.atLoad);
    const SettingsLoadResult loaded = LoadSettings(load_);
    if (c.atSave) {
      WriteFile(*c.atSave);
    } else {
      fs::remove(path_);
    }
    // Only the path and the values in use go in. The text seen at load is not passed on, so the
    // rest of the result must come from the file as it is now.
    SaveSettings(SaveAfterRun(path_, loaded));
    EXPECT_EQ(ReadFile(), c.expected);
  }
}

// Each encoding the file may have: the edits made during the run come back
// in it, byte for byte, mark included.
TEST_F(SettingsTest, EditsDuringTheRunKeepTheFilesEncoding) {
  const auto utf16 = [](const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
  };
  const auto utf8 = [](const std::u16string& text) { return "\xEF\xBB\xBF" + U16ToUtf8(text); };
  // Latin-1 has one byte for each character up to U+00FF, so the foreign text of this case must
  // stay within that range.
  const auto ansi = [](const std::u16string& text) { return U16ToLatin1(text); };  // the code page's bytes
  struct Case {
    const char* name;
    std::function<std::string(const std::u16string&)> encode;
    std::u16string foreign;  // text beyond ASCII the encoding can hold
  };
  // U+1F680 lies beyond the basic plane: it takes two code units in UTF-16 and four bytes in
  // UTF-8, so a conversion that handles one unit at a time would damage it.
  const Case cases[] = {
      {"8-bit", ansi, u"r\u00E9gl\u00E9 \u00A7 \u00FF"},
      {"UTF-8", utf8, u"\u8A2D\u5B9A \U0001F680"},
      {"UTF-16LE", utf16, u"\u8A2D\u5B9A \U0001F680 \u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string head = u"; " + c.foreign + u"\r\n[Form]\r\nLeft=10\r\nTop=20\r\n";
    WriteFile(c.encode(head + u"[Service]\r\nLogFile=a.log\r\n"));
    const SettingsLoadResult loaded = LoadSettings(load_);
    // The foreign text appears as part of a value, as a section name, as a key and as a whole
    // value, since each of these places has to survive the save.
    const std::u16string edited = u"[Service]\r\nLogFile=" + c.foreign + u".log\r\nTcpPort=5020\r\n[" + c.foreign +
                                  u"]\r\n" + c.foreign + u"=" + c.foreign + u"\r\n";
    WriteFile(c.encode(head + edited));
    SaveSettings(SaveAfterRun(path_, loaded));
    std::u16string owned;
    // Widening char by char is right only because this text is pure ASCII.
    for (const char ch : kComAndCaptAppended) owned.push_back(static_cast<char16_t>(ch));
    // The edit made after the load is kept in full, Left goes from 10 to 15, and the missing
    // sections follow at the end in the same encoding.
    EXPECT_EQ(ReadFile(), c.encode(u"; " + c.foreign + u"\r\n[Form]\r\nLeft=15\r\nTop=20\r\n" + edited + owned));
  }
}

// The [Service] keys of an unattended rig: defaults without them, the values
// in force with them; a save leaves them as the user wrote them.
TEST_F(SettingsTest, ServiceKeysReadWithTheirRulesAndLeftAsWritten) {
  struct Case {
    std::string section;
    bool autoStart;
    std::uint32_t intervalMs;
  };
  // Only `1` switches AutoStart on; `yes` and `2` leave it off. IntervalMs is accepted from 50 to
  // 10000, and 49 or 10001 gives the default 500 instead of the nearest limit. `$2710` is
  // hexadecimal for 10000, the upper limit itself.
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
  SaveSettings(save);
  // rfind with position 0 can match only at the start of the text, so a result of 0 means that the
  // file begins with these bytes. The expected text runs on into `[Form]` to show that nothing was
  // added to [Service].
  EXPECT_EQ(ReadFile().rfind("[Service]\r\nLogFile=C:\\logs\\rig\xE9.log\r\nTcpPort=5020\r\nTcpBind=0.0.0.0\r\n\r\n[Form]", 0),
            0u)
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
  // The port and the address are handed on as text, so even `port` comes through unchecked, with
  // blanks and quotes removed. ModbusWrite needs exactly `1` after trimming: `01` and `$1` would
  // be 1 as integers but do not allow writing.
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
    SaveSettings(save);
    // The original text, blanks and quotes included, must still open the file; the keys the save
    // owns come after it.
    EXPECT_EQ(ReadFile().rfind(file, 0), 0u) << ReadFile();
  }
}

TEST_F(SettingsTest, PointIntervalAndRecordFileAreReadAndLeftAsWritten) {
  struct Case {
    std::string section;
    std::uint32_t pointIntervalMs;
    bool problem;  // told as a settings problem
  };
  // 0 to 1000 is accepted, and 0 is a real value, not a missing one. A number outside the range
  // gives the default 20 and is reported, while text that is no number gives the same default
  // without a report.
  const Case cases[] = {
      {"", 20, false},
      {"PointIntervalMs=0\r\n", 0, false},
      {"PointIntervalMs=5\r\n", 5, false},
      {"PointIntervalMs=1000\r\n", 1000, false},
      {"PointIntervalMs=1001\r\n", 20, true},
      {"PointIntervalMs=-1\r\n", 20, true},
      {"PointIntervalMs=often\r\n", 20, false},  // not a number: the default, as for every integer key
  };
  for (const Case& c : cases) {
    const std::string file = "[Service]\r\nRecordFile=rig.vcd\r\n" + c.section;
    const SettingsLoadResult r = LoadWith(file);
    EXPECT_EQ(r.service.pointIntervalMs, c.pointIntervalMs) << c.section;
    EXPECT_EQ(r.service.recordFile, u"rig.vcd");
    // Checks only whether a problem was reported, not its wording or how many there are.
    EXPECT_EQ(!r.serviceProblems.empty(), c.problem) << c.section;
    SettingsSaveInput save;
    save.path = path_;
    SaveSettings(save);
    EXPECT_EQ(ReadFile().rfind(file, 0), 0u) << ReadFile();
  }
}

TEST_F(SettingsTest, AServiceKeyInAUnicodeFileIsUnicode) {
  // The mark at the start makes the load decode the value as UTF-8. Without it the bytes would be
  // taken in the code page, as in the 8-bit file above.
  WriteFile("\xEF\xBB\xBF[Service]\r\nLogFile=D:\\ログ\\rig.log\r\n");
  const SettingsLoadResult r = LoadSettings(load_);
  EXPECT_EQ(r.service.logFile, u"D:\\ログ\\rig.log");
  SettingsSaveInput save;
  save.path = path_;
  SaveSettings(save);
  EXPECT_EQ(ReadFile().rfind("\xEF\xBB\xBF[Service]\r\nLogFile=D:\\ログ\\rig.log\r\n", 0), 0u) << ReadFile();
}

TEST_F(SettingsTest, SaveErrorNamesTheFullPath) {
  const fs::path bad = dir_ / "missing" / "VELDRIX.ini";
  SettingsSaveInput save;
  save.path = bad;
  // The exception is caught by hand because its text is checked; EXPECT_THROW would look only at
  // its type. FAIL covers a save that returns normally.
  try {
    SaveSettings(save);
    FAIL() << "no error";
  } catch (const SettingsSaveError& e) {
    // The same message is offered twice, as UTF-8 by what() and as UTF-16 by Message().
    EXPECT_EQ(std::string(e.what()), bad.u8string() + u8" に書き込めません");
    EXPECT_EQ(e.Message(), bad.u16string() + u" に書き込めません");
  }
}

TEST_F(SettingsTest, SaveErrorPathIsMadeAbsolute) {
  SettingsSaveInput save;
  // A relative path to a folder that must not exist in the working directory, or the save would
  // succeed and create a file there.
  save.path = fs::path("veldrix-no-such-folder") / "VELDRIX.ini";
  try {
    SaveSettings(save);
    FAIL() << "no error";
  } catch (const SettingsSaveError& e) {
    // The message must hold the path resolved against the current directory, since the relative
    // one alone would not say which file failed.
    EXPECT_EQ(e.Message(), fs::absolute(save.path).u16string() + u" に書き込めません");
  }
}

TEST_F(SettingsTest, FolderInPlaceOfTheFileFailsOnTheFirstKey) {
  fs::create_directories(path_);
  SettingsSaveInput save;
  save.path = path_;
  EXPECT_THROW(SaveSettings(save), SettingsSaveError);
  // The failed save must not remove the folder or put a file in its place.
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(SettingsTest, ReadOnlyFileIsLeftUnchanged) {
  const std::string before = "[Form]\r\nLeft=1\r\n";
  WriteFile(before);
  {
    // The inner block ends the lock object's life before the content is compared.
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

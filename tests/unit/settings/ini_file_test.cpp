/*
 * Checks how IniFile reads and edits INI text, and how Save and WriteFileAtomically put it on
 * disk. A typical test writes raw bytes to a path in a temporary folder, builds an IniFile on that
 * path, reads or changes keys by section and name, saves, and compares the file byte for byte.
 * Edits stay in the object until Save hands the new text to a writer, so the tests that force an
 * error can check that the old file survived. Content goes to disk before the IniFile that is to
 * see it is built.
 */
#include "settings/ini_file.h"
#include "text/encoding.h"

#include "sim/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace veldrix {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class IniFileTest : public ::testing::Test {
 protected:
  void WriteFile(const std::string& content) { WriteBytes(path_, content); }
  std::string ReadFile() const { return ReadBytes(path_); }

  // Members are initialised in declaration order and dir_ and path_ are computed from folder_, so
  // folder_ has to stay first.
  TempFolder folder_{"veldrix_ini_"};
  const fs::path dir_ = folder_.Path();
  const fs::path path_ = dir_ / "VELDRIX.ini";
};

TEST_F(IniFileTest, MissingFileSectionOrKeyReadsEmpty) {
  // A path without a file is no error: the object can be built and reads give an empty string, the
  // same answer as for a missing section or key.
  IniFile missing(path_);
  EXPECT_EQ(missing.ReadString("Form", "Left"), "");
  WriteFile("[Form]\r\nLeft=5\r\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Form", "Left"), "5");
  EXPECT_EQ(ini.ReadString("Form", "Top"), "");
  EXPECT_EQ(ini.ReadString("COM", "Left"), "");
}

// The value is what follows the first '='. Blanks and tabs are trimmed at both ends first, then
// one pair of matching quotes is removed, and blanks inside the quotes survive: `  " 7 "  ` is
// trimmed to `" 7 "` and read as ` 7 `. In the other order the quotes would not be at the ends and
// would stay.
TEST_F(IniFileTest, ValueRules) {
  WriteFile(
      "; comment=not a key\r\n"
      "[Capt]\r\n"
      "plain=475\r\n"
      "blanks =  \t500 \t\r\n"
      "dq=\"1.25\"\r\n"
      "sq=' x '\r\n"
      "mixed=\"abc'\r\n"
      "lone=\"\r\n"
      "inner=a\"b\"c\r\n"
      "twoEq=a=b\r\n"
      "empty=\r\n"
      "quotedBlanks=  \" 7 \"  \r\n"
      "doubled=\"\"x\"\"\r\n"
      "  indented  = 3\r\n"
      "first=1\r\n"
      "first=2\r\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Capt", "plain"), "475");
  EXPECT_EQ(ini.ReadString("Capt", "blanks"), "500");
  EXPECT_EQ(ini.ReadString("Capt", "dq"), "1.25");
  EXPECT_EQ(ini.ReadString("Capt", "sq"), " x ");
  // The quotes at the two ends differ, so they are no pair and both stay.
  EXPECT_EQ(ini.ReadString("Capt", "mixed"), "\"abc'");
  // A single quote character is first and last at once; removing a pair takes two characters, so
  // it stays.
  EXPECT_EQ(ini.ReadString("Capt", "lone"), "\"");
  EXPECT_EQ(ini.ReadString("Capt", "inner"), "a\"b\"c");
  EXPECT_EQ(ini.ReadString("Capt", "twoEq"), "a=b");
  // An empty value reads the same as an absent key, so callers of ReadString cannot tell the two
  // apart.
  EXPECT_EQ(ini.ReadString("Capt", "empty"), "");
  EXPECT_EQ(ini.ReadString("Capt", "quotedBlanks"), " 7 ");
  EXPECT_EQ(ini.ReadString("Capt", "doubled"), "\"x\"");  // one pair only
  EXPECT_EQ(ini.ReadString("Capt", "indented"), "3");
  // Of two lines with the same key in a section, the first one wins.
  EXPECT_EQ(ini.ReadString("Capt", "first"), "1");
}

// Blanks inside the brackets are trimmed as well, so `[ COM ]` is found as COM.
TEST_F(IniFileTest, NamesIgnoreCase) {
  WriteFile("[capt]\nCAPTW=600\n[ COM ]\nportindex=2\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Capt", "captW"), "600");
  EXPECT_EQ(ini.ReadString("CAPT", "captw"), "600");
  EXPECT_EQ(ini.ReadString("COM", "PortIndex"), "2");
}

TEST_F(IniFileTest, KeysOfOtherSectionsAreNotSeen) {
  WriteFile("[Form]\nLeft=1\n[Other]\nTop=2\n[Form]\nTop=3\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Form", "Left"), "1");
  EXPECT_EQ(ini.ReadString("Form", "Top"), "3");  // the section continues where it repeats
  // The second [Form] header ends [Other], so a lookup in Other must not run on into the lines of
  // its neighbours.
  EXPECT_EQ(ini.ReadString("Other", "Left"), "");
}

// The limit counts the value alone: 2047 characters come back whole although `j=` stands before
// them on the line, and of 3000 the first 2047 are kept without an error.
TEST_F(IniFileTest, ValueIsCutAt2047Characters) {
  const std::string longValue(3000, 'v');
  WriteFile("[S]\nk=" + longValue + "\nj=" + std::string(2047, 'w') + "\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("S", "k"), longValue.substr(0, 2047));
  EXPECT_EQ(ini.ReadString("S", "j"), std::string(2047, 'w'));
}

TEST_F(IniFileTest, NewFileGetsSectionsInWriteOrderWithCrLf) {
  {
    IniFile ini(path_);
    ini.WriteString("Form", "Left", "10");
    ini.WriteString("Form", "Top", "20");
    ini.WriteString("COM", "PortIndex", "0");
    ini.WriteString("Capt", "Scale", "1");
    ini.Save();
  }
  // A blank line separates a new section from what is above it, but none is put before the first
  // section of an empty file.
  EXPECT_EQ(ReadFile(),
            "[Form]\r\nLeft=10\r\nTop=20\r\n"
            "\r\n[COM]\r\nPortIndex=0\r\n"
            "\r\n[Capt]\r\nScale=1\r\n");
}

TEST_F(IniFileTest, WritesKeepEveryOtherLineByteForByte) {
  const std::string before =
      "; VELDRIX settings\r\n"
      "[Form]\r\n"
      "Left = 7\r\n"
      "; keep me\r\n"
      "Width=300\r\n"
      "\r\n"
      "; trailing comment of Form\r\n"
      "[Other]\r\n"
      "Top=99\r\n"
      "x=\"quoted\"\r\n"
      "[capt]\r\n"
      "SCALE = \"1,25\"\r\n";
  WriteFile(before);
  IniFile ini(path_);
  ini.WriteString("Form", "Left", "100");     // in place, written as key=value
  // The last key line of Form is Width=300, so Top lands above the blank line and the trailing
  // comment, and the Top=99 of [Other] is not taken for it.
  ini.WriteString("Form", "Top", "200");      // appended after the last key line of Form
  ini.WriteString("Capt", "Scale", "1.5");    // found case-insensitively; the file's name stays
  ini.WriteString("Capt", "captW", "475");    // appended at the end of its section
  ini.WriteString("COM", "PortIndex", "-1");  // a new section at the end
  EXPECT_EQ(ReadFile(), before) << "nothing is written before the save";
  ini.Save();
  EXPECT_EQ(ReadFile(),
            "; VELDRIX settings\r\n"
            "[Form]\r\n"
            "Left=100\r\n"
            "; keep me\r\n"
            "Width=300\r\n"
            "Top=200\r\n"
            "\r\n"
            "; trailing comment of Form\r\n"
            "[Other]\r\n"
            "Top=99\r\n"
            "x=\"quoted\"\r\n"
            "[capt]\r\n"
            "SCALE=1.5\r\n"
            "captW=475\r\n"
            "\r\n"
            "[COM]\r\n"
            "PortIndex=-1\r\n");
  // The object's view follows its writes; a fresh reader sees the same.
  EXPECT_EQ(ini.ReadString("Form", "Top"), "200");
  IniFile again(path_);
  EXPECT_EQ(again.ReadString("capt", "scale"), "1.5");
  EXPECT_EQ(again.ReadString("Other", "Top"), "99");
}

TEST_F(IniFileTest, LineEndsAreKeptAsFound) {
  // Added lines end in LF even below the CRLF header of [Capt], so the line end is not copied from
  // the section. `Scale=2` has no line end and must get one before captW is added, or the two keys
  // would run together.
  WriteFile("[Form]\nLeft=1\n\n[Capt]\r\nScale=2");  // LF file, mixed, no final line end
  IniFile ini(path_);
  ini.WriteString("Form", "Top", "5");
  ini.WriteString("Capt", "captW", "6");
  ini.WriteString("COM", "PortIndex", "0");
  ini.Save();
  EXPECT_EQ(ReadFile(), "[Form]\nLeft=1\nTop=5\n\n[Capt]\r\nScale=2\ncaptW=6\n\n[COM]\nPortIndex=0\n");
}

// With no key line to append after, the header is the anchor, and the comment below it moves down.
TEST_F(IniFileTest, SectionWithoutKeysTakesTheKeyRightAfterItsHeader) {
  WriteFile("[COM]\r\n; no keys yet\r\n[Capt]\r\n");
  IniFile ini(path_);
  ini.WriteString("COM", "PortIndex", "3");
  ini.Save();
  EXPECT_EQ(ReadFile(), "[COM]\r\nPortIndex=3\r\n; no keys yet\r\n[Capt]\r\n");
}

// The blank line before a new section is added only where the file does not already end in one; a
// second would pile up here.
TEST_F(IniFileTest, NoBlankLineAddedWhenTheFileEndsInOne) {
  WriteFile("[Form]\r\nLeft=1\r\n\r\n");
  IniFile ini(path_);
  ini.WriteString("COM", "PortIndex", "0");
  ini.Save();
  EXPECT_EQ(ReadFile(), "[Form]\r\nLeft=1\r\n\r\n[COM]\r\nPortIndex=0\r\n");
}

TEST_F(IniFileTest, WriteIntoAMissingFolderThrows) {
  IniFile ini(dir_ / "no such folder" / "VELDRIX.ini");
  ini.WriteString("Form", "Left", "1");
  // Building the object and changing a key do not touch the disk, so the error appears only at
  // Save, which does not create the folder either.
  EXPECT_THROW(ini.Save(), IniWriteError);
  EXPECT_FALSE(fs::exists(dir_ / "no such folder"));
}

TEST_F(IniFileTest, WriteOntoAFolderThrows) {
  // A folder stands where the file should be: reading treats it like a missing file, and only the
  // save reports it.
  fs::create_directories(path_);
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Form", "Left"), "");
  ini.WriteString("Form", "Left", "1");
  EXPECT_THROW(ini.Save(), IniWriteError);
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(IniFileTest, ReadOnlyFileThrowsAndStaysUnchanged) {
  const std::string before = "[Form]\r\nLeft=1\r\n";
  WriteFile(before);
  {
    // The block ends the life of locked before the file is read back.
    UnwritableFile locked(path_);
    // Without a real lock the save would succeed and the check below would fail for the wrong
    // reason, so the test stops here.
    ASSERT_TRUE(locked.Unwritable()) << "no way to make " << path_ << " unwritable here";
    IniFile ini(path_);
    ini.WriteString("Form", "Left", "2");
    EXPECT_THROW(ini.Save(), IniWriteError);
  }
  EXPECT_EQ(ReadFile(), before);
}

// Files saved as "Unicode" or "UTF-8" in an editor: read in their encoding
// and written back in it, mark included, every foreign line as it was.
TEST_F(IniFileTest, UnicodeFilesAreReadAndWrittenInTheirOwnEncoding) {
  struct Case {
    const char* name;
    std::string mark;
    std::string (*encode)(const std::u16string&);
  };
  const auto utf16 = [](const std::u16string& text) {
    std::string bytes;
    // Each code unit is written low byte first, so 'L' (0x004C) becomes 4C 00. Units are not
    // checked for pairing, which lets the lone surrogate through.
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
  };
  const auto utf8 = [](const std::u16string& text) { return U16ToUtf8(text); };
  // The unary plus turns each lambda, which captures nothing, into the plain function pointer that
  // encode holds.
  const Case cases[] = {{"UTF-16LE", "\xFF\xFE", +utf16}, {"UTF-8", "\xEF\xBB\xBF", +utf8}};
  // A Japanese comment, a character beyond the basic plane and a lone
  // surrogate (UTF-16 only) in the foreign lines.
  const std::u16string comment = u"; 設定ファイル 𝄞\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A two-byte mark means UTF-16. A lone surrogate has no valid UTF-8 form, so the UTF-8 case
    // goes without that line.
    const std::u16string foreign = c.mark.size() == 2 ? std::u16string(u"x=\xD800\r\n") : std::u16string();
    WriteFile(c.mark + c.encode(comment + u"[Form]\r\nLeft=2500\r\n" + foreign + u"[Capt]\r\ncaptW=500\r\n"));
    IniFile ini(path_);
    EXPECT_EQ(ini.ReadString("Form", "Left"), "2500");
    EXPECT_EQ(ini.ReadString("Capt", "captW"), "500");
    ini.WriteString("Form", "Left", "100");
    ini.WriteString("COM", "PortIndex", "0");
    ini.Save();
    EXPECT_EQ(ReadFile(), c.mark + c.encode(comment + u"[Form]\r\nLeft=100\r\n" + foreign +
                                            u"[Capt]\r\ncaptW=500\r\n\r\n[COM]\r\nPortIndex=0\r\n"));
  }
}

TEST_F(IniFileTest, AUtf16FileWithAnOddLastByteKeepsIt) {
  // The length is given because the literal contains zero bytes: 2 for the mark and 10 for five
  // characters. The added `!` makes 13 bytes, half a character too many.
  WriteFile(std::string("\xFF\xFE[\0S\0]\0\r\0\n\0", 12) + "!");
  IniFile ini(path_);
  ini.WriteString("S", "k", "1");
  ini.Save();
  // The new line goes before the odd byte, which stays last. The literal is split before `1`
  // because `\01` would be read as one octal escape.
  EXPECT_EQ(ReadFile(), std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0" "1\0\r\0\n\0", 22) + "!");
}

// The whole new content goes to the writer in one call; a writer that fails
// leaves the old file whole.
TEST_F(IniFileTest, ASaveThatFailsPartWayLeavesTheOldFileWhole) {
  const std::string before = "; mine\r\n[Form]\r\nLeft=1\r\n";
  WriteFile(before);
  IniFile ini(path_);
  ini.WriteString("Form", "Left", "2");
  std::vector<std::string> written;
  EXPECT_THROW(ini.Save([&](const fs::path& target, const std::string& content) {
                 EXPECT_EQ(target, path_);
                 written.push_back(content);
                 throw IniWriteError("the disk is full");
               }),
               IniWriteError);
  // One entry shows that the writer was called once, with the complete new text and not just the
  // changed line.
  EXPECT_EQ(written, std::vector<std::string>{"; mine\r\n[Form]\r\nLeft=2\r\n"});
  EXPECT_EQ(ReadFile(), before);

  // The failed save did not lose the edit: the same object can save again, now with the default
  // writer.
  ini.Save();
  EXPECT_EQ(ReadFile(), "; mine\r\n[Form]\r\nLeft=2\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no file left beside it";
}

// Another saver's file beside the target (another VELDRIX saving the same
// settings right now, or one that crashed while saving) is never written into
// or removed.
TEST_F(IniFileTest, TheWriteNeverTouchesAnotherSaversFileBesideIt) {
  fs::path other = path_;
  // += appends to the name itself and gives VELDRIX.ini.tmp beside the target; /= would give a
  // path below it.
  other += ".tmp";
  WriteBytes(other, "another saver's half-written file");
  for (int i = 0; i < 20; ++i) WriteFileAtomically(path_, "[Form]\r\nLeft=" + std::to_string(i) + "\r\n");
  EXPECT_EQ(ReadFile(), "[Form]\r\nLeft=19\r\n");
  EXPECT_EQ(ReadBytes(other), "another saver's half-written file");
  // The two entries are the target and the other saver's file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << "nothing else left beside it";
}

}  // namespace
}  // namespace veldrix

// The settings file's save on Windows: one step, the old file's attributes
// kept, another saver's file never touched, nothing left behind, a file that
// cannot be read again never replaced.
#include "win32/win32_file_write.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "settings/ini_file.h"
#include "settings/settings.h"
#include "sim/temp_folder.h"

namespace veldrix {
namespace {

namespace fs = std::filesystem;

std::size_t FilesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Files the writer made beside the target and left there.
std::size_t WritersFilesBeside(const fs::path& target) {
  std::size_t n = 0;
  const std::wstring prefix = target.filename().wstring() + L".";
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    const std::wstring name = entry.path().filename().wstring();
    if (name.rfind(prefix, 0) == 0 && entry.path().extension() == L".tmp") ++n;
  }
  return n;
}

class FileWriteTest : public ::testing::Test {
 protected:
  TempFolder folder_{"veldrix_write_"};
  const fs::path target_ = folder_.Path() / L"VELDRIX.ini";
};

TEST_F(FileWriteTest, ANewFileIsMadeWithTheWholeContentAndNothingBeside) {
  Win32WriteFileAtomically(target_, "[Form]\r\nLeft=1\r\n");
  EXPECT_EQ(ReadBytes(target_), "[Form]\r\nLeft=1\r\n");
  EXPECT_EQ(FilesIn(folder_.Path()), 1u);
}

TEST_F(FileWriteTest, AReplacedFileKeepsItsAttributes) {
  WriteBytes(target_, "old");
  ASSERT_TRUE(::SetFileAttributesW(target_.c_str(), FILE_ATTRIBUTE_HIDDEN));
  Win32WriteFileAtomically(target_, "new");
  EXPECT_EQ(ReadBytes(target_), "new");
  const DWORD attributes = ::GetFileAttributesW(target_.c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << "attributes 0x" << std::hex << attributes;
  EXPECT_EQ(FilesIn(folder_.Path()), 1u);
}

// A file that another VELDRIX (or an earlier run of this one) has beside the
// target under the names this process would use is neither written nor removed.
TEST_F(FileWriteTest, NamesThatExistAreNotUsed) {
  for (unsigned attempt = 0; attempt < 8; ++attempt) {
    WriteBytes(TempFileBeside(target_, ::GetCurrentProcessId(), attempt), "someone else's");
  }
  Win32WriteFileAtomically(target_, "mine");
  Win32WriteFileAtomically(target_, "mine again");
  EXPECT_EQ(ReadBytes(target_), "mine again");
  for (unsigned attempt = 0; attempt < 8; ++attempt) {
    EXPECT_EQ(ReadBytes(TempFileBeside(target_, ::GetCurrentProcessId(), attempt)), "someone else's");
  }
  EXPECT_EQ(FilesIn(folder_.Path()), 9u);
}

TEST_F(FileWriteTest, AFailureLeavesTheOldFileAndNothingElse) {
  WriteBytes(target_, "old");
  // The target's place held open without delete sharing: it cannot be replaced.
  HANDLE held = ::CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_THROW(Win32WriteFileAtomically(target_, "new"), IniWriteError);
  ::CloseHandle(held);
  EXPECT_EQ(ReadBytes(target_), "old");
  // (Wine's ReplaceFileW may leave a file of its own, rf*.tmp, when it fails.)
  EXPECT_EQ(WritersFilesBeside(target_), 0u);

  EXPECT_THROW(Win32WriteFileAtomically(folder_.Path() / L"gone" / L"VELDRIX.ini", "x"), IniWriteError);
  EXPECT_FALSE(fs::exists(folder_.Path() / L"gone"));
}

// Another program holds the settings file open and lets nobody read it: the
// save cannot see what the file holds now, so it does not replace it (the
// user's [Service] and other lines would be lost) and fails with the error the
// user is shown.
TEST_F(FileWriteTest, ASettingsFileThatCannotBeReadAtTheSaveIsNotReplaced) {
  const std::string before = "; mine\r\n[Service]\r\nAutoStart=1\r\n[Form]\r\nLeft=1\r\n";
  WriteBytes(target_, before);
  HANDLE held = ::CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  SettingsSaveInput save;
  save.path = target_;
  save.left = 2;
  save.writeFile = Win32WriteFileAtomically;
  EXPECT_THROW(SaveSettings(save), SettingsSaveError);
  ::CloseHandle(held);
  EXPECT_EQ(ReadBytes(target_), before);
  EXPECT_EQ(WritersFilesBeside(target_), 0u);

  // Let go of, the same save goes through and keeps those lines.
  SaveSettings(save);
  EXPECT_EQ(ReadBytes(target_).rfind("; mine\r\n[Service]\r\nAutoStart=1\r\n[Form]\r\nLeft=2\r\n", 0), 0u);
}

}  // namespace
}  // namespace veldrix

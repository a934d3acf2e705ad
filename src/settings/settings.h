#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "screen/geometry.h"
#include "settings/ini_file.h"

namespace veldrix {

struct SettingsLoadInput {
  std::filesystem::path path;
  std::int32_t screenWidth = 0, screenHeight = 0;  // primary screen
  std::int32_t windowWidth = 0, windowHeight = 0;  // outer size after DPI scaling
  int portEntryCount = 0;                          // entries in the port list
  CaptureGeometry geometry;                        // current values (defaults for the keys)
  char16_t decimalSeparator = u'.';
};

struct SettingsLoadResult {
  std::int32_t left = 0, top = 0;
  std::optional<int> portIndex;  // entry to select, or none
  CaptureGeometry geometry;
};

struct SettingsSaveInput {
  std::filesystem::path path;
  std::int32_t left = 0, top = 0;
  int portIndex = -1;
  CaptureGeometry geometry;
  char16_t decimalSeparator = u'.';
  FileReplacer replaceFile;  // how the written file takes the old one's place
};

// The settings file beside the executable: the path with its extension replaced by ".ini".
std::filesystem::path SettingsPathFor(const std::filesystem::path& executable);

SettingsLoadResult LoadSettings(const SettingsLoadInput& in);
// Writes the ten keys in order, in one write of the whole file; throws
// SettingsSaveError naming the file when it cannot be written, and the file
// then stays as it was.
void SaveSettings(const SettingsSaveInput& in);

class SettingsSaveError : public std::runtime_error {
 public:
  explicit SettingsSaveError(const std::filesystem::path& path);
  const std::u16string& Message() const { return message_; }

 private:
  std::u16string message_;  // "<path> に書き込めません"
};

}  // namespace veldrix

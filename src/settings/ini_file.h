#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace veldrix {

// Raised when a key cannot be written.
class IniWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A Windows profile (INI) file with the profile functions' rules: names compared
// case-insensitively (ASCII), values trimmed of blanks and of one pair of
// enclosing quotes, at most 2047 characters read; a write replaces the key's
// line in place or appends it to its section (the section to the file), and
// every other line stays byte for byte. Values are 8-bit (ANSI) text.
class IniFile {
 public:
  explicit IniFile(std::filesystem::path path);

  // The value or "" when file, section or key is missing or unreadable.
  std::string ReadString(const std::string& section, const std::string& key);
  // Writes one key to the file at once; throws IniWriteError on failure.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

  const std::filesystem::path& Path() const { return path_; }

 private:
  bool Load();  // reads the file into lines_; false when it cannot be read
  std::filesystem::path path_;
  std::vector<std::string> lines_;  // without their line ends
  std::string eol_ = "\r\n";
  bool finalEol_ = true;
};

}  // namespace veldrix

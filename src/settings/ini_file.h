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
// line in place or appends it after the last key line of its section (the
// section to the end of the file), and every other line stays byte for byte.
// Values are 8-bit (ANSI) text. The file is read once, at the first use; each
// write rewrites the whole file in place.
class IniFile {
 public:
  static constexpr std::size_t kMaxValue = 2047;

  explicit IniFile(std::filesystem::path path);

  // The value or "" when file, section or key is missing or unreadable.
  std::string ReadString(const std::string& section, const std::string& key);
  // Writes one key to the file at once; throws IniWriteError on failure.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

  const std::filesystem::path& Path() const { return path_; }

 private:
  struct Line {
    std::string text;  // without its line end
    std::string eol;   // "\r\n", "\n" or "" (last line without an end)
  };
  struct KeyPosition {
    std::optional<std::size_t> section;  // line of the section header
    std::optional<std::size_t> key;      // line of the key
    std::size_t lastKey = 0;             // last key line of the section (or its header)
  };

  void Load();  // reads the file into lines_ once
  KeyPosition Find(const std::string& section, const std::string& key) const;
  std::string NewLineEnd() const;

  std::filesystem::path path_;
  std::vector<Line> lines_;
  bool loaded_ = false;
  bool unreadable_ = false;  // present but not readable: never overwrite it
};

}  // namespace veldrix

#pragma once
#include <filesystem>
#include <functional>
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

// Puts a fully written file in the place of another in one step: afterwards
// `target` is either what it was or the whole of `replacement`. Throws
// IniWriteError on failure, leaving `target` as it was.
using FileReplacer = std::function<void(const std::filesystem::path& replacement, const std::filesystem::path& target)>;

// Makes `content` the whole of `target` in one step: afterwards `target` is
// either what it was or all of `content`, never a part of it, and no other
// file is left behind. Throws IniWriteError naming the step that failed.
using AtomicFileWriter = std::function<void(const std::filesystem::path& target, const std::string& content)>;

// The portable way: a file of a name no other writer uses beside `target`,
// every step of the write checked, then renamed over `target`. It cannot
// flush to the disk or keep the old file's attributes; the Windows build
// passes its own writer that does both.
void WriteFileAtomically(const std::filesystem::path& target, const std::string& content);

// A profile (INI) file with the rules users know from Windows: names compared
// case-insensitively (ASCII), values trimmed of blanks and of one pair of
// enclosing quotes, at most 2047 characters read; a write replaces the key's
// line in place or appends it after the last key line of its section (the
// section to the end of the file), and every other line stays as it was.
//
// The file is read once, at the first use. A file that begins with the
// UTF-16LE byte-order mark is read as UTF-16, one with the UTF-8 mark as
// UTF-8, anything else as 8-bit text in the system's code page; Save writes it
// back in the encoding it came in, with its mark. Values are bytes: UTF-8 for
// the two Unicode encodings, the file's own bytes otherwise.
class IniFile {
 public:
  static constexpr std::size_t kMaxValue = 2047;
  enum class Encoding { Ansi, Utf8, Utf16 };

  explicit IniFile(std::filesystem::path path);

  // The value or "" when file, section or key is missing or unreadable.
  std::string ReadString(const std::string& section, const std::string& key);
  // Changes the key in memory; Save writes it.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  // Writes the whole file once through `write` (WriteFileAtomically when
  // none is given), so that a failure part-way (a full disk, a power cut)
  // leaves the old file whole. Throws IniWriteError on failure; an existing
  // file that could not be read is never overwritten.
  void Save(const AtomicFileWriter& write = {});

  const std::filesystem::path& Path() const { return path_; }
  Encoding FileEncoding() { Load(); return encoding_; }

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
  std::string Content() const;  // the lines in the file's encoding, mark included

  std::filesystem::path path_;
  std::vector<Line> lines_;
  Encoding encoding_ = Encoding::Ansi;
  std::string oddByte_;  // a UTF-16 file's last byte when it has an odd number of them
  bool loaded_ = false;
  bool unreadable_ = false;  // present but not readable: never overwrite it
};

}  // namespace veldrix

#include "settings/ini_file.h"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace veldrix {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string TrimBlanks(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// "[name]" (blanks allowed around and inside the brackets) gives the name.
std::optional<std::string> SectionName(const std::string& line) {
  const std::string trimmed = TrimBlanks(line);
  if (trimmed.empty() || trimmed.front() != '[') return std::nullopt;
  const std::size_t close = trimmed.find(']');
  if (close == std::string::npos) return std::nullopt;
  return TrimBlanks(trimmed.substr(1, close - 1));
}

bool IsComment(const std::string& line) {
  const std::string trimmed = TrimBlanks(line);
  return !trimmed.empty() && trimmed.front() == ';';
}

// "name = value": the name of a key line, or nothing for other lines.
std::optional<std::string> KeyName(const std::string& line) {
  if (IsComment(line)) return std::nullopt;
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return TrimBlanks(line.substr(0, eq));
}

std::string KeyValue(const std::string& line) {
  std::string value = TrimBlanks(line.substr(line.find('=') + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.size() > IniFile::kMaxValue) value.resize(IniFile::kMaxValue);
  return value;
}

}  // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

void IniFile::Load() {
  if (loaded_) return;
  loaded_ = true;
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return;  // a missing file reads as empty
  std::ifstream in(path_, std::ios::binary);
  if (!in || std::filesystem::is_directory(path_, ec)) {
    unreadable_ = true;
    return;
  }
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    unreadable_ = true;
    return;
  }
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t lf = content.find('\n', start);
    if (lf == std::string::npos) {
      lines_.push_back({content.substr(start), ""});
      break;
    }
    std::size_t end = lf;
    std::string eol = "\n";
    if (end > start && content[end - 1] == '\r') {
      --end;
      eol = "\r\n";
    }
    lines_.push_back({content.substr(start, end - start), eol});
    start = lf + 1;
  }
}

IniFile::KeyPosition IniFile::Find(const std::string& section, const std::string& key) const {
  KeyPosition pos;
  bool inside = false;   // in a section of that name
  bool inFirst = false;  // in its first occurrence, where new keys go
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string& text = lines_[i].text;
    if (const auto name = SectionName(text)) {
      inside = SameName(*name, section);
      inFirst = inside && !pos.section;
      if (inFirst) {
        pos.section = i;
        pos.lastKey = i;
      }
      continue;
    }
    if (!inside) continue;
    const auto name = KeyName(text);
    if (!name) continue;
    if (inFirst) pos.lastKey = i;
    if (!pos.key && SameName(*name, key)) pos.key = i;
  }
  return pos;
}

std::string IniFile::NewLineEnd() const {
  for (const Line& line : lines_) {
    if (!line.eol.empty()) return line.eol;
  }
  return "\r\n";
}

std::string IniFile::ReadString(const std::string& section, const std::string& key) {
  Load();
  const KeyPosition pos = Find(section, key);
  if (!pos.key) return std::string();
  return KeyValue(lines_[*pos.key].text);
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  Load();
  if (unreadable_) throw IniWriteError(path_.u8string() + ": cannot be read");

  std::vector<Line> lines = lines_;
  const std::string eol = NewLineEnd();
  const KeyPosition pos = Find(section, key);
  const std::string keyLine = key + "=" + value;
  if (pos.key) {
    // The value is replaced; the key keeps the name the file gives it, as the
    // profile functions do.
    const std::string& text = lines[*pos.key].text;
    lines[*pos.key].text = TrimBlanks(text.substr(0, text.find('='))) + "=" + value;
  } else if (pos.section) {
    // After the last key line of the section (comments and blanks after it stay after it).
    const std::size_t after = pos.lastKey;
    if (lines[after].eol.empty()) lines[after].eol = eol;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after + 1), Line{keyLine, eol});
  } else {
    if (!lines.empty()) {
      if (lines.back().eol.empty()) lines.back().eol = eol;
      if (!TrimBlanks(lines.back().text).empty()) lines.push_back({"", eol});
    }
    lines.push_back({"[" + section + "]", eol});
    lines.push_back({keyLine, eol});
  }

  std::string content;
  for (const Line& line : lines) content += line.text + line.eol;

  std::error_code ec;
  if (std::filesystem::is_directory(path_, ec)) throw IniWriteError(path_.u8string() + ": is a folder");
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  if (!out) throw IniWriteError(path_.u8string() + ": cannot be opened for writing");
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw IniWriteError(path_.u8string() + ": cannot be written");
  lines_ = std::move(lines);
}

}  // namespace veldrix

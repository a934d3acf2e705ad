#include "settings/ini_file.h"

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <utility>

#include "text/encoding.h"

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

// Only A to Z are folded, without regard to the locale, so the bytes of non-ASCII names must match
// exactly.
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
  // Text after the first closing bracket is ignored: "[ Form ] x" gives "Form".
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

// Expects a line that KeyName accepted. The first '=' separates, so "a=b=c" has the value "b=c",
// and a ';' within the value is part of it.
std::string KeyValue(const std::string& line) {
  std::string value = TrimBlanks(line.substr(line.find('=') + 1));
  // Two characters are needed, or a lone quote would count as both ends. Blanks inside the quotes
  // survive because trimming came first.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.size() > IniFile::kMaxValue) value.resize(IniFile::kMaxValue);
  return value;
}

const std::string kUtf8Mark = "\xEF\xBB\xBF";
const std::string kUtf16Mark = "\xFF\xFE";

// UTF-16LE bytes to UTF-8, losslessly: an unpaired surrogate is kept as the
// three bytes of its own code point, so that writing back gives the same units.
std::string Utf16ToWideUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    // The low byte comes first. The casts to unsigned char keep bytes from 0x80 up from being
    // sign-extended into the other half of the unit.
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra increment skips the second unit.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

// The reverse of Utf16ToWideUtf8. Bytes that start no sequence (only a value
// written by the program could hold them) go out as the unit of the same value.
std::string WideUtf8ToUtf16(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&out](char32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes follow: 0xE3 has two. A continuation byte or 0xF8 and
    // above gives -1 and goes to the single-byte path below.
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < n;
    for (int k = 1; ok && k <= extra; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!ok) {
      // Only the lead byte is consumed, so the bytes after it are each tried again as the start of
      // a sequence.
      put(b);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      // Unpaired surrogates kept by Utf16ToWideUtf8 come through here and turn into their original
      // unit again.
      put(cp);
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

void WriteFileAtomically(const std::filesystem::path& target, const std::string& content) {
  // Two savers of one file (two VELDRIX with one settings file, a test
  // beside a running one) must never write into each other's file: the
  // name carries a random part, and a name that exists is not used.
  std::random_device random;
  std::filesystem::path temp;
  std::error_code ec;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path candidate = target;
    candidate += "." + std::to_string(random()) + ".tmp";
    if (!std::filesystem::exists(candidate, ec) && !ec) {
      temp = candidate;
      break;
    }
  }
  if (temp.empty()) throw IniWriteError(target.u8string() + ": no file can be made beside it");
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw IniWriteError(temp.u8string() + ": cannot be opened for writing");
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    out.close();
    if (!out) {
      std::filesystem::remove(temp, ec);
      throw IniWriteError(temp.u8string() + ": cannot be written");
    }
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw IniWriteError(target.u8string() + ": cannot be replaced");
  }
}

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {}

void IniFile::Load() {
  if (loaded_) return;
  // Set before reading, so a missing or unreadable file is not tried again and later calls cannot
  // add the file's lines to those already changed in memory.
  loaded_ = true;
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return;  // a missing file reads as empty
  std::ifstream in(path_, std::ios::binary);
  if (!in || std::filesystem::is_directory(path_, ec)) {
    // The line list stays empty, so reads give "", while the flag makes Save refuse to write over
    // the file.
    unreadable_ = true;
    return;
  }
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    unreadable_ = true;
    return;
  }
  if (StartsWith(content, kUtf16Mark)) {
    encoding_ = Encoding::Utf16;
    // The mark is two bytes long, so an odd total means an odd byte at the end: 7 bytes are the
    // mark, two units and one byte, which Content appends again.
    if (content.size() % 2 != 0) oddByte_ = content.substr(content.size() - 1);
    content = Utf16ToWideUtf8(content.substr(kUtf16Mark.size(), content.size() - kUtf16Mark.size() - oddByte_.size()));
  } else if (StartsWith(content, kUtf8Mark)) {
    encoding_ = Encoding::Utf8;
    content.erase(0, kUtf8Mark.size());
  }
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t lf = content.find('\n', start);
    if (lf == std::string::npos) {
      // The empty line end records that the file stopped without one, so saving does not add one
      // by itself.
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

// Sections that occur twice are read as one, and the first matching key wins; new keys go into the
// first occurrence. With the lines "[A]", "x=1", "[B]", "[a]", "y=2", a search for y in A gives
// section 0, lastKey 1 and key 4.
IniFile::KeyPosition IniFile::Find(const std::string& section, const std::string& key) const {
  KeyPosition pos;
  bool inside = false;   // in a section of that name
  bool inFirst = false;  // in its first occurrence, where new keys go
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string& text = lines_[i].text;
    if (const auto name = SectionName(text)) {
      inside = SameName(*name, section);
      // Once the section is recorded, a later header of the same name no longer counts as the
      // first, so lastKey stays within the first occurrence.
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

// Added lines follow the first line end found in the file; a file without one gets CR LF.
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
  const std::string eol = NewLineEnd();
  const KeyPosition pos = Find(section, key);
  const std::string keyLine = key + "=" + value;
  if (pos.key) {
    // The value is replaced; the key keeps the name the file gives it.
    std::string& text = lines_[*pos.key].text;
    // Blanks around the name and any quotes round the old value go: " Left = '5'" set to 7 becomes
    // "Left=7". The line end is stored apart and stays.
    text = TrimBlanks(text.substr(0, text.find('='))) + "=" + value;
  } else if (pos.section) {
    // After the last key line of the section (comments and blanks after it stay after it).
    const std::size_t after = pos.lastKey;
    // A last line without an end needs one now, or the new key would run on from it.
    if (lines_[after].eol.empty()) lines_[after].eol = eol;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after + 1), Line{keyLine, eol});
  } else {
    if (!lines_.empty()) {
      if (lines_.back().eol.empty()) lines_.back().eol = eol;
      // Sets the new section off with an empty line, unless the file already ends in a blank one.
      if (!TrimBlanks(lines_.back().text).empty()) lines_.push_back({"", eol});
    }
    lines_.push_back({"[" + section + "]", eol});
    lines_.push_back({keyLine, eol});
  }
}

std::string IniFile::Content() const {
  std::string text;
  for (const Line& line : lines_) text += line.text + line.eol;
  switch (encoding_) {
    case Encoding::Utf16: return kUtf16Mark + WideUtf8ToUtf16(text) + oddByte_;
    case Encoding::Utf8: return kUtf8Mark + text;
    case Encoding::Ansi: break;
  }
  return text;
}

void IniFile::Save(const AtomicFileWriter& write) {
  Load();
  if (unreadable_) throw IniWriteError(path_.u8string() + ": cannot be read");
  std::error_code ec;
  if (std::filesystem::is_directory(path_, ec)) throw IniWriteError(path_.u8string() + ": is a folder");
  // A file the user may not write stays as it is, though the folder would let
  // a new one take its place.
  if (std::filesystem::exists(path_, ec) && !std::ofstream(path_, std::ios::binary | std::ios::app)) {
    throw IniWriteError(path_.u8string() + ": is write-protected");
  }
  if (write) {
    write(path_, Content());
  } else {
    WriteFileAtomically(path_, Content());
  }
}

}  // namespace veldrix

// Settings file: any bytes as an INI file, a few keys read, one key written
// and the file saved. Checks that reads agree with a separate line-by-line
// reader, that the save changes exactly one line (or adds the key line, or the
// section and the key line at the end) and keeps every other line byte for
// byte, in the file's encoding and with its mark, that a save whose final
// replacement fails leaves the file as it was, and that the written value
// reads back.
//
// A file that begins with the UTF-16LE mark is compared as its text in UTF-8
// (an unpaired surrogate as the three bytes of its own code point, so nothing
// is lost), a trailing odd byte aside; one with the UTF-8 mark as the bytes
// after the mark; anything else byte for byte.
//
// Input layout:
//   byte 0   bits 0-2: section written, bits 3-5: key written, bit 6: the first
//            save's replacement step fails
//   byte 1   bits 0-2: value written; bits 3-7 all set: a 1 MB line goes in
//            front of the file's lines (rare, as it is slow), the file's size
//            picks its kind
//   the rest the file's bytes
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "settings/ini_file.h"

namespace {

using fuzzcheck::Printable;
using veldrix::IniFile;

const char* const kSections[8] = {"Form", "COM", "Capt", "capt", "A", "x y", "Sec", "s"};
const char* const kKeys[8] = {"Left", "Top", "PortIndex", "Scale", "captW", "CAPTW", "k", "a b"};

std::string ValueChoice(unsigned i) {
  switch (i & 7u) {
    case 0: return "475";
    case 1: return "-8";
    case 2: return "";
    case 3: return "1.25";
    case 4: return "x=y";
    case 5: return "a \"b\" c";
    case 6: return "'q";
    default: return std::string(3000, 'v');  // longer than a read returns
  }
}

struct Line {
  std::string text;
  std::string eol;
};

// Split as a text file: LF ends a line, a CR right before it belongs to the end.
std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t lf = start;
    while (lf < content.size() && content[lf] != '\n') ++lf;
    if (lf == content.size()) {
      lines.push_back({content.substr(start), ""});
      break;
    }
    if (lf > start && content[lf - 1] == '\r') {
      lines.push_back({content.substr(start, lf - 1 - start), "\r\n"});
    } else {
      lines.push_back({content.substr(start, lf - start), "\n"});
    }
    start = lf + 1;
  }
  return lines;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string Strip(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> HeaderName(const std::string& text) {
  const std::string t = Strip(text);
  if (t.empty() || t[0] != '[') return std::nullopt;
  const std::size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return Strip(t.substr(1, close - 1));
}

// Name of a key line (not a comment, has '='), else nothing.
std::optional<std::string> KeyOf(const std::string& text) {
  const std::string t = Strip(text);
  if (!t.empty() && t[0] == ';') return std::nullopt;
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return Strip(text.substr(0, eq));
}

struct Lookup {
  int sectionCount = 0;             // headers with that name
  std::optional<std::size_t> line;  // first key line of that name in such a section
};

Lookup Find(const std::vector<Line>& lines, const std::string& section, const std::string& key) {
  Lookup found;
  bool in = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (const auto h = HeaderName(lines[i].text)) {
      in = EqualNoCase(*h, section);
      if (in) ++found.sectionCount;
      continue;
    }
    if (!in || found.line) continue;
    const auto k = KeyOf(lines[i].text);
    if (k && EqualNoCase(*k, key)) found.line = i;
  }
  return found;
}

std::string ValueOf(const std::string& text) {
  std::string v = Strip(text.substr(text.find('=') + 1));
  if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  if (v.size() > IniFile::kMaxValue) v.resize(IniFile::kMaxValue);
  return v;
}

std::string ReferenceRead(const std::vector<Line>& lines, const std::string& section, const std::string& key) {
  const Lookup l = Find(lines, section, key);
  return l.line ? ValueOf(lines[*l.line].text) : std::string();
}

// The same line, allowing the file's last line to gain a line end.
bool Kept(const Line& before, const Line& after, bool wasLast) {
  if (before.text != after.text) return false;
  return before.eol == after.eol || (wasLast && before.eol.empty());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::filesystem::path& Directory() {
  static std::filesystem::path dir;
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "veldrix-ini-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
  }
  return dir;
}

enum class Encoding { Ansi, Utf8, Utf16 };

const std::string kUtf8Mark = "\xEF\xBB\xBF";
const std::string kUtf16Mark = "\xFF\xFE";

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

Encoding EncodingOf(const std::string& file) {
  if (StartsWith(file, kUtf16Mark)) return Encoding::Utf16;
  if (StartsWith(file, kUtf8Mark)) return Encoding::Utf8;
  return Encoding::Ansi;
}

void PutUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out += {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  } else if (cp < 0x10000) {
    out += {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            static_cast<char>(0x80 | (cp & 0x3F))};
  } else {
    out += {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
  }
}

// UTF-16LE units to UTF-8; pairs become one code point, lone surrogates stay.
std::string Utf16Text(const std::string& units) {
  std::string out;
  const std::size_t n = units.size() / 2;
  auto unit = [&units](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(units[2 * i]) |
                                      (static_cast<unsigned char>(units[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    }
    PutUtf8(out, cp);
  }
  return out;
}

// ASCII text as UTF-16LE units.
std::string Utf16Units(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) out += {c, '\0'};
  return out;
}

// A file's bytes and the text its lines are made of.
struct FileText {
  Encoding encoding = Encoding::Ansi;
  std::string text;
  std::string oddByte;  // UTF-16: a last byte that makes no unit
};

FileText TextOf(const std::string& file) {
  FileText t;
  t.encoding = EncodingOf(file);
  switch (t.encoding) {
    case Encoding::Ansi:
      t.text = file;
      break;
    case Encoding::Utf8:
      t.text = file.substr(kUtf8Mark.size());
      break;
    case Encoding::Utf16: {
      std::string units = file.substr(kUtf16Mark.size());
      if (units.size() % 2 != 0) {
        t.oddByte = units.substr(units.size() - 1);
        units.pop_back();
      }
      t.text = Utf16Text(units);
      break;
    }
  }
  return t;
}

std::string BigLine(unsigned kind) {
  const std::size_t n = 1u << 20;
  switch (kind & 3u) {
    case 0: return std::string(n, 'a') + "\r\n";
    case 1: return "Left=" + std::string(n, '7') + "\n";
    case 2: return "[" + std::string(n, 'S') + "]\r\n";
    default: return std::string(n, '\0') + "\n";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string section = kSections[data[0] & 7u];
  const std::string key = kKeys[(data[0] >> 3) & 7u];
  const std::string value = ValueChoice(data[1]);
  const bool failFirstSave = (data[0] & 0x40u) != 0;
  std::string content(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Encoding encoding = EncodingOf(content);
  const std::size_t markSize =
      encoding == Encoding::Utf16 ? kUtf16Mark.size() : encoding == Encoding::Utf8 ? kUtf8Mark.size() : 0;
  if ((data[1] >> 3) == 0x1Fu) {
    const std::string big = BigLine(static_cast<unsigned>(content.size()));
    content.insert(markSize, encoding == Encoding::Utf16 ? Utf16Units(big) : big);
  }
  // A bare CR that ends the file turns into half of a CR LF once a write adds a
  // line end after it; whether it belonged to the value before is the platform's
  // affair, so such files are left out.
  if (encoding == Encoding::Utf16) {
    const std::size_t odd = (content.size() - markSize) % 2;
    const std::string oddByte = content.substr(content.size() - odd);
    content.resize(content.size() - odd);
    while (content.size() >= markSize + 2 && content.compare(content.size() - 2, 2, std::string("\r\0", 2)) == 0) {
      content.resize(content.size() - 2);
    }
    content += oddByte;
  } else {
    while (content.size() > markSize && content.back() == '\r') content.pop_back();
  }

  const std::filesystem::path path = Directory() / "VELDRIX.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const FileText beforeText = TextOf(content);
  const std::vector<Line> before = SplitLines(beforeText.text);

  // Reads agree with the reference reader, the keys the program uses and the one written.
  IniFile ini(path);
  const char* const readKeys[][2] = {{"Form", "Left"}, {"COM", "PortIndex"}, {"Capt", "Scale"}, {"capt", "CAPTW"}};
  for (const auto& k : readKeys) {
    const std::string got = ini.ReadString(k[0], k[1]);
    const std::string want = ReferenceRead(before, k[0], k[1]);
    FUZZ_CHECK(got == want, std::string("read ") + k[0] + "/" + k[1] + " gave \"" + Printable(got) + "\", want \"" +
                                Printable(want) + "\"");
    FUZZ_CHECK(got.size() <= IniFile::kMaxValue, "value longer than a read may return");
  }
  FUZZ_CHECK(ini.ReadString(section, key) == ReferenceRead(before, section, key), "read of " + section + "/" + key);

  const Lookup where = Find(before, section, key);
  ini.WriteString(section, key, value);
  FUZZ_CHECK(ReadFile(path) == content, "the file changed before it was saved");

  std::filesystem::path temp = path;
  temp += ".tmp";
  if (failFirstSave) {
    bool refused = false;
    try {
      ini.Save([](const std::filesystem::path&, const std::filesystem::path&) {
        throw veldrix::IniWriteError("replacement refused");
      });
    } catch (const veldrix::IniWriteError&) {
      refused = true;
    }
    FUZZ_CHECK(refused, "a failed replacement did not fail the save");
    FUZZ_CHECK(ReadFile(path) == content, "a failed save changed the file");
    FUZZ_CHECK(!std::filesystem::exists(temp), "a failed save left its temporary file");
  }
  ini.Save();
  FUZZ_CHECK(!std::filesystem::exists(temp), "the save left its temporary file");

  const std::string written = ReadFile(path);
  const FileText afterText = TextOf(written);
  FUZZ_CHECK(afterText.encoding == beforeText.encoding && afterText.oddByte == beforeText.oddByte,
             "the save changed the file's encoding: \"" + Printable(written) + "\"");
  const std::vector<Line> after = SplitLines(afterText.text);
  const std::string keyLine = key + "=" + value;
  const std::string what = " writing " + section + "/" + key + "=" + Printable(value, 40) + " into \"" +
                           Printable(content) + "\", file now \"" + Printable(written) + "\"";
  const std::size_t n = before.size();

  if (where.line) {
    // Replaced in place: only that line differs, and it is the key's line with the new value.
    FUZZ_CHECK(after.size() == n, "line count changed on a replace:" + what);
    for (std::size_t i = 0; i < n; ++i) {
      if (i == *where.line) continue;
      FUZZ_CHECK(Kept(before[i], after[i], i + 1 == n), "line " + std::to_string(i) + " changed:" + what);
    }
    const Line& changed = after[*where.line];
    const auto name = KeyOf(changed.text);
    FUZZ_CHECK(name && EqualNoCase(*name, key), "replaced line lost its key name:" + what);
    FUZZ_CHECK(changed.text.substr(changed.text.find('=') + 1) == value, "replaced line has another value:" + what);
    FUZZ_CHECK(Kept({"", before[*where.line].eol}, {"", changed.eol}, *where.line + 1 == n), "line end changed:" + what);
  } else if (where.sectionCount > 0) {
    // Key added inside the section: one new line, the others unchanged and in order.
    FUZZ_CHECK(after.size() == n + 1, "a key added to its section must add one line:" + what);
    std::size_t j = 0;
    while (j < n && Kept(before[j], after[j], j + 1 == n)) ++j;
    FUZZ_CHECK(after[j].text == keyLine, "added line is not the key line:" + what);
    for (std::size_t i = j; i < n; ++i) {
      FUZZ_CHECK(Kept(before[i], after[i + 1], i + 1 == n), "line " + std::to_string(i) + " lost:" + what);
    }
    // The key must land in a section of its name.
    std::optional<std::string> owner;
    for (std::size_t i = 0; i < j; ++i) {
      if (const auto h = HeaderName(after[i].text)) owner = *h;
    }
    FUZZ_CHECK(owner && EqualNoCase(*owner, section), "key line added outside its section:" + what);
  } else {
    // Section appended at the end: the old lines stay, then [section] and the key line.
    FUZZ_CHECK(after.size() >= n + 2 && after.size() <= n + 3, "section append changed the line count:" + what);
    for (std::size_t i = 0; i < n; ++i) {
      FUZZ_CHECK(Kept(before[i], after[i], i + 1 == n), "line " + std::to_string(i) + " lost:" + what);
    }
    if (after.size() == n + 3) FUZZ_CHECK(Strip(after[n].text).empty(), "extra line before the new section:" + what);
    FUZZ_CHECK(after[after.size() - 2].text == "[" + section + "]", "new section header:" + what);
    FUZZ_CHECK(after.back().text == keyLine, "new key line:" + what);
  }

  // The written value reads back, cut to what a read returns.
  const std::string expected = value.substr(0, IniFile::kMaxValue);
  FUZZ_CHECK(ini.ReadString(section, key) == expected, "same object reads another value:" + what);
  IniFile fresh(path);
  FUZZ_CHECK(fresh.ReadString(section, key) == expected, "value does not read back from the file:" + what);
  // Other keys read as before, unless they are the written key under another spelling.
  for (const auto& k : readKeys) {
    if (EqualNoCase(k[0], section) && EqualNoCase(k[1], key)) continue;
    FUZZ_CHECK(fresh.ReadString(k[0], k[1]) == ReferenceRead(before, k[0], k[1]),
               std::string("write changed ") + k[0] + "/" + k[1] + ":" + what);
  }
  return 0;
}

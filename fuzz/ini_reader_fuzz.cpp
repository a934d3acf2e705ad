// Settings file: any bytes as an INI file, a few keys read, one key written.
// Checks that reads agree with a separate line-by-line reader, that the write
// changes exactly one line (or adds the key line, or the section and the key
// line at the end) and keeps every other line byte for byte, and that the
// written value reads back.
//
// Input layout:
//   byte 0   bits 0-2: section written, bits 3-5: key written
//   byte 1   bits 0-2: value written; bits 3-7 all set: a 1 MB line goes in
//            front of the file (rare, as it is slow), the file's size picks its kind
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
  std::string content(reinterpret_cast<const char*>(data) + 2, size - 2);
  if ((data[1] >> 3) == 0x1Fu) content = BigLine(static_cast<unsigned>(content.size())) + content;
  // A bare CR that ends the file turns into half of a CR LF once a write adds a
  // line end after it; whether it belonged to the value before is the platform's
  // affair, so such files are left out.
  while (!content.empty() && content.back() == '\r') content.pop_back();

  const std::filesystem::path path = Directory() / "VELDRIX.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const std::vector<Line> before = SplitLines(content);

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

  const std::string written = ReadFile(path);
  const std::vector<Line> after = SplitLines(written);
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

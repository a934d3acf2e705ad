// Integer and real text rules against separate models; integers as shown read back.
//
// Input layout:
//   byte 0   bits 0-1: default for IntFromText, bit 2: decimal separator
//            (0 '.', 1 ','), bit 3: the next 8 bytes are also taken as a raw double
//   the rest ASCII text for both parsers
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "fuzz_check.h"
#include "text/encoding.h"
#include "text/int_text.h"
#include "text/real_text.h"

namespace {

using fuzzcheck::Printable;

constexpr std::int32_t kDefaults[4] = {0, -1, 475, std::numeric_limits<std::int32_t>::min()};

// ---- Integer text: spaces, sign, decimal or prefixed hex, nothing after -------

std::optional<std::int32_t> ModelInt(const std::string& s) {
  std::size_t i = s.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  bool minus = false;
  if (s[i] == '+' || s[i] == '-') minus = s[i++] == '-';
  int base = 10;
  for (const char* prefix : {"0x", "0X", "$", "x", "X"}) {
    if (s.compare(i, std::strlen(prefix), prefix) == 0) {
      base = 16;
      i += std::strlen(prefix);
      break;
    }
  }
  const std::string digits = s.substr(i);
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + d;
    if (value > 0xFFFFFFFFll) return std::nullopt;  // past every accepted magnitude
  }
  if (base == 16) {
    // Any 32-bit pattern, read as two's complement; a minus negates that value.
    std::int64_t v = value >= 0x80000000ll ? value - 0x100000000ll : value;
    if (minus) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max()) v -= 0x100000000ll;  // -(-2^31) wraps
    return static_cast<std::int32_t>(v);
  }
  const std::int64_t v = minus ? -value : value;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// ---- Real text: grammar check, then the C library's conversion ---------------

// nullopt: the grammar refuses the text. Otherwise the value strtod gives for it.
std::optional<double> ModelReal(const std::string& s, char sep) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && s[i] == ' ') ++i;
  std::string normalized;
  if (i < n && (s[i] == '+' || s[i] == '-')) normalized.push_back(s[i++]);
  bool digit = false, separator = false;
  for (; i < n; ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      digit = true;
      normalized.push_back(s[i]);
    } else if (s[i] == sep && !separator) {
      separator = true;
      normalized.push_back('.');
    } else {
      break;
    }
  }
  if (!digit && !separator) return std::nullopt;
  if (!digit) normalized.insert(normalized.size() - 1, "0");  // "." is zero
  std::string exponent;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) exponent.push_back(s[i++]);
    std::size_t digits = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i, ++digits) exponent.push_back(s[i]);
    if (digits == 0) exponent.clear();  // "1E" is 1
  }
  while (i < n && s[i] == ' ') ++i;
  if (i != n) return std::nullopt;
  if (!exponent.empty()) normalized += "e" + exponent;
  return std::strtod(normalized.c_str(), nullptr);
}

std::string Narrow(const std::u16string& t) { return veldrix::U16ToLatin1(t); }

std::string Show(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

void CheckGeneral(double v, char16_t sep) {
  if (!std::isfinite(v)) return;
  const std::u16string text = veldrix::FormatGeneral15(v, sep);
  const std::string where = "value " + Show(v) + " formatted \"" + Narrow(text) + "\"";
  const std::optional<double> back = veldrix::ParseRealText(text, sep);
  FUZZ_CHECK(back.has_value(), "general format does not read back: " + where);
  // Values that 15 significant digits hold exactly come back unchanged.
  char fifteen[64];
  std::snprintf(fifteen, sizeof fifteen, "%.15g", v);
  if (std::strtod(fifteen, nullptr) == v) {
    FUZZ_CHECK(*back == v, "reads back as " + Show(*back) + ": " + where);
  }
  // Any other value comes back within 15 digits of itself, and formats the same again.
  FUZZ_CHECK(std::fabs(*back - v) <= 1.01e-14 * std::fabs(v) + 5e-324, "reads back as " + Show(*back) + ": " + where);
  FUZZ_CHECK(veldrix::FormatGeneral15(*back, sep) == text, "format not stable: " + where);
  // No separator for whole numbers, and no trailing zeros after one.
  const std::string t = Narrow(text);
  const std::size_t e = t.find('E');
  const std::string mantissa = t.substr(0, e);
  const std::size_t dot = mantissa.find(static_cast<char>(sep));
  if (dot != std::string::npos) {
    FUZZ_CHECK(mantissa.back() != '0' && mantissa.back() != static_cast<char>(sep), "trailing zeros: " + where);
  }
  std::size_t significant = 0;
  bool leading = true;
  for (const char c : mantissa) {
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++significant;
  }
  if (e == std::string::npos && dot == std::string::npos) {
    // A whole number without exponent: trailing zeros of the integer are padding.
    std::size_t z = mantissa.size();
    while (z > 0 && mantissa[z - 1] == '0') --z;
    significant -= std::min(significant, mantissa.size() - z);
  }
  FUZZ_CHECK(significant <= 15, "more than 15 significant digits: " + where);
}

void CheckFixed(double v, char16_t sep) {
  if (!std::isfinite(v)) return;
  const std::u16string text = veldrix::FormatFixed6(v, sep);
  const std::string t = Narrow(text);
  const std::string where = "value " + Show(v) + " formatted \"" + Printable(t) + "\"";
  const std::size_t dot = t.find(static_cast<char>(sep));
  FUZZ_CHECK(dot != std::string::npos && t.size() - dot - 1 == 6, "not six decimals: " + where);
  const std::optional<double> back = veldrix::ParseRealText(text, sep);
  FUZZ_CHECK(back.has_value(), "fixed format does not read back: " + where);
  if (std::fabs(v) >= 4503599627370496.0) {
    // Whole numbers: the text is exact.
    FUZZ_CHECK(*back == v, "reads back as " + Show(*back) + ": " + where);
  } else {
    FUZZ_CHECK(std::fabs(*back - v) <= 5e-7 + 1e-15 * std::fabs(v), "reads back as " + Show(*back) + ": " + where);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::int32_t def = kDefaults[data[0] & 3u];
  const char sep = (data[0] & 4u) ? ',' : '.';
  std::size_t pos = 1;
  if ((data[0] & 8u) && size >= 9) {
    double raw;
    std::memcpy(&raw, data + 1, sizeof raw);
    CheckGeneral(raw, static_cast<char16_t>(sep));
    CheckFixed(raw, static_cast<char16_t>(sep));
    pos = 9;
  }
  std::string ascii(reinterpret_cast<const char*>(data) + pos, size - pos);
  for (char& c : ascii) c = static_cast<char>(c & 0x7F);
  const std::u16string text = veldrix::Latin1ToU16(ascii);

  const std::int32_t got = veldrix::IntFromText(text, def);
  const std::int32_t want = ModelInt(ascii).value_or(def);
  FUZZ_CHECK(got == want, "IntFromText(\"" + Printable(ascii) + "\", " + std::to_string(def) + ") gave " +
                              std::to_string(got) + ", want " + std::to_string(want));
  // The text a number is shown and saved as reads back as that number.
  const std::string shown = Narrow(veldrix::IntToText(got));
  FUZZ_CHECK(shown == std::to_string(got), "IntToText(" + std::to_string(got) + ") gave \"" + Printable(shown) + "\"");
  FUZZ_CHECK(veldrix::IntFromText(veldrix::IntToText(got), def ^ 1) == got,
             "IntToText(" + std::to_string(got) + ") does not read back");

  const std::optional<double> parsed = veldrix::ParseRealText(text, static_cast<char16_t>(sep));
  const std::optional<double> model = ModelReal(ascii, sep);
  const std::string where = "ParseRealText(\"" + Printable(ascii) + "\", '" + sep + "')";
  if (!model) {
    FUZZ_CHECK(!parsed, where + " accepted " + Show(parsed.value_or(0)) + " a text outside the grammar");
  } else if (std::isinf(*model)) {
    // Beyond the largest double: refused, or infinite.
    FUZZ_CHECK(!parsed || std::isinf(*parsed), where + " gave " + Show(parsed.value_or(0)));
  } else {
    FUZZ_CHECK(parsed.has_value(), where + " refused a real text");
    FUZZ_CHECK(*parsed == *model, where + " gave " + Show(*parsed) + ", want " + Show(*model));
  }
  if (parsed) {
    CheckGeneral(*parsed, static_cast<char16_t>(sep));
    CheckFixed(*parsed, static_cast<char16_t>(sep));
  }
  return 0;
}

#include "text/real_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace veldrix {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

std::optional<double> ParseRealText(const std::u16string& text, char16_t decimalSeparator) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == u' ') ++i;

  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }

  // Significant digits (integer and fraction part run together) and the
  // power of ten that the last of them stands for.
  std::string digits;
  std::int64_t scale = 0;
  bool seenDigit = false;
  bool seenSeparator = false;
  for (; i < n; ++i) {
    const char16_t c = text[i];
    if (IsDigit(c)) {
      seenDigit = true;
      if (seenSeparator) --scale;
      if (digits.empty() && c == u'0') continue;  // leading zeros carry no value
      digits.push_back(static_cast<char>(c));
    } else if (c == decimalSeparator && !seenSeparator) {
      seenSeparator = true;
    } else {
      break;
    }
  }
  if (!seenDigit && !seenSeparator) return std::nullopt;

  std::int64_t exponent = 0;
  if (i < n && (text[i] == u'E' || text[i] == u'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
      negativeExponent = text[i] == u'-';
      ++i;
    }
    for (; i < n && IsDigit(text[i]); ++i) {
      // Saturate: beyond this every non-zero value is out of range anyway.
      if (exponent < 100000000) exponent = exponent * 10 + (text[i] - u'0');
    }
    if (negativeExponent) exponent = -exponent;
  }

  while (i < n && text[i] == u' ') ++i;
  if (i != n) return std::nullopt;

  if (digits.empty()) return negative ? -0.0 : 0.0;

  // Decimal position of the leading digit: value = 0.d1d2... x 10^magnitude.
  const std::int64_t power = scale + exponent;
  const std::int64_t magnitude = power + static_cast<std::int64_t>(digits.size());
  if (magnitude > 400) return std::nullopt;               // far beyond the largest double
  if (magnitude < -400) return negative ? -0.0 : 0.0;     // far below the smallest one

  // Exact decimal to nearest double, independent of the locale.
  const std::string normalized = digits + "e" + std::to_string(power);
  double value = 0.0;
  const auto result = std::from_chars(normalized.data(), normalized.data() + normalized.size(), value,
                                      std::chars_format::scientific);
  if (result.ec == std::errc::result_out_of_range) {
    if (magnitude > 0) return std::nullopt;  // overflow: not a real number the program can hold
    value = 0.0;                             // underflow
  } else if (result.ec != std::errc() || result.ptr != normalized.data() + normalized.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::u16string FormatFixed6(double value, char16_t decimalSeparator) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  std::u16string text = Widen(std::string(buffer, result.ptr));
  for (char16_t& c : text) {
    if (c == u'.') c = decimalSeparator;
  }
  return text;
}

namespace {

// General format of |value| with `digits` as the significant digits and
// `exponent` the power of ten of the first one.
std::u16string GeneralText(bool negative, std::string digits, int exponent, char16_t decimalSeparator) {
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::u16string text = negative ? u"-" : u"";
  const std::u16string wideDigits = Widen(digits);
  const auto count = static_cast<int>(digits.size());
  if (exponent >= 15 || exponent < -5) {
    // Exponent notation, as in 1E20, 1.5E-7.
    text += wideDigits.substr(0, 1);
    if (count > 1) text += decimalSeparator + wideDigits.substr(1);
    text += u"E" + Widen(std::to_string(exponent));
  } else if (exponent >= 0) {
    if (count <= exponent + 1) {
      text += wideDigits + std::u16string(static_cast<std::size_t>(exponent + 1 - count), u'0');
    } else {
      text += wideDigits.substr(0, static_cast<std::size_t>(exponent + 1)) + decimalSeparator +
              wideDigits.substr(static_cast<std::size_t>(exponent + 1));
    }
  } else {
    text += u"0";
    text += decimalSeparator;
    text += std::u16string(static_cast<std::size_t>(-exponent - 1), u'0') + wideDigits;
  }
  return text;
}

// Significant digits and decimal exponent of |value|, rounded to `precision` digits.
void Scientific(double value, int precision, std::string& digits, int& exponent) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific, precision - 1);
  const std::string scientific(buffer, result.ptr);
  const std::size_t ePos = scientific.find('e');
  digits = scientific.substr(0, 1) + (ePos > 2 ? scientific.substr(2, ePos - 2) : std::string());
  exponent = std::atoi(scientific.c_str() + ePos + 1);
}

}  // namespace

std::u16string FormatGeneral15(double value, char16_t decimalSeparator) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  if (value == 0.0) return u"0";

  std::string digits;
  int exponent = 0;
  Scientific(value, 15, digits, exponent);
  std::u16string text = GeneralText(value < 0, digits, exponent, decimalSeparator);
  if (!ParseRealText(text, decimalSeparator)) {
    // Only next to the largest double: rounding up left the range, so cut the
    // digits instead and the text still reads back.
    Scientific(value, 17, digits, exponent);
    text = GeneralText(value < 0, digits.substr(0, 15), exponent, decimalSeparator);
  }
  return text;
}

}  // namespace veldrix

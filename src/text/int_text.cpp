#include "text/int_text.h"

#include <cstddef>

namespace veldrix {

namespace {

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

std::int32_t IntFromText(const std::u16string& text, std::int32_t def) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == u' ') ++i;

  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }

  bool hex = false;
  if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }

  if (i >= n) return def;  // nothing, or a sign/prefix with no digits

  // Magnitudes are gathered in 64 bits and refused as soon as they leave the
  // 32-bit range, so any number of digits is safe.
  std::uint64_t magnitude = 0;
  if (hex) {
    for (; i < n; ++i) {
      const int d = HexDigit(text[i]);
      if (d < 0) return def;
      magnitude = magnitude * 16 + static_cast<unsigned>(d);
      if (magnitude > 0xFFFFFFFFull) return def;
    }
    // Two's complement: $FFFFFFFF is -1; a sign applies to that value.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }

  for (; i < n; ++i) {
    const char16_t c = text[i];
    if (c < u'0' || c > u'9') return def;
    magnitude = magnitude * 10 + static_cast<unsigned>(c - u'0');
    if (magnitude > 0x80000000ull) return def;
  }
  if (negative) {
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > 0x7FFFFFFFull) return def;
  return static_cast<std::int32_t>(magnitude);
}

std::u16string IntToText(std::int64_t value) {
  // Work on the unsigned magnitude so INT64_MIN has no overflow.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char16_t buffer[24];
  std::size_t pos = sizeof buffer / sizeof buffer[0];
  do {
    buffer[--pos] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) buffer[--pos] = u'-';
  return std::u16string(buffer + pos, buffer + sizeof buffer / sizeof buffer[0]);
}

}  // namespace veldrix

#include "read_reply.h"

#include <cstdio>

namespace probe {

namespace {

int HexDigitValue(char c, bool upperOnly) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (!upperOnly && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseWord(const std::string& line, std::size_t at, std::uint16_t& word) {
  unsigned value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int d = HexDigitValue(line[at + i], true);
    if (d < 0) return false;
    value = value * 16 + static_cast<unsigned>(d);
  }
  word = static_cast<std::uint16_t>(value);
  return true;
}

void SetError(std::string* error, const std::string& why) {
  if (error) *error = why;
}

}  // namespace

bool ReadReply::CurrentOn(int index) const {
  if (index < 0 || index > 31) return false;
  return (current[index / 16] >> (index % 16)) & 1u;
}

bool ReadReply::PreviousOn(int index) const {
  if (index < 0 || index > 31) return false;
  return (previous[index / 16] >> (index % 16)) & 1u;
}

bool ParseReadReply(const std::string& line, ReadReply& out, std::string* error) {
  if (line.size() != kReadReplyLength) {
    SetError(error, "READ reply is " + std::to_string(line.size()) + " bytes, not 26");
    return false;
  }
  if (line[24] != '\r' || line[25] != '\n') {
    SetError(error, "READ reply does not end with CR LF");
    return false;
  }
  ReadReply r;
  r.headField = line.substr(0, 8);
  if (r.headField.find_first_of("\r\n") != std::string::npos) {
    SetError(error, "READ reply has a line break in its head field");
    return false;
  }
  std::uint16_t* words[4] = {&r.current[0], &r.current[1], &r.previous[0], &r.previous[1]};
  for (std::size_t w = 0; w < 4; ++w) {
    if (!ParseWord(line, 8 + 4 * w, *words[w])) {
      SetError(error, "READ reply word " + std::to_string(w) + " is not 4 upper-case hex digits");
      return false;
    }
  }
  std::size_t end = r.headField.size();
  while (end > 0 && r.headField[end - 1] == ' ') --end;
  r.head = r.headField.substr(0, end);
  out = r;
  return true;
}

std::int32_t IntTextOr(const std::string& text, std::int32_t fallback) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    i += 1;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= text.size()) return fallback;

  if (hex) {
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
      const int d = HexDigitValue(text[i], false);
      if (d < 0) return fallback;
      value = value * 16 + static_cast<unsigned>(d);
      if (value > 0xFFFFFFFFull) return fallback;
    }
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }

  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return fallback;
    value = value * 10 + (text[i] - '0');
    if (value > 2147483648LL) return fallback;
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return fallback;
  return static_cast<std::int32_t>(value);
}

std::string DeviceAtIndex(const std::string& head, int k) {
  const std::string letter = head.substr(0, head.empty() ? 0 : 1);
  const std::int64_t n = head.size() > 1 ? IntTextOr(head.substr(1), 0) : 0;
  std::int64_t channel = n / 100 + k / 16;
  std::int64_t bit = n % 100 + k % 16;
  if (bit >= 16) {
    channel += bit / 16;
    bit %= 16;
  }
  char digits[32];
  std::snprintf(digits, sizeof digits, "%.3lld", static_cast<long long>(channel * 100 + bit));
  return letter + digits;
}

}  // namespace probe

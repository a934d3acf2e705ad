/*
 * Turns one 26-byte READ line into a ReadReply, whose bit tests then answer for device indexes 0
 * to 31. ParseReadReply checks length and line end before it touches any field, so the helpers
 * index the line without bounds checks of their own. Device naming is left to the veldrix
 * function, with text converted on the way in and out.
 */
#include "read_reply.h"


#include "device/device_address.h"
#include "text/encoding.h"

namespace probe {

namespace {

// The reply's words are upper-case hex only.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The caller guarantees four characters from `at`; `word` is written only once all four are valid.
bool ParseWord(const std::string& line, std::size_t at, std::uint16_t& word) {
  unsigned value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int d = HexDigitValue(line[at + i]);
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
  // Index 19 is word 1, bit 3, so a second word of 0008 turns it on.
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
  // Filled locally, so a rejected line leaves `out` as it was.
  ReadReply r;
  r.headField = line.substr(0, 8);
  if (r.headField.find_first_of("\r\n") != std::string::npos) {
    SetError(error, "READ reply has a line break in its head field");
    return false;
  }
  std::uint16_t* words[4] = {&r.current[0], &r.current[1], &r.previous[0], &r.previous[1]};
  for (std::size_t w = 0; w < 4; ++w) {
    // Words start at offsets 8, 12, 16 and 20, ending just before the CR.
    if (!ParseWord(line, 8 + 4 * w, *words[w])) {
      SetError(error, "READ reply word " + std::to_string(w) + " is not 4 upper-case hex digits");
      return false;
    }
  }
  // Only trailing spaces go; a field of eight spaces gives an empty head.
  std::size_t end = r.headField.size();
  while (end > 0 && r.headField[end - 1] == ' ') --end;
  r.head = r.headField.substr(0, end);
  out = r;
  return true;
}

// The reply's head field is read exactly as VELDRIX reads device texts.
std::string DeviceAtIndex(const std::string& head, int k) {
  return veldrix::U16ToLatin1(veldrix::DeviceAtIndex(veldrix::Latin1ToU16(head), k));
}

}  // namespace probe

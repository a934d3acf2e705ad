#pragma once
// Decoding of the "READ" reply and the device window around it, kept free of
// any platform header so the probe's reading of a reply can be checked natively.
#include <cstdint>
#include <string>

namespace probe {

// The 26-byte reply: head field (8), current words 0 and 1, previous words 0
// and 1 (4 upper-case hex digits each), CR LF.
struct ReadReply {
  std::string headField;  // the 8 characters as received, padding included
  std::string head;       // headField without its trailing space padding
  std::uint16_t current[2] = {0, 0};
  std::uint16_t previous[2] = {0, 0};

  // Bit j of word 0 is device index j, bit j of word 1 is device index 16 + j.
  bool CurrentOn(int index) const;
  bool PreviousOn(int index) const;
};

constexpr std::size_t kReadReplyLength = 26;

// Parses one received line, CR LF included. Returns false and says why in
// *error (when given) for a wrong length, a missing CR LF or a word that is
// not 4 upper-case hex digits.
bool ParseReadReply(const std::string& line, ReadReply& out, std::string* error = nullptr);

// The device at index k of the window that starts at `head`: channel
// n div 100 + k div 16, bit n mod 100 + k mod 16, bits of 16 and more carried
// into the channel; written as the head's letter and the number "%.3d".
std::string DeviceAtIndex(const std::string& head, int k);

}  // namespace probe

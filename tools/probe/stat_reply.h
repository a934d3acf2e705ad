#pragma once
// Decoding of the STAT reply, kept free of any platform header so it is
// unit-tested natively.
#include <string>

namespace probe {

// "OK nnnnn" CR LF: the last sampling cycle read the monitor, nnnnn ms ago
// (5 digits); "NG WORD" CR LF: the words are not live, and WORD says why.
struct StatReply {
  bool live = false;
  int ageMs = 0;       // when live
  std::string reason;  // when not live: STOPPED, PENDING, NOWINDOW, HIDDEN, MINIMIZED, CAPTURE or another word
};

// Parses one received line, CR LF included. Returns false and says why in
// *error (when given) for anything else ("??" from a VELDRIX without STAT too).
bool ParseStatReply(const std::string& line, StatReply& out, std::string* error = nullptr);

// What a reason word means, for a person; empty for a word not known here.
std::string StatReasonText(const std::string& reason);

}  // namespace probe

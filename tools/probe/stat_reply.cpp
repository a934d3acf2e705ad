/*
 * Sorts a STAT line into live with an age, not live with a reason word, or an error. The parser
 * accepts any upper-case reason, and StatReasonText separately gives the known ones a wording, so
 * a new word still parses and merely yields an empty text.
 */
#include "stat_reply.h"

namespace probe {

namespace {

void SetError(std::string* error, const std::string& why) {
  if (error) *error = why;
}

}  // namespace

bool ParseStatReply(const std::string& line, StatReply& out, std::string* error) {
  // The size test must come first: on a shorter line size() - 2 would wrap around and compare
  // would throw.
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
    SetError(error, "STAT reply does not end with CR LF");
    return false;
  }
  const std::string body = line.substr(0, line.size() - 2);
  if (body == "??") {
    SetError(error, "STAT is not known to this peer (it answered \"?\?\")");
    return false;
  }
  // `out` is assigned only at the end, so a failed parse leaves it unchanged.
  StatReply r;
  // Exactly five digits: "OK 00120" gives 120, and the largest age, 99999, fits an int. An OK of
  // another length falls through to the last error.
  if (body.size() == 8 && body.compare(0, 3, "OK ") == 0) {
    for (std::size_t i = 3; i < 8; ++i) {
      if (body[i] < '0' || body[i] > '9') {
        SetError(error, "STAT reply OK is not followed by 5 digits");
        return false;
      }
      r.ageMs = r.ageMs * 10 + (body[i] - '0');
    }
    r.live = true;
  } else if (body.size() > 3 && body.compare(0, 3, "NG ") == 0) {
    r.reason = body.substr(3);
    for (char c : r.reason) {
      if (c < 'A' || c > 'Z') {
        SetError(error, "STAT reply NG is not followed by one upper-case word");
        return false;
      }
    }
  } else {
    SetError(error, "STAT reply is neither \"OK nnnnn\" nor \"NG WORD\"");
    return false;
  }
  out = r;
  return true;
}

std::string StatReasonText(const std::string& reason) {
  if (reason == "STOPPED") return "sampling is off (the service is stopped)";
  if (reason == "PENDING") return "not read yet: just after START, a head entry, or the monitor back in view";
  if (reason == "NOWINDOW") return "the monitor window is not found";
  if (reason == "HIDDEN") return "the monitor's grid is hidden";
  if (reason == "MINIMIZED") return "the monitor is minimized";
  if (reason == "COVERED") return "some rows are under another window or off the screen: they keep their last states";
  if (reason == "CAPTURE") return "the screen copy failed";
  return std::string();
}

}  // namespace probe

// probe: talks to VELDRIX's serial port or TCP endpoint as a peer would, one
// command per line, and shows every byte that went out and came back. A READ
// reply is decoded into the head device and the ON/OFF states of the 32
// devices, now and before; a STAT reply into whether they are live.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "read_reply.h"
#include "stat_reply.h"
#include "transport.h"

namespace {

// Scripts see these numbers, and kUsageText repeats them, so both have to change together.
enum ExitCode { kOk = 0, kUsage = 2, kOpenFailed = 3, kTimeout = 4, kMalformed = 5, kIoError = 6 };

// Written to stdout for --help and to stderr when no bytes are to be sent. The defaults it names
// are set separately at the top of main.
const char kUsageText[] =
    "usage: probe [--port PATH|COMn | --tcp HOST:PORT] [--timeout MS] [--open-wait MS] [--json] CMD...\n"
    "  --port PATH|COMn  a serial port, 9600 8N1 (the default)\n"
    "  --tcp HOST:PORT   a TCP endpoint instead (VELDRIX --tcp), e.g. 127.0.0.1:5020 or [::1]:5020\n"
    "  CMD: CPU | READ | STAT | DEVN <device> | BTRV <device> | any other line text\n"
    "       \"DEVN R100\" as one argument works too; each line is sent with CR LF.\n"
    "       --raw HEX        send these bytes (e.g. 52454144 0D0A), nothing added\n"
    "       --raw-text TEXT  send the text's bytes as they are, nothing added\n"
    "       --pause MS       wait MS before what comes next\n"
    "  A reply is awaited for every CR LF sent and read up to its CR LF.\n"
    "  --timeout MS    wait per reply, and for a TCP connection (default 3000)\n"
    "  --open-wait MS  try again to open the port or to connect, for up to MS (default: one try)\n"
    "  --json          one JSON document on stdout instead of the listing\n"
    "exit: 0 ok, 2 usage, 3 port not opened or no connection, 4 timeout,\n"
    "      5 malformed READ or STAT reply, 6 I/O error (a TCP peer that closed the connection too)\n";

#ifdef _WIN32
// Used when neither --port nor --tcp is given.
const char kDefaultPort[] = "COM1";
#else
const char kDefaultPort[] = "/dev/ttyS0";
#endif

// One step of the run, in command-line order. Empty bytes mark a step that only waits.
struct Send {
  std::string label;  // how the user gave it
  std::string bytes;  // what goes on the line
  int pauseMs = 0;    // --pause: no bytes, a wait
};

// What came back for one completed line. The Ok flags, errors and decoded values count only when
// the matching isRead or isStat is set and the reply did not time out.
struct Reply {
  std::string line;     // CR LF included; partial when timedOut
  bool timedOut = false;
  bool isRead = false;  // answers a line that reads "READ" once trimmed
  bool readOk = false;
  std::string readError;
  probe::ReadReply read;
  bool isStat = false;  // answers a line that reads "STAT" once trimmed
  bool statOk = false;
  std::string statError;
  probe::StatReply stat;
};

// A send with the replies to the lines it completed: none when it ended in mid-line, several when
// it held more than one CR LF.
struct Exchange {
  Send send;
  std::vector<Reply> replies;
};

// For the listing, which has to stay on one line. The backslash is doubled, so that a typed \r can
// be told from a real CR, shown as \r. Other control bytes and those from 0x7F up become hex, e.g.
// 0xE9 gives \xE9.
std::string Escaped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else out += static_cast<char>(c);
  }
  return out;
}

// Returns a complete JSON string, quotes included. Every byte becomes one character, so the output
// is plain ASCII whatever was received.
std::string Json(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x7F) {
      // Bytes above ASCII are shown as the code page 1252/Latin-1 code of the byte.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// The mask limits the value to four digits, which with the NUL fit the buffer.
std::string Hex4(unsigned v) {
  char t[8];
  std::snprintf(t, sizeof t, "%04X", v & 0xFFFFu);
  return t;
}

// Strips control bytes as well as spaces. The cast keeps bytes from 0x80 up from counting as
// negative and being cut off too.
std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// Spaces, colons and commas may stand anywhere, even inside a pair: "52:45 41,44" gives the four
// bytes of READ. No digits at all, or an odd number of them, is refused before anything is
// appended.
bool ParseHex(const std::string& text, std::string& bytes) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  if (digits.empty() || digits.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes += static_cast<char>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16));
  return true;
}

// Tells main where a new command starts, so that DEVN or BTRV does not swallow it as its device.
// The prefix test also catches the one-argument form "DEVN R100".
bool IsCommandWord(const std::string& a) {
  return a == "CPU" || a == "READ" || a == "STAT" || a.rfind("DEVN", 0) == 0 || a.rfind("BTRV", 0) == 0;
}

void PrintRead(const probe::ReadReply& r) {
  std::printf("  head %s\n", r.head.empty() ? "(empty)" : r.head.c_str());
  // Two words of 16 bits hold the 32 devices listed below.
  std::printf("  words now %s %s, before %s %s\n", Hex4(r.current[0]).c_str(), Hex4(r.current[1]).c_str(),
              Hex4(r.previous[0]).c_str(), Hex4(r.previous[1]).c_str());
  std::printf("  index device    now  before\n");
  for (int i = 0; i < 32; ++i)
    std::printf("  %5d %-9s %-4s %s\n", i, probe::DeviceAtIndex(r.head, i).c_str(), r.CurrentOn(i) ? "ON" : "OFF",
                r.PreviousOn(i) ? "ON" : "OFF");
}

void PrintStat(const probe::StatReply& s) {
  if (s.live) {
    std::printf("  sample live, %d ms old\n", s.ageMs);
  } else {
    // An unknown reason has no text; then only the reason itself is printed.
    const std::string meaning = probe::StatReasonText(s.reason);
    std::printf("  sample not live: %s%s\n", s.reason.c_str(), meaning.empty() ? "" : (" (" + meaning + ")").c_str());
  }
}

// "ageMs" is there only for a live sample, "reason" and "meaning" only for one that is not; a
// reason without a text gives a null meaning.
std::string StatJson(const probe::StatReply& s) {
  if (s.live) return "{\"live\":true,\"ageMs\":" + std::to_string(s.ageMs) + "}";
  const std::string meaning = probe::StatReasonText(s.reason);
  return "{\"live\":false,\"reason\":" + Json(s.reason) +
         ",\"meaning\":" + (meaning.empty() ? std::string("null") : Json(meaning)) + "}";
}

std::string ReadJson(const probe::ReadReply& r) {
  // "head" is the trimmed device text, "headField" the field as it was received.
  std::string out = "{\"head\":" + Json(r.head) + ",\"headField\":" + Json(r.headField) + ",\"current\":[\"" +
                    Hex4(r.current[0]) + "\",\"" + Hex4(r.current[1]) + "\"],\"previous\":[\"" +
                    Hex4(r.previous[0]) + "\",\"" + Hex4(r.previous[1]) + "\"],\"devices\":[";
  for (int i = 0; i < 32; ++i) {
    // A comma goes before each element but the first, which leaves none at the end.
    if (i) out += ",";
    out += "{\"index\":" + std::to_string(i) + ",\"device\":" + Json(probe::DeviceAtIndex(r.head, i)) +
           ",\"now\":\"" + (r.CurrentOn(i) ? "ON" : "OFF") + "\",\"before\":\"" +
           (r.PreviousOn(i) ? "ON" : "OFF") + "\"}";
  }
  return out + "]}";
}

// Called once per run, after a failed open or at the very end, so that stdout holds a single
// document. It then carries the exchanges finished so far, with the exit code and the error.
void PrintJson(const std::string& transport, const std::string& port, const std::vector<Exchange>& done, int code,
               const std::string& error) {
  std::string out = "{\"transport\":" + Json(transport) + ",\"port\":" + Json(port) + ",\"exit\":" + std::to_string(code) + ",\"error\":" +
                    (error.empty() ? std::string("null") : Json(error)) + ",\"exchanges\":[";
  for (std::size_t e = 0; e < done.size(); ++e) {
    if (e) out += ",";
    out += "{\"command\":" + Json(done[e].send.label) + ",\"sent\":" + Json(done[e].send.bytes) + ",\"replies\":[";
    for (std::size_t i = 0; i < done[e].replies.size(); ++i) {
      const Reply& r = done[e].replies[i];
      if (i) out += ",";
      // The decoded part follows only for a READ or STAT that did not time out; a malformed one
      // gets null and its error text.
      out += "{\"reply\":" + Json(r.line) + ",\"timeout\":" + (r.timedOut ? "true" : "false");
      if (r.isRead && !r.timedOut)
        out += r.readOk ? ",\"read\":" + ReadJson(r.read) : ",\"read\":null,\"readError\":" + Json(r.readError);
      if (r.isStat && !r.timedOut)
        out += r.statOk ? ",\"stat\":" + StatJson(r.stat) : ",\"stat\":null,\"statError\":" + Json(r.statError);
      out += "}";
    }
    out += "]}";
  }
  std::printf("%s]}\n", out.c_str());
}

// A number of milliseconds for an option; false when it is not one.
bool ParseMs(const char* text, int& ms) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // Refuses empty text, trailing characters such as "12x", and values outside 0 to one hour. An
  // overflowing number comes back from strtol as its limit and is refused here too, so the cast to
  // int loses nothing.
  if (end == text || *end != '\0' || v < 0 || v > 3600000) return false;
  ms = static_cast<int>(v);
  return true;
}

}  // namespace

// Reads all arguments before it opens anything, so a usage error never reaches the peer. Then it
// opens the link and carries out the sends in order, stopping at the first one that fails; that
// failure becomes the exit code.
int main(int argc, char** argv) {
  std::string port = kDefaultPort;
  std::string tcpHost;
  std::uint16_t tcpPort = 0;
  int timeoutMs = 3000;
  int openWaitMs = 0;
  bool json = false;
  std::vector<Send> sends;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasNext = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsageText, stdout);
      return kOk;
    } else if (a == "--port" && hasNext) {
      port = argv[++i];
      // Port 0 means serial, so of --port and --tcp the one given last wins.
      tcpPort = 0;
    } else if (a == "--tcp" && hasNext) {
      if (!probe::ParseHostPort(argv[++i], tcpHost, tcpPort)) {
        std::fprintf(stderr, "probe: --tcp wants HOST:PORT (PORT 1 to 65535), not %s\n", argv[i]);
        return kUsage;
      }
    } else if ((a == "--timeout" || a == "--open-wait" || a == "--pause") && hasNext) {
      int ms = 0;
      if (!ParseMs(argv[++i], ms)) {
        std::fprintf(stderr, "probe: bad %s %s\n", a.c_str(), argv[i]);
        return kUsage;
      }
      if (a == "--timeout") timeoutMs = ms;
      else if (a == "--open-wait") openWaitMs = ms;
      else sends.push_back({a + " " + argv[i], "", ms});
    } else if (a == "--json") {
      json = true;
    } else if (a == "--raw" && hasNext) {
      Send s{std::string("--raw ") + argv[i + 1], ""};
      if (!ParseHex(argv[++i], s.bytes)) {
        std::fprintf(stderr, "probe: --raw wants pairs of hex digits, not %s\n", argv[i]);
        return kUsage;
      }
      sends.push_back(s);
    } else if (a == "--raw-text" && hasNext) {
      // No CR LF is added, so this may leave a line open for the next send to complete.
      sends.push_back({std::string("--raw-text ") + argv[i + 1], argv[i + 1]});
      ++i;
    } else if (a.rfind("--", 0) == 0) {
      // Also reached by a known option that stands last without its value.
      std::fprintf(stderr, "probe: unknown or incomplete option %s\n%s", a.c_str(), kUsageText);
      return kUsage;
    } else if ((a == "DEVN" || a == "BTRV") && hasNext && !IsCommandWord(argv[i + 1]) &&
               std::string(argv[i + 1]).rfind("--", 0) != 0) {
      // "DEVN R100" given as two arguments becomes one line. A following command word or option is
      // left alone, so DEVN READ sends two lines.
      const std::string line = a + " " + argv[++i];
      sends.push_back({line, line + "\r\n"});
    } else {
      sends.push_back({a, a + "\r\n"});
    }
  }
  bool anyBytes = false;
  // A run of nothing but pauses has nothing to talk about and gets the usage text.
  for (const Send& s : sends) anyBytes = anyBytes || !s.bytes.empty();
  if (!anyBytes) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }

  using Clock = std::chrono::steady_clock;
  const bool tcp = tcpPort != 0;
  const std::string transportName = tcp ? "tcp" : "serial";
  // ParseHostPort took the brackets off an IPv6 address; they go back on for display, ::1 and 5020
  // giving [::1]:5020.
  if (tcp) port = tcpHost.find(':') != std::string::npos ? "[" + tcpHost + "]:" + std::to_string(tcpPort)
                                                         : tcpHost + ":" + std::to_string(tcpPort);
  std::vector<Exchange> done;
  std::string error;
  std::unique_ptr<probe::Transport> link;
  // A steady clock, so that setting the system time cannot stretch or cut the waits.
  const auto openUntil = Clock::now() + std::chrono::milliseconds(openWaitMs);
  for (;;) {
    link = tcp ? probe::OpenTcp(tcpHost, tcpPort, timeoutMs, error) : probe::OpenSerial(port, error);
    // Tested after the attempt, so there is one try even with a wait of 0. A try begun just before
    // the end still runs its course.
    if (link || Clock::now() >= openUntil) break;
    // The peer may still be starting: its port or listener appears later.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!link) {
    if (json) PrintJson(transportName, port, done, kOpenFailed, error);
    else std::fprintf(stderr, "probe: %s\n", error.c_str());
    return kOpenFailed;
  }
  // Bytes that were already waiting would otherwise be taken for the first reply.
  link->DiscardInput();

  // Kept across sends: --raw 5245 followed by --raw 41440D0A completes the line READ only with the
  // second, which then gets the reply.
  std::string pending;  // bytes sent since the last CR LF
  // Also kept across sends. Bytes that arrive after one reply's CR LF stay here as the start of
  // the next.
  std::string rx;       // bytes received and not yet shown
  int code = kOk;
  for (const Send& s : sends) {
    // Not recorded as an exchange, so a pause does not show up in the JSON.
    if (s.bytes.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(s.pauseMs));
      continue;
    }
    Exchange ex{s, {}};
    if (!json) std::printf("> %s\n", Escaped(s.bytes).c_str());
    if (!link->Write(s.bytes, error)) {
      code = kIoError;
      // Recorded without replies, so that the output still shows which send failed.
      done.push_back(ex);
      break;
    }
    // One reply for every line this send completed.
    pending += s.bytes;
    std::vector<std::string> lines;
    // Takes out each finished line without its CR LF and leaves the unfinished rest in pending.
    for (std::size_t at; (at = pending.find("\r\n")) != std::string::npos; pending.erase(0, at + 2))
      lines.push_back(pending.substr(0, at));

    for (const std::string& line : lines) {
      Reply r;
      // Decided by the line sent and not by the look of the reply. Case counts: "read" is sent as
      // it is, but its reply is not decoded.
      r.isRead = Trimmed(line) == "READ";
      r.isStat = Trimmed(line) == "STAT";
      // Set anew for each reply, so a send with three lines may wait up to three timeouts in all.
      const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      std::size_t end;
      while ((end = rx.find("\r\n")) == std::string::npos) {
        // Each read gets only what is left of the time, so a peer that sends single bytes cannot
        // prolong the wait. Less than a millisecond rounds down to 0 and counts as over.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        if (!link->ReadSome(rx, static_cast<int>(left), error)) {
          code = kIoError;
          break;
        }
      }
      // After an I/O error this reply is left out, but the exchange is still recorded with those
      // before it.
      if (code != kOk) break;
      if (end == std::string::npos) {
        r.timedOut = true;
        // The partial text is kept for the output and taken out of rx.
        r.line = rx;
        rx.clear();
        error = "timeout after " + std::to_string(timeoutMs) + " ms waiting for the reply to " +
                Escaped(line + "\r\n") + (r.line.empty() ? "" : " (got " + Escaped(r.line) + ")");
        code = kTimeout;
      } else {
        // CR LF stays on the line, since ParseReadReply checks for it.
        r.line = rx.substr(0, end + 2);
        rx.erase(0, end + 2);
        if (r.isRead) {
          r.readOk = probe::ParseReadReply(r.line, r.read, &r.readError);
          if (!r.readOk) {
            error = "malformed READ reply: " + r.readError;
            code = kMalformed;
          }
        }
        if (r.isStat) {
          r.statOk = probe::ParseStatReply(r.line, r.stat, &r.statError);
          if (!r.statOk) {
            error = "malformed STAT reply: " + r.statError;
            code = kMalformed;
          }
        }
      }
      if (!json) {
        std::printf("< %s%s\n", Escaped(r.line).c_str(), r.timedOut ? "  (no CR LF: timeout)" : "");
        if (r.isRead && r.readOk) PrintRead(r.read);
        if (r.isStat && r.statOk) PrintStat(r.stat);
        std::fflush(stdout);
      }
      // Done before the code is tested, so that a timed-out or malformed reply is reported too.
      ex.replies.push_back(r);
      if (code != kOk) break;
    }
    done.push_back(ex);
    if (code != kOk) break;
  }

  // With --json the error is part of the document, and stderr stays empty here.
  if (json) PrintJson(transportName, port, done, code, error);
  else if (code != kOk) std::fprintf(stderr, "probe: %s\n", error.c_str());
  return code;
}

// probe: talks to VELDRIX's serial port as a peer would, one command per line,
// and shows every byte that went out and came back. A READ reply is decoded
// into the head device and the ON/OFF states of the 32 devices, now and before.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "read_reply.h"
#include "serial_port.h"

namespace {

enum ExitCode { kOk = 0, kUsage = 2, kOpenFailed = 3, kTimeout = 4, kMalformed = 5, kIoError = 6 };

const char kUsageText[] =
    "usage: probe [--port PATH|COMn] [--timeout MS] [--json] CMD...\n"
    "  CMD: CPU | READ | DEVN <device> | BTRV <device> | any other line text\n"
    "       \"DEVN R100\" as one argument works too; each line is sent with CR LF.\n"
    "       --raw HEX        send these bytes (e.g. 52454144 0D0A), nothing added\n"
    "       --raw-text TEXT  send the text's bytes as they are, nothing added\n"
    "  A reply is awaited for every CR LF sent and read up to its CR LF.\n"
    "  --timeout MS  wait per reply (default 3000)\n"
    "  --json        one JSON document on stdout instead of the listing\n"
    "exit: 0 ok, 2 usage, 3 port not opened, 4 timeout, 5 malformed READ reply, 6 I/O error\n";

#ifdef _WIN32
const char kDefaultPort[] = "COM1";
#else
const char kDefaultPort[] = "/dev/ttyS0";
#endif

struct Send {
  std::string label;  // how the user gave it
  std::string bytes;  // what goes on the line
};

struct Reply {
  std::string line;     // CR LF included; partial when timedOut
  bool timedOut = false;
  bool isRead = false;  // answers a line that reads "READ" once trimmed
  bool readOk = false;
  std::string readError;
  probe::ReadReply read;
};

struct Exchange {
  Send send;
  std::vector<Reply> replies;
};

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

std::string Hex4(unsigned v) {
  char t[8];
  std::snprintf(t, sizeof t, "%04X", v & 0xFFFFu);
  return t;
}

std::string Trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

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

bool IsCommandWord(const std::string& a) {
  return a == "CPU" || a == "READ" || a.rfind("DEVN", 0) == 0 || a.rfind("BTRV", 0) == 0;
}

void PrintRead(const probe::ReadReply& r) {
  std::printf("  head %s\n", r.head.empty() ? "(empty)" : r.head.c_str());
  std::printf("  words now %s %s, before %s %s\n", Hex4(r.current[0]).c_str(), Hex4(r.current[1]).c_str(),
              Hex4(r.previous[0]).c_str(), Hex4(r.previous[1]).c_str());
  std::printf("  index device    now  before\n");
  for (int i = 0; i < 32; ++i)
    std::printf("  %5d %-9s %-4s %s\n", i, probe::DeviceAtIndex(r.head, i).c_str(), r.CurrentOn(i) ? "ON" : "OFF",
                r.PreviousOn(i) ? "ON" : "OFF");
}

std::string ReadJson(const probe::ReadReply& r) {
  std::string out = "{\"head\":" + Json(r.head) + ",\"headField\":" + Json(r.headField) + ",\"current\":[\"" +
                    Hex4(r.current[0]) + "\",\"" + Hex4(r.current[1]) + "\"],\"previous\":[\"" +
                    Hex4(r.previous[0]) + "\",\"" + Hex4(r.previous[1]) + "\"],\"devices\":[";
  for (int i = 0; i < 32; ++i) {
    if (i) out += ",";
    out += "{\"index\":" + std::to_string(i) + ",\"device\":" + Json(probe::DeviceAtIndex(r.head, i)) +
           ",\"now\":\"" + (r.CurrentOn(i) ? "ON" : "OFF") + "\",\"before\":\"" +
           (r.PreviousOn(i) ? "ON" : "OFF") + "\"}";
  }
  return out + "]}";
}

void PrintJson(const std::string& port, const std::vector<Exchange>& done, int code, const std::string& error) {
  std::string out = "{\"port\":" + Json(port) + ",\"exit\":" + std::to_string(code) + ",\"error\":" +
                    (error.empty() ? std::string("null") : Json(error)) + ",\"exchanges\":[";
  for (std::size_t e = 0; e < done.size(); ++e) {
    if (e) out += ",";
    out += "{\"command\":" + Json(done[e].send.label) + ",\"sent\":" + Json(done[e].send.bytes) + ",\"replies\":[";
    for (std::size_t i = 0; i < done[e].replies.size(); ++i) {
      const Reply& r = done[e].replies[i];
      if (i) out += ",";
      out += "{\"reply\":" + Json(r.line) + ",\"timeout\":" + (r.timedOut ? "true" : "false");
      if (r.isRead && !r.timedOut)
        out += r.readOk ? ",\"read\":" + ReadJson(r.read) : ",\"read\":null,\"readError\":" + Json(r.readError);
      out += "}";
    }
    out += "]}";
  }
  std::printf("%s]}\n", out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string port = kDefaultPort;
  int timeoutMs = 3000;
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
    } else if (a == "--timeout" && hasNext) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || v < 0 || v > 3600000) {
        std::fprintf(stderr, "probe: bad --timeout %s\n", argv[i]);
        return kUsage;
      }
      timeoutMs = static_cast<int>(v);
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
      sends.push_back({std::string("--raw-text ") + argv[i + 1], argv[i + 1]});
      ++i;
    } else if (a.rfind("--", 0) == 0) {
      std::fprintf(stderr, "probe: unknown or incomplete option %s\n%s", a.c_str(), kUsageText);
      return kUsage;
    } else if ((a == "DEVN" || a == "BTRV") && hasNext && !IsCommandWord(argv[i + 1]) &&
               std::string(argv[i + 1]).rfind("--", 0) != 0) {
      const std::string line = a + " " + argv[++i];
      sends.push_back({line, line + "\r\n"});
    } else {
      sends.push_back({a, a + "\r\n"});
    }
  }
  if (sends.empty()) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }

  std::vector<Exchange> done;
  std::string error;
  probe::SerialPort serial;
  if (!serial.Open(port, error)) {
    if (json) PrintJson(port, done, kOpenFailed, error);
    else std::fprintf(stderr, "probe: %s\n", error.c_str());
    return kOpenFailed;
  }
  serial.DiscardInput();

  using Clock = std::chrono::steady_clock;
  std::string pending;  // bytes sent since the last CR LF
  std::string rx;       // bytes received and not yet shown
  int code = kOk;
  for (const Send& s : sends) {
    Exchange ex{s, {}};
    if (!json) std::printf("> %s\n", Escaped(s.bytes).c_str());
    if (!serial.Write(s.bytes, error)) {
      code = kIoError;
      done.push_back(ex);
      break;
    }
    // One reply for every line this send completed.
    pending += s.bytes;
    std::vector<std::string> lines;
    for (std::size_t at; (at = pending.find("\r\n")) != std::string::npos; pending.erase(0, at + 2))
      lines.push_back(pending.substr(0, at));

    for (const std::string& line : lines) {
      Reply r;
      r.isRead = Trimmed(line) == "READ";
      const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      std::size_t end;
      while ((end = rx.find("\r\n")) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        if (!serial.ReadSome(rx, static_cast<int>(left), error)) {
          code = kIoError;
          break;
        }
      }
      if (code != kOk) break;
      if (end == std::string::npos) {
        r.timedOut = true;
        r.line = rx;
        rx.clear();
        error = "timeout after " + std::to_string(timeoutMs) + " ms waiting for the reply to " +
                Escaped(line + "\r\n") + (r.line.empty() ? "" : " (got " + Escaped(r.line) + ")");
        code = kTimeout;
      } else {
        r.line = rx.substr(0, end + 2);
        rx.erase(0, end + 2);
        if (r.isRead) {
          r.readOk = probe::ParseReadReply(r.line, r.read, &r.readError);
          if (!r.readOk) {
            error = "malformed READ reply: " + r.readError;
            code = kMalformed;
          }
        }
      }
      if (!json) {
        std::printf("< %s%s\n", Escaped(r.line).c_str(), r.timedOut ? "  (no CR LF: timeout)" : "");
        if (r.isRead && r.readOk) PrintRead(r.read);
        std::fflush(stdout);
      }
      ex.replies.push_back(r);
      if (code != kOk) break;
    }
    done.push_back(ex);
    if (code != kOk) break;
  }

  if (json) PrintJson(port, done, code, error);
  else if (code != kOk) std::fprintf(stderr, "probe: %s\n", error.c_str());
  return code;
}

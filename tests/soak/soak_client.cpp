// The peer of a soak run: READ at the full rate (the next line as soon as the
// reply is in), a DEVN or BTRV every few seconds, and now and then two lines in
// one write. Every reply is checked against what was sent:
//   - its kind: KV for CPU, OK for DEVN/BTRV, the 26-byte status for READ;
//   - a status reply's layout (8-character head field, 16 upper-case hex digits),
//     its head field (the head of the last DEVN answered), its previous words
//     (the current words of the READ reply before: VELDRIX keeps them itself,
//     so a READ handled twice, or one whose reply went astray, breaks the chain)
//     and its current words (one of the states the monitor can show for the head);
//   - no reply within --timeout counts as lost, a reply with nothing outstanding
//     as duplicated, a reply of another kind than the one due as reordered.
// Prints a line each minute and a RESULT line at the end; exit 0 when nothing
// was lost, duplicated, reordered or malformed.
//
//   soak_client --port PATH --minutes M [--action-every S] [--timeout MS]
//               [--states HEAD=W0W1,W0W1,...]...
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { Kv, Ok, Status };

struct Outstanding {
  Kind kind;
  Clock::time_point sent;
  bool timed;  // a plain READ whose round trip goes into the figures
};

struct Counts {
  long reads = 0;    // READ replies received and checked
  long actions = 0;  // DEVN/BTRV replies received
  long cpus = 0;
  long lost = 0;
  long duplicated = 0;
  long reordered = 0;
  long malformed = 0;
  long badHead = 0;
  long badStates = 0;
  long chainBreaks = 0;  // counted in reordered too
};

int g_fd = -1;

bool OpenPort(const char* path) {
  g_fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (g_fd < 0) {
    std::fprintf(stderr, "soak_client: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  termios tio{};
  if (tcgetattr(g_fd, &tio) != 0) return false;
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(g_fd, TCSANOW, &tio) != 0) return false;
  tcflush(g_fd, TCIOFLUSH);
  return true;
}

bool WriteAll(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(g_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      std::fprintf(stderr, "soak_client: write: %s\n", std::strerror(errno));
      return false;
    } else {
      pollfd p{g_fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  return true;
}

// Reads what is there, waiting at most `ms` for the first byte.
void ReadSome(std::string& into, int ms) {
  pollfd p{g_fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(g_fd, buf, sizeof buf);
    if (n <= 0) break;
    into.append(buf, static_cast<std::size_t>(n));
  }
}

bool IsHex4(const std::string& s, std::size_t at) {
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool IsStatus(const std::string& line) {  // without its CR LF
  return line.size() == 24 && IsHex4(line, 8) && IsHex4(line, 12) && IsHex4(line, 16) && IsHex4(line, 20);
}

const char* KindName(Kind k) { return k == Kind::Kv ? "KV" : k == Kind::Ok ? "OK" : "status"; }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size()));
  if (i >= v.size()) i = v.size() - 1;
  return v[i];
}

struct Soak {
  Counts c;
  std::deque<Outstanding> due;
  std::string head = "R000";            // head field expected in status replies
  std::string pendingHead;              // the head of a DEVN whose OK is due
  std::string lastCurrent;              // current words of the last status reply, "" when unknown
  std::map<std::string, std::set<std::string>> states;  // head -> current words the monitor can show
  std::vector<double> rttMs;            // plain READ round trips of the current minute
  std::vector<double> actionMs;         // DEVN/BTRV round trips over the run
  int reports = 0;

  void Report(const char* what, const std::string& line) {
    if (reports++ < 20) std::fprintf(stderr, "soak_client: %s: [%s]\n", what, line.c_str());
  }

  void OnLine(const std::string& line, Clock::time_point now) {
    if (due.empty()) {
      ++c.duplicated;
      Report("reply with nothing outstanding", line);
      return;
    }
    const Outstanding o = due.front();
    due.pop_front();
    Kind got;
    if (line == "KV") {
      got = Kind::Kv;
    } else if (line == "OK") {
      got = Kind::Ok;
    } else if (IsStatus(line)) {
      got = Kind::Status;
    } else {
      ++c.malformed;
      Report("malformed reply", line);
      lastCurrent.clear();
      return;
    }
    if (got != o.kind) {
      ++c.reordered;
      Report((std::string("expected ") + KindName(o.kind) + ", got").c_str(), line);
      lastCurrent.clear();
      return;
    }
    const double ms = std::chrono::duration<double, std::milli>(now - o.sent).count();
    switch (got) {
      case Kind::Kv:
        ++c.cpus;
        break;
      case Kind::Ok:
        ++c.actions;
        actionMs.push_back(ms);
        if (!pendingHead.empty()) head = pendingHead;
        pendingHead.clear();
        break;
      case Kind::Status: {
        ++c.reads;
        if (o.timed) rttMs.push_back(ms);
        std::string field = head + "        ";
        field.resize(8);
        if (line.compare(0, 8, field) != 0) {
          ++c.badHead;
          Report(("head field, expected [" + field + "]").c_str(), line);
        }
        const std::string current = line.substr(8, 8);
        const std::string previous = line.substr(16, 8);
        if (!lastCurrent.empty() && previous != lastCurrent) {
          ++c.chainBreaks;
          ++c.reordered;
          Report(("previous words, expected " + lastCurrent).c_str(), line);
        }
        lastCurrent = current;
        const auto it = states.find(head);
        if (it != states.end() && !it->second.count(current)) {
          ++c.badStates;
          Report("current words the monitor cannot show", line);
        }
        break;
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* port = nullptr;
  double minutes = 30;
  double actionEvery = 3;
  int timeoutMs = 5000;
  Soak s;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool next = i + 1 < argc;
    if (a == "--port" && next) {
      port = argv[++i];
    } else if (a == "--minutes" && next) {
      minutes = std::atof(argv[++i]);
    } else if (a == "--action-every" && next) {
      actionEvery = std::atof(argv[++i]);
    } else if (a == "--timeout" && next) {
      timeoutMs = std::atoi(argv[++i]);
    } else if (a == "--states" && next) {
      // HEAD=W0W1,W0W1,...
      const std::string spec = argv[++i];
      const std::size_t eq = spec.find('=');
      if (eq == std::string::npos) return 2;
      std::set<std::string>& set = s.states[spec.substr(0, eq)];
      for (std::size_t at = eq + 1; at <= spec.size();) {
        std::size_t comma = spec.find(',', at);
        if (comma == std::string::npos) comma = spec.size();
        set.insert(spec.substr(at, comma - at));
        at = comma + 1;
      }
    } else {
      std::fprintf(stderr,
                   "usage: soak_client --port PATH --minutes M [--action-every S] [--timeout MS] "
                   "[--states HEAD=W0W1,...]...\n");
      return 2;
    }
  }
  if (!port || !OpenPort(port)) return 3;

  // The actions cycle so that the monitor ends as it began: R105 inverted
  // twice, the head back at R000.
  const std::vector<std::string> actions = {"DEVN R100", "BTRV R105", "DEVN R000", "BTRV R105"};
  std::size_t nextAction = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::milliseconds(static_cast<long>(minutes * 60000));
  auto actionAt = start + std::chrono::milliseconds(static_cast<long>(actionEvery * 1000));
  auto minuteAt = start + std::chrono::minutes(1);
  int minute = 0;
  long iteration = 0;
  std::string rx;

  for (;;) {
    const auto now = Clock::now();
    if (s.due.empty()) {
      if (now >= minuteAt) {
        ++minute;
        std::printf("soak: minute %d: %ld READ, %ld DEVN/BTRV, %ld CPU, %ld lost, %ld duplicated, %ld reordered, "
                    "%ld malformed; READ round trip p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu)\n",
                    minute, s.c.reads, s.c.actions, s.c.cpus, s.c.lost, s.c.duplicated, s.c.reordered, s.c.malformed,
                    Percentile(s.rttMs, 50), Percentile(s.rttMs, 99), Percentile(s.rttMs, 100), s.rttMs.size());
        std::fflush(stdout);
        s.rttMs.clear();
        minuteAt += std::chrono::minutes(1);
      }
      if (now >= end) break;
      std::string out;
      if (now >= actionAt) {
        const std::string& a = actions[nextAction++ % actions.size()];
        if (a.compare(0, 4, "DEVN") == 0) s.pendingHead = a.substr(5);
        out = a + "\r\n";
        s.due.push_back({Kind::Ok, now, false});
        actionAt = now + std::chrono::milliseconds(static_cast<long>(actionEvery * 1000));
      } else if (++iteration % 50 == 0) {
        // Two lines in one write: their replies must come in this order.
        out = "CPU\r\nREAD\r\n";
        s.due.push_back({Kind::Kv, now, false});
        s.due.push_back({Kind::Status, now, false});
      } else {
        out = "READ\r\n";
        s.due.push_back({Kind::Status, now, true});
      }
      if (!WriteAll(out)) return 6;
    }

    ReadSome(rx, 20);
    const auto got = Clock::now();
    for (std::size_t crlf; (crlf = rx.find("\r\n")) != std::string::npos;) {
      s.OnLine(rx.substr(0, crlf), got);
      rx.erase(0, crlf + 2);
    }
    if (!s.due.empty() && got - s.due.front().sent > std::chrono::milliseconds(timeoutMs)) {
      s.c.lost += static_cast<long>(s.due.size());
      s.Report("no reply in time; bytes so far", rx);
      s.due.clear();
      s.pendingHead.clear();
      s.lastCurrent.clear();
      // A late reply shows up as duplicated; a partial one is dropped here.
      rx.clear();
      tcflush(g_fd, TCIFLUSH);
    }
  }
  // Anything that still arrives is a reply to no line.
  const auto drainEnd = Clock::now() + std::chrono::milliseconds(1000);
  while (Clock::now() < drainEnd) ReadSome(rx, 50);
  for (std::size_t crlf; (crlf = rx.find("\r\n")) != std::string::npos;) {
    s.OnLine(rx.substr(0, crlf), Clock::now());
    rx.erase(0, crlf + 2);
  }
  if (!rx.empty()) {
    ++s.c.malformed;
    s.Report("bytes without CR LF at the end", rx);
  }

  std::printf("soak: DEVN/BTRV round trip p50 %.0f ms, max %.0f ms; %ld head-field errors, %ld status words the "
              "monitor cannot show, %ld previous-word chain breaks\n",
              Percentile(s.actionMs, 50), Percentile(s.actionMs, 100), s.c.badHead, s.c.badStates, s.c.chainBreaks);
  std::printf("RESULT read=%ld actions=%ld cpu=%ld lost=%ld duplicated=%ld reordered=%ld malformed=%ld bad_head=%ld "
              "bad_states=%ld\n",
              s.c.reads, s.c.actions, s.c.cpus, s.c.lost, s.c.duplicated, s.c.reordered, s.c.malformed, s.c.badHead,
              s.c.badStates);
  const bool clean = s.c.lost == 0 && s.c.duplicated == 0 && s.c.reordered == 0 && s.c.malformed == 0 &&
                     s.c.badHead == 0 && s.c.badStates == 0;
  return clean ? 0 : 1;
}

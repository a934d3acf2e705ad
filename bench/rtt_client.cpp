// rtt_client: a serial peer that times VELDRIX (or the floor responder) from the
// other end of a pty COM port, or a TCP client that times it (or the TCP floor
// responder) on its TCP endpoint. The line is raw 9600 8N1; on TCP, Nagle is off.
// Each line is sent only after the reply to the one before is complete (its CR
// LF is in).
//
//   rtt_client --port PATH rtt N OUT           N "READ" round trips; their times (us) into OUT, one a line
//   rtt_client --tcp HOST:PORT ...             the same modes on a TCP connection; rtt and cmd
//                                              time the connection's first line apart, into OUT.first
//   rtt_client --modbus HOST:PORT rtt N OUT    N Modbus TCP reads of the 32 discrete inputs (function 02,
//                                              unit 1), each response checked; the first timed apart
//   rtt_client --modbus HOST:PORT rate SECONDS the same reads back to back for SECONDS
//   rtt_client --port PATH cmd N LINE OUT      N round trips of LINE (expects "OK"); times (us) into OUT
//   rtt_client --port PATH rate SECONDS [--chain] LINE...
//                                              the lines in turn for SECONDS; prints the rate and how many
//                                              replies were lost, extra, out of order or malformed
//   rtt_client --port PATH fresh N ROW PERIOD_MS LOG OUT CMD [ARG...]
//                                              N freshness trials (below); times (us) into OUT
//   rtt_client stats FILE...                   p50, p95, p99, p99.9, mean, min, max and count of the pooled times
//
// A reply is recognised by its layout: "KV" for CPU, "OK" for DEVN/BTRV, and
// for READ 8 characters of head device and 16 upper-case hex digits. With
// --chain the previous words of each READ reply must be the current words of
// the READ reply before (VELDRIX's rule), which catches a repeated or skipped
// READ whatever the states are.
//
// A freshness trial: a random wait of up to PERIOD_MS (so that the changes fall
// at every phase of the sampling timer), the state of row ROW's device by READ,
// then CMD is run to change that device in the monitor from outside. t0 is the
// moment the monitor's LOG (watched with inotify) gains its "invert" line; READs
// go back to back until one shows the device's bit changed, t1 its reply.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;  // for posix_spawnp

namespace {

using Clock = std::chrono::steady_clock;

int g_fd = -1;
bool g_tcp = false;
bool g_modbus = false;
std::string g_in;  // bytes received and not yet taken as a reply

bool OpenPort(const char* path) {
  g_fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (g_fd < 0) {
    std::perror(path);
    return false;
  }
  termios tio{};
  if (tcgetattr(g_fd, &tio) != 0) {
    std::perror("tcgetattr");
    return false;
  }
  cfmakeraw(&tio);
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(g_fd, TCSANOW, &tio) != 0) {
    std::perror("tcsetattr");
    return false;
  }
  tcflush(g_fd, TCIOFLUSH);
  return true;
}

// A TCP connection to HOST:PORT, non-blocking once made, Nagle off as VELDRIX's.
bool OpenTcp(const char* hostPort) {
  const std::string text = hostPort;
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "--tcp wants HOST:PORT, not %s\n", hostPort);
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(text.substr(0, colon).c_str(), text.substr(colon + 1).c_str(), &hints, &found) != 0) {
    std::fprintf(stderr, "cannot resolve %s\n", hostPort);
    return false;
  }
  for (addrinfo* a = found; a && g_fd < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      g_fd = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(found);
  if (g_fd < 0) {
    std::perror(hostPort);
    return false;
  }
  const int one = 1;
  ::setsockopt(g_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(g_fd, F_SETFL, ::fcntl(g_fd, F_GETFL) | O_NONBLOCK);
  // A peer that closes shows as a lost reply, not as SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

bool SendLine(const std::string& line) {
  const std::string bytes = line + "\r\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(g_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      pollfd p{g_fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  return true;
}

// The next reply line (CR LF removed), or false when none came within timeoutMs.
bool ReadReply(std::string& reply, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::size_t end = g_in.find("\r\n");
    if (end != std::string::npos) {
      reply = g_in.substr(0, end);
      g_in.erase(0, end + 2);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return false;
    pollfd p{g_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(g_fd, buf, sizeof buf);
    if (n > 0) g_in.append(buf, static_cast<std::size_t>(n));
  }
}

bool IsReadReply(const std::string& r) {
  if (r.size() != 24) return false;
  for (std::size_t i = 8; i < 24; ++i) {
    const char c = r[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool Matches(const std::string& line, const std::string& reply) {
  if (line == "READ") return IsReadReply(reply);
  if (line == "CPU") return reply == "KV";
  return reply == "OK";
}

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

bool WriteTimes(const char* path, const std::vector<double>& times) {
  std::ofstream out(path);
  for (double t : times) out << t << '\n';
  return static_cast<bool>(out);
}

// Round trips of one line; a reply that does not match or does not come is fatal:
// the figure would mean nothing.
int RoundTrips(const std::string& line, long count, const char* outPath, int timeoutMs) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  std::string reply;
  if (g_tcp) {
    // The first line on a fresh connection also pays for the accept: timed
    // apart (OUT.first), so OUT holds round trips on a connection in use.
    const auto t0 = Clock::now();
    if (!SendLine(line) || !ReadReply(reply, timeoutMs) || !Matches(line, reply)) {
      std::fprintf(stderr, "no reply to the first %s on the connection\n", line.c_str());
      return 1;
    }
    if (!WriteTimes((std::string(outPath) + ".first").c_str(), {Us(Clock::now() - t0)})) return 1;
  }
  for (long i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    if (!SendLine(line)) return 1;
    if (!ReadReply(reply, timeoutMs)) {
      std::fprintf(stderr, "no reply to %s (#%ld)\n", line.c_str(), i);
      return 1;
    }
    const auto t1 = Clock::now();
    if (!Matches(line, reply)) {
      std::fprintf(stderr, "unexpected reply to %s: [%s]\n", line.c_str(), reply.c_str());
      return 1;
    }
    times.push_back(Us(t1 - t0));
  }
  return WriteTimes(outPath, times) ? 0 : 1;
}

int Rate(double seconds, bool chain, const std::vector<std::string>& lines) {
  long sent = 0, answered = 0, lost = 0, disorder = 0, malformed = 0, chainBreaks = 0;
  std::string reply;
  std::string lastWords;  // current words of the READ reply before
  const auto t0 = Clock::now();
  const auto stop = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point last = t0;
  while (Clock::now() < stop) {
    const std::string& line = lines[static_cast<std::size_t>(sent) % lines.size()];
    if (!SendLine(line)) return 1;
    ++sent;
    if (!ReadReply(reply, 3000)) {
      ++lost;
      continue;
    }
    last = Clock::now();
    ++answered;
    if (!Matches(line, reply)) {
      // The reply of another kind of line: a shifted or foreign reply.
      if (IsReadReply(reply) || reply == "KV" || reply == "OK" || reply == "??") {
        ++disorder;
      } else {
        ++malformed;
      }
      continue;
    }
    if (line == "READ") {
      if (chain && !lastWords.empty() && reply.substr(16, 8) != lastWords) ++chainBreaks;
      lastWords = reply.substr(8, 8);
    }
  }
  // Anything arriving after the last reply is a reply too many.
  long extra = 0;
  while (ReadReply(reply, 500)) ++extra;
  const double elapsed = std::chrono::duration<double>(last - t0).count();
  std::printf("sent=%ld answered=%ld seconds=%.3f rate=%.2f lost=%ld extra=%ld disorder=%ld malformed=%ld chain_breaks=%ld\n",
              sent, answered, elapsed, elapsed > 0 ? static_cast<double>(answered) / elapsed : 0.0, lost, extra,
              disorder, malformed, chainBreaks);
  return 0;
}

// Bit ROW (0 = the first row shown) of a READ reply's current words: word ROW/16,
// bit ROW%16, four hex digits a word.
int RowBit(const std::string& reply, int row) {
  const unsigned long word = std::strtoul(reply.substr(8 + 4 * static_cast<std::size_t>(row / 16), 4).c_str(),
                                          nullptr, 16);
  return static_cast<int>((word >> (row % 16)) & 1U);
}

// New bytes of the monitor's log since the last look; true once an "invert" line is among them.
bool LogShowsInvert(int logFd, std::string& pending) {
  char buf[4096];
  ssize_t n;
  while ((n = ::read(logFd, buf, sizeof buf)) > 0) pending.append(buf, static_cast<std::size_t>(n));
  return pending.find("invert ") != std::string::npos;
}

int Freshness(long trials, int row, int periodMs, const char* logPath, const char* outPath, char** cmd) {
  if (row < 0 || row > 31 || periodMs <= 0) return 2;
  const int logFd = ::open(logPath, O_RDONLY | O_NONBLOCK);
  const int watch = ::inotify_init1(IN_NONBLOCK);
  if (logFd < 0 || watch < 0 || ::inotify_add_watch(watch, logPath, IN_MODIFY) < 0) {
    std::perror(logPath);
    return 1;
  }
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> phase(0, periodMs - 1);
  std::vector<double> times;
  std::string reply;
  for (long trial = 0; trial < trials; ++trial) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + phase(random)));
    if (!SendLine("READ") || !ReadReply(reply, 3000) || !IsReadReply(reply)) {
      std::fprintf(stderr, "freshness #%ld: no READ reply before the change\n", trial);
      return 1;
    }
    const int before = RowBit(reply, row);
    ::lseek(logFd, 0, SEEK_END);
    std::string logged;
    char buf[4096];
    while (::read(watch, buf, sizeof buf) > 0) {
    }
    pid_t child = -1;
    if (::posix_spawnp(&child, cmd[0], nullptr, nullptr, cmd, ::environ) != 0) {
      std::perror(cmd[0]);
      return 1;
    }
    bool seen = false, changed = false;
    Clock::time_point t0{}, t1{};
    const auto deadline = Clock::now() + std::chrono::milliseconds(10000 + 10 * periodMs);
    while (!changed && Clock::now() < deadline) {
      if (!SendLine("READ")) return 1;
      // Wait for the reply, looking at the monitor's log whenever it grows.
      for (;;) {
        const std::size_t end = g_in.find("\r\n");
        if (end != std::string::npos) {
          reply = g_in.substr(0, end);
          g_in.erase(0, end + 2);
          break;
        }
        pollfd p[2] = {{g_fd, POLLIN, 0}, {watch, POLLIN, 0}};
        if (::poll(p, 2, 3000) <= 0) {
          std::fprintf(stderr, "freshness #%ld: no READ reply\n", trial);
          return 1;
        }
        const auto now = Clock::now();
        if (p[1].revents & POLLIN) {
          while (::read(watch, buf, sizeof buf) > 0) {
          }
          if (!seen && LogShowsInvert(logFd, logged)) {
            seen = true;
            t0 = now;
          }
        }
        if (p[0].revents & POLLIN) {
          const ssize_t n = ::read(g_fd, buf, sizeof buf);
          if (n > 0) g_in.append(buf, static_cast<std::size_t>(n));
        }
      }
      if (!IsReadReply(reply)) {
        std::fprintf(stderr, "freshness #%ld: unexpected reply [%s]\n", trial, reply.c_str());
        return 1;
      }
      if (RowBit(reply, row) != before) {
        t1 = Clock::now();
        changed = true;
      }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (changed && !seen && LogShowsInvert(logFd, logged)) {
      // The monitor logs before it repaints, and VELDRIX samples after that: a
      // READ that shows the change first means the figure would be wrong.
      std::fprintf(stderr, "freshness #%ld: READ showed the change before the monitor logged it\n", trial);
      return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !seen || !changed) {
      std::fprintf(stderr, "freshness #%ld: %s exit %d, monitor logged the change: %s, READ showed it: %s\n", trial,
                   cmd[0], WIFEXITED(status) ? WEXITSTATUS(status) : -1, seen ? "yes" : "no",
                   changed ? "yes" : "no");
      return 1;
    }
    times.push_back(Us(t1 - t0));
  }
  ::close(watch);
  ::close(logFd);
  return WriteTimes(outPath, times) ? 0 : 1;
}

// --- Modbus TCP: read discrete inputs 0..31, one request at a time ---------------------

bool SendBytes(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(g_fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return false;
    } else {
      pollfd p{g_fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    }
  }
  return true;
}

std::string ReadInputsRequest(std::uint16_t transaction) {
  const unsigned char adu[] = {static_cast<unsigned char>(transaction >> 8), static_cast<unsigned char>(transaction),
                               0, 0, 0, 6, 1, 0x02, 0, 0, 0, 32};
  return std::string(reinterpret_cast<const char*>(adu), sizeof adu);
}

// The next whole response ADU, or false when none came within timeoutMs.
bool ReadAdu(std::string& adu, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (g_in.size() >= 6) {
      const std::size_t size = 6 + ((static_cast<unsigned char>(g_in[4]) << 8) | static_cast<unsigned char>(g_in[5]));
      if (g_in.size() >= size) {
        adu = g_in.substr(0, size);
        g_in.erase(0, size);
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) return false;
    pollfd p{g_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(g_fd, buf, sizeof buf);
    if (n > 0) g_in.append(buf, static_cast<std::size_t>(n));
  }
}

// The response to ReadInputsRequest(transaction): the same transaction and
// unit, function 02, 4 bytes of states.
bool IsInputsResponse(const std::string& adu, std::uint16_t transaction) {
  return adu.size() == 13 && static_cast<unsigned char>(adu[0]) == (transaction >> 8) &&
         static_cast<unsigned char>(adu[1]) == (transaction & 0xFF) && adu[2] == 0 && adu[3] == 0 && adu[6] == 1 &&
         adu[7] == 0x02 && adu[8] == 4;
}

int ModbusRoundTrips(long count, const char* outPath) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  std::string adu;
  std::uint16_t transaction = 1;
  // The first request on a fresh connection also pays for the accept.
  const auto first = Clock::now();
  if (!SendBytes(ReadInputsRequest(transaction)) || !ReadAdu(adu, 3000) || !IsInputsResponse(adu, transaction)) {
    std::fprintf(stderr, "no response to the first read on the connection\n");
    return 1;
  }
  if (!WriteTimes((std::string(outPath) + ".first").c_str(), {Us(Clock::now() - first)})) return 1;
  for (long i = 0; i < count; ++i) {
    ++transaction;
    const auto t0 = Clock::now();
    if (!SendBytes(ReadInputsRequest(transaction))) return 1;
    if (!ReadAdu(adu, 3000)) {
      std::fprintf(stderr, "no response to read #%ld\n", i);
      return 1;
    }
    const auto t1 = Clock::now();
    if (!IsInputsResponse(adu, transaction)) {
      std::fprintf(stderr, "unexpected response to read #%ld (%zu bytes)\n", i, adu.size());
      return 1;
    }
    times.push_back(Us(t1 - t0));
  }
  return WriteTimes(outPath, times) ? 0 : 1;
}

int ModbusRate(double seconds) {
  long sent = 0, answered = 0, lost = 0, malformed = 0;
  std::string adu;
  std::uint16_t transaction = 0;
  const auto t0 = Clock::now();
  const auto stop = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  Clock::time_point last = t0;
  while (Clock::now() < stop) {
    ++transaction;
    if (!SendBytes(ReadInputsRequest(transaction))) return 1;
    ++sent;
    if (!ReadAdu(adu, 3000)) {
      ++lost;
      continue;
    }
    last = Clock::now();
    ++answered;
    if (!IsInputsResponse(adu, transaction)) ++malformed;
  }
  long extra = 0;
  while (ReadAdu(adu, 500)) ++extra;
  const double elapsed = std::chrono::duration<double>(last - t0).count();
  std::printf("sent=%ld answered=%ld seconds=%.3f rate=%.2f lost=%ld extra=%ld disorder=0 malformed=%ld chain_breaks=0\n",
              sent, answered, elapsed, elapsed > 0 ? static_cast<double>(answered) / elapsed : 0.0, lost, extra,
              malformed);
  return 0;
}

double Percentile(const std::vector<double>& sorted, double p) {
  // Nearest rank.
  const std::size_t n = sorted.size();
  std::size_t rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(n) + 0.999999);
  rank = std::min(std::max<std::size_t>(rank, 1), n);
  return sorted[rank - 1];
}

int Stats(int argc, char** argv) {
  std::vector<double> all;
  for (int i = 0; i < argc; ++i) {
    std::ifstream in(argv[i]);
    double t;
    while (in >> t) all.push_back(t);
  }
  if (all.empty()) return 1;
  std::sort(all.begin(), all.end());
  double sum = 0;
  for (double t : all) sum += t;
  std::printf("count=%zu p50=%.1f p95=%.1f p99=%.1f p999=%.1f mean=%.1f min=%.1f max=%.1f\n", all.size(),
              Percentile(all, 50), Percentile(all, 95), Percentile(all, 99), Percentile(all, 99.9),
              sum / static_cast<double>(all.size()), all.front(), all.back());
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: rtt_client --port PATH rtt N OUT\n"
               "       rtt_client --port PATH cmd N LINE OUT\n"
               "       rtt_client --port PATH rate SECONDS [--chain] LINE...\n"
               "       rtt_client --port PATH fresh N ROW PERIOD_MS LOG OUT CMD [ARG...]\n"
               "       rtt_client --tcp HOST:PORT (rtt | cmd | rate | fresh) ...\n"
               "       rtt_client --modbus HOST:PORT (rtt N OUT | rate SECONDS)\n"
               "       rtt_client stats FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "stats") == 0) return Stats(argc - 2, argv + 2);
  if (argc < 5) return Usage();
  if (std::strcmp(argv[1], "--port") == 0) {
    if (!OpenPort(argv[2])) return 1;
  } else if (std::strcmp(argv[1], "--tcp") == 0) {
    if (!OpenTcp(argv[2])) return 1;
    g_tcp = true;
  } else if (std::strcmp(argv[1], "--modbus") == 0) {
    if (!OpenTcp(argv[2])) return 1;
    g_modbus = true;
  } else {
    return Usage();
  }
  const std::string mode = argv[3];
  if (g_modbus) {
    if (mode == "rtt" && argc == 6) return ModbusRoundTrips(std::atol(argv[4]), argv[5]);
    if (mode == "rate" && argc == 5) return ModbusRate(std::atof(argv[4]));
    return Usage();
  }
  if (mode == "rtt" && argc == 6) return RoundTrips("READ", std::atol(argv[4]), argv[5], 3000);
  if (mode == "fresh" && argc >= 10) {
    return Freshness(std::atol(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), argv[7], argv[8], argv + 9);
  }
  if (mode == "cmd" && argc == 7) return RoundTrips(argv[5], std::atol(argv[4]), argv[6], 5000);
  if (mode == "rate" && argc >= 6) {
    int i = 5;
    bool chain = false;
    if (std::strcmp(argv[i], "--chain") == 0) {
      chain = true;
      ++i;
    }
    std::vector<std::string> lines(argv + i, argv + argc);
    if (lines.empty()) return Usage();
    return Rate(std::atof(argv[4]), chain, lines);
  }
  return Usage();
}

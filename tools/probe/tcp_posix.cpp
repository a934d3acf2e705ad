// The TCP transport with POSIX sockets.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "posix_io.h"
#include "transport.h"

namespace probe {

namespace {

// Owns the socket and closes it once, hence no copying. OpenTcp hands it over connected and
// non-blocking.
class PosixTcp : public Transport {
 public:
  explicit PosixTcp(int fd) : fd_(fd) {}
  ~PosixTcp() override { ::close(fd_); }
  PosixTcp(const PosixTcp&) = delete;
  PosixTcp& operator=(const PosixTcp&) = delete;

  // Reads until recv returns 0 or less. MSG_DONTWAIT makes an empty queue end the loop instead of
  // blocking it, and nothing is reported from here.
  void DiscardInput() override {
    char buf[256];
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }

  bool Write(const std::string& bytes, std::string& error) override {
    // MSG_NOSIGNAL: a peer that has gone is an error to report, not a SIGPIPE.
    const auto put = [this](const char* data, std::size_t size) { return ::send(fd_, data, size, MSG_NOSIGNAL); };
    return WriteAll(fd_, bytes, put, "send", error);
  }

  bool ReadSome(std::string& into, int waitMs, std::string& error) override {
    short revents = 0;
    const int ready = WaitReadable(fd_, waitMs, revents, error);
    // 0 means nothing came in time, which is no error; a negative value is a failed wait.
    if (ready <= 0) return ready == 0;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    // On a stream socket 0 means the peer has finished sending. Bytes it sent earlier are
    // delivered first, through the branch above.
    if (n == 0) {
      error = "the peer closed the connection";
      return false;
    }
    // Readiness can be gone by the time recv runs, or a signal can interrupt it; both count as
    // nothing received.
    if (errno == EAGAIN || errno == EINTR) return true;
    error = ErrnoText("recv");
    return false;
  }

 private:
  int fd_;
};

// Connects `fd` (non-blocking) within `waitMs`; 0 or the errno of the failure.
int ConnectWithin(int fd, const sockaddr* to, socklen_t size, int waitMs) {
  if (::connect(fd, to, size) == 0) return 0;
  // EINPROGRESS is the normal answer of a non-blocking connect: the attempt goes on in the
  // background.
  if (errno != EINPROGRESS) return errno;
  pollfd p{fd, POLLOUT, 0};
  const int ready = ::poll(&p, 1, waitMs < 0 ? 0 : waitMs);
  if (ready < 0) return errno;
  if (ready == 0) return ETIMEDOUT;
  // POLLOUT tells only that the attempt has ended, well or badly. SO_ERROR holds the outcome, 0
  // for a connection made.
  int soError = 0;
  socklen_t len = sizeof soError;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return errno;
  return soError;
}

}  // namespace

std::unique_ptr<Transport> OpenTcp(const std::string& host, std::uint16_t port, int connectMs, std::string& error) {
  const std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  // Lets a name resolve to IPv4 and IPv6 addresses alike; the loop below tries them in the order
  // given.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (gai != 0) {
    error = "cannot resolve " + host + ": " + ::gai_strerror(gai);
    return nullptr;
  }
  // One deadline is shared by all addresses, and it starts after name resolution. With connectMs
  // 3000, a first address that fails after 2000 ms leaves 1000 ms for the next.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(connectMs);
  int lastError = ECONNREFUSED;
  std::unique_ptr<Transport> connected;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = errno;
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // `left` may be negative once the deadline has passed; ConnectWithin treats that as 0, so a
    // remaining address gets an attempt but no waiting.
    lastError = ConnectWithin(fd, a->ai_addr, a->ai_addrlen, static_cast<int>(left));
    if (lastError != 0) {
      ::close(fd);
      continue;
    }
    // One short line at a time, each awaited: no reason to let Nagle hold it back.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Ownership of the descriptor passes to the transport, and a non-null `connected` ends the
    // loop.
    connected = std::make_unique<PosixTcp>(fd);
  }
  ::freeaddrinfo(found);
  // Names the failure of the last address tried; earlier ones are overwritten.
  if (!connected) error = "cannot connect to " + where + ": " + std::strerror(lastError);
  return connected;
}

}  // namespace probe

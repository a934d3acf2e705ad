// The TCP transport with Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>

#include "transport.h"

namespace probe {

namespace {

// The code is a parameter because WSAStartup and getaddrinfo return theirs directly, while other
// calls leave it in WSAGetLastError. System messages end in a line break, which is trimmed; if no
// text is found, `text` stays empty and the number stands alone.
std::string SocketError(const char* what, int code) {
  char text[512] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                 text, sizeof text, nullptr);
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  char head[96];
  std::snprintf(head, sizeof head, "%s failed (error %d)", what, code);
  return message.empty() ? std::string(head) : std::string(head) + ": " + message;
}

// Waits until `s` can be read (or written) within `waitMs`: 1 ready, 0 not in time, -1 failed.
int WaitFor(SOCKET s, bool forWrite, int waitMs) {
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);  // a refused connect shows here on Windows
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000. A negative wait
  // becomes 0, a plain check.
  timeval tv{waitMs < 0 ? 0 : waitMs / 1000, waitMs < 0 ? 0 : (waitMs % 1000) * 1000};
  // Winsock ignores the first argument. The one set `ready` goes in as the write set or the read
  // set, depending on `forWrite`.
  const int n = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
  if (n == SOCKET_ERROR) return -1;
  if (n == 0) return 0;
  // A socket marked both failed and ready counts as ready, and the caller's next call on it then
  // shows its state.
  return FD_ISSET(s, &failed) && !FD_ISSET(s, &ready) ? -1 : 1;
}

// Owns the socket and also one successful WSAStartup, which its destructor pairs with WSACleanup.
// The socket is closed first, while Winsock is still up; a copy would release both twice.
class WinsockTcp : public Transport {
 public:
  explicit WinsockTcp(SOCKET s) : s_(s) {}
  ~WinsockTcp() override {
    ::closesocket(s_);
    ::WSACleanup();
  }
  WinsockTcp(const WinsockTcp&) = delete;
  WinsockTcp& operator=(const WinsockTcp&) = delete;

  void DiscardInput() override {
    char buf[256];
    while (::recv(s_, buf, sizeof buf, 0) > 0) {  // non-blocking: stops at "would block"
    }
  }

  bool Write(const std::string& bytes, std::string& error) override {
    // send may take only part of the data, so `done` marks where the next call goes on. An empty
    // string sends nothing and succeeds.
    std::size_t done = 0;
    while (done < bytes.size()) {
      const int n = ::send(s_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
        // The send buffer is full: wait up to 100 ms for room, then try again. The result can be
        // ignored because the next send reports a broken connection itself.
        WaitFor(s_, true, 100);
      } else {
        error = SocketError("send", ::WSAGetLastError());
        return false;
      }
    }
    return true;
  }

  bool ReadSome(std::string& into, int waitMs, std::string& error) override {
    const int ready = WaitFor(s_, false, waitMs);
    // Only 0 returns early. After -1 the code goes on to recv, which supplies the error code for
    // the message.
    if (ready == 0) return true;
    char buf[4096];
    const int n = ::recv(s_, buf, sizeof buf, 0);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      error = "the peer closed the connection";
      return false;
    }
    const int code = ::WSAGetLastError();
    // Nothing to read after all; treated like a wait that ran out.
    if (code == WSAEWOULDBLOCK) return true;
    error = SocketError("recv", code);
    return false;
  }

 private:
  SOCKET s_;
};

}  // namespace

std::unique_ptr<Transport> OpenTcp(const std::string& host, std::uint16_t port, int connectMs, std::string& error) {
  const std::string where = host + ":" + std::to_string(port);
  WSADATA data{};
  // Must succeed before any other Winsock call. Each later return either calls WSACleanup or hands
  // that duty to the WinsockTcp it returns.
  const int started = ::WSAStartup(MAKEWORD(2, 2), &data);
  if (started != 0) {
    error = SocketError("WSAStartup", started);
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int gai = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (gai != 0) {
    error = "cannot resolve " + host + ": " + SocketError("getaddrinfo", gai);
    ::WSACleanup();
    return nullptr;
  }
  // The limit covers all addresses together and leaves out the time getaddrinfo took.
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(connectMs < 0 ? 0 : connectMs);
  int lastError = WSAECONNREFUSED;
  SOCKET connected = INVALID_SOCKET;
  for (addrinfo* a = found; a && connected == INVALID_SOCKET; a = a->ai_next) {
    SOCKET s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      lastError = ::WSAGetLastError();
      continue;
    }
    // Set before connect so that connect returns at once and the wait can be bounded. The socket
    // stays non-blocking, which DiscardInput relies on to stop.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      connected = s;
      break;
    }
    lastError = ::WSAGetLastError();
    if (lastError == WSAEWOULDBLOCK) {
      const ULONGLONG now = GetTickCount64();
      // The comparison comes before the subtraction because both values are unsigned: past the
      // deadline the difference would wrap to a huge number.
      const int ready = WaitFor(s, true, now < deadline ? static_cast<int>(deadline - now) : 0);
      int soError = 0;
      int len = sizeof soError;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
      // Both are needed: the socket became writable in time and no error is stored on it. The
      // break skips the closesocket at the end of the loop body.
      if (ready == 1 && soError == 0) {
        connected = s;
        break;
      }
      // Picks the most telling code: a timeout if the wait ran out, else the socket's own error,
      // else a refusal when none is stored.
      lastError = ready == 0 ? WSAETIMEDOUT : (soError != 0 ? soError : WSAECONNREFUSED);
    }
    ::closesocket(s);
  }
  ::freeaddrinfo(found);
  if (connected == INVALID_SOCKET) {
    error = "cannot connect to " + where + ": " + SocketError("connect", lastError);
    ::WSACleanup();
    return nullptr;
  }
  // One short line at a time, each awaited: no reason to let Nagle hold it back.
  BOOL one = TRUE;
  ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  // The transport takes over both the socket and the WSACleanup still owed.
  return std::make_unique<WinsockTcp>(connected);
}

}  // namespace probe

#pragma once
#include <winsock2.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

namespace veldrix {

// What the TCP listeners (the line protocol's and the Modbus clients') do alike
// with Winsock, on the UI thread.

// A listening socket on address:port that reports FD_ACCEPT to `wnd` as `message`;
// INVALID_SOCKET when the port is taken (no other program may take it over
// while VELDRIX listens: SO_EXCLUSIVEADDRUSE) or the address is not this PC's.
SOCKET ListenOn(const std::array<std::uint8_t, 4>& address, std::uint16_t port, HWND wnd, UINT message,
                const char** failedCall = nullptr);

// An accepted client's socket made ready: no Nagle delay, a dead peer found
// within a minute or so rather than the system's two hours, and a small send
// buffer of `sendBuffer` bytes, so that a client that does not read is found
// soon instead of after the system has grown the buffer to megabytes.
void PrepareClientSocket(SOCKET s, int sendBuffer);

// "192.168.0.5:50123".
std::string PeerName(const sockaddr_in& peer);

// The window messages a listener's client sockets report with, a new one for
// each socket in turn. Winsock names the socket in a message by its handle
// only, and a handle is given again to the next client soon after a close: a
// message that a closed socket posted before its close would be taken for one
// of the new client (and an old FD_CLOSE would close it). By its message it is
// told apart.
class SocketMessages {
 public:
  SocketMessages(UINT first, UINT count) : first_(first), count_(count) {}
  UINT Next() {
    next_ = (next_ + 1) % count_;
    return first_ + next_;
  }
  bool Holds(UINT message) const { return message >= first_ && message < first_ + count_; }

 private:
  UINT first_;
  UINT count_;
  UINT next_ = 0;
};

}  // namespace veldrix

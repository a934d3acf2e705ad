#include "win32/tcp_sockets.h"

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <cstring>

namespace veldrix {

SOCKET ListenOn(const std::array<std::uint8_t, 4>& address, std::uint16_t port, HWND wnd, UINT message,
                const char** failedCall) {
  const auto failed = [failedCall](const char* call) {
    if (failedCall) *failedCall = call;
  };
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    failed("socket");
    return INVALID_SOCKET;
  }
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof(exclusive));
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  std::memcpy(&at.sin_addr, address.data(), 4);
  const char* call = ::bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof(at)) != 0 ? "bind"
                     : ::listen(s, SOMAXCONN) != 0                                     ? "listen"
                     : ::WSAAsyncSelect(s, wnd, message, FD_ACCEPT) != 0                ? "WSAAsyncSelect"
                                                                                        : nullptr;
  if (call) {
    // The socket's error, before closesocket can set another.
    const int error = ::WSAGetLastError();
    failed(call);
    ::closesocket(s);
    ::WSASetLastError(error);
    return INVALID_SOCKET;
  }
  return s;
}

void PrepareClientSocket(SOCKET s, int sendBuffer) {
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof(on));
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer), sizeof(sendBuffer));
  tcp_keepalive keepAlive{1, 30000, 5000};
  DWORD returned = 0;
  ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof(keepAlive), nullptr, 0, &returned, nullptr, nullptr);
}

std::string PeerName(const sockaddr_in& peer) {
  const auto* b = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace veldrix

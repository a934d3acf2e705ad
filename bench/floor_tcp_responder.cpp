// floor_tcp_responder PORT: the least a Win32 program can do to serve the READ
// line over TCP. One thread, blocking Winsock calls: it listens on 127.0.0.1:PORT
// (0: a port the system picks), serves one client after another, and answers
// every CR LF line with one fixed 26-byte reply, as VELDRIX's TCP listener does
// with TCP_NODELAY. Round trips against it are the floor that VELDRIX's own
// over TCP are compared with. Prints "ready PORT" once it listens.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kReply[] = "R000    0009800100000000\r\n";  // 26 bytes, the layout of a READ reply

bool SendAll(SOCKET s, const char* data, int size) {
  while (size > 0) {
    const int n = ::send(s, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

void Serve(SOCKET client) {
  BOOL one = TRUE;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  std::string pending;
  char buf[4096];
  for (;;) {
    const int n = ::recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
      pending.erase(0, end + 2);
      if (!SendAll(client, kReply, sizeof(kReply) - 1)) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floor_tcp_responder PORT\n");
    return 2;
  }
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener, SOMAXCONN) != 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%s (error %d)\n", argv[1], ::WSAGetLastError());
    return 1;
  }
  int size = sizeof at;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size);
  std::printf("ready %u\n", static_cast<unsigned>(ntohs(at.sin_port)));
  std::fflush(stdout);
  for (;;) {
    SOCKET client = ::accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) break;
    Serve(client);
    ::closesocket(client);
  }
  ::closesocket(listener);
  ::WSACleanup();
  return 0;
}

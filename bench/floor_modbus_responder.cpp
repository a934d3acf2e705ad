// floor_modbus_responder PORT: the least a Win32 program can do to serve a
// Modbus TCP read of 32 discrete inputs. One thread, blocking Winsock calls: it
// listens on 127.0.0.1:PORT (0: a port the system picks), serves one client
// after another, and answers every whole request ADU with a fixed read
// discrete inputs response (4 bytes of states) that echoes the request's
// transaction and unit ids, with TCP_NODELAY as VELDRIX's listener. Round trips
// against it are the floor that VELDRIX's Modbus server is compared with.
// Prints "ready PORT" once it listens.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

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
    while (pending.size() >= 6) {
      const std::size_t size =
          6 + ((static_cast<unsigned char>(pending[4]) << 8) | static_cast<unsigned char>(pending[5]));
      if (pending.size() < size) break;
      // Transaction id, protocol id 0, length 7, the unit id; function 02, 4 bytes: R000, R003 ON.
      const char response[13] = {pending[0], pending[1], 0, 0, 0, 7, pending[6], 0x02, 4, 0x09, 0, 0, 0};
      pending.erase(0, size);
      if (!SendAll(client, response, sizeof response)) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floor_modbus_responder PORT\n");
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

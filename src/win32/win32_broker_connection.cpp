#include "win32/win32_broker_connection.h"

#include <ws2tcpip.h>

#include <cstring>
#include <vector>

#include "win32/message_window.h"

namespace veldrix {

namespace {

constexpr UINT_PTR kTimer = 1;
constexpr wchar_t kMessageClass[] = L"VeldrixBrokerConnection";
constexpr int kReadChunk = 16 * 1024;
// The answer of a host name's look-up; the sockets' own messages come after it.
constexpr UINT kLookupMessage = WM_APP + 0xFF;
// What a regular exit waits at most for the last bytes (offline, DISCONNECT) to go.
constexpr int kLastBytesWaitMs = 1000;

}  // namespace

Win32BrokerConnection::Win32BrokerConnection() {
  messageWnd_ = CreateMessageWindow<Win32BrokerConnection, &Win32BrokerConnection::OnMessage>(kMessageClass, this,
                                                                                              "broker connection");
  WSADATA data{};
  winsock_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Win32BrokerConnection::~Win32BrokerConnection() {
  Close(true);
  StopTimer();
  ::DestroyWindow(messageWnd_);
  if (winsock_) ::WSACleanup();
}

IoResult Win32BrokerConnection::Connect(const std::string& host, std::uint16_t port) {
  Close(true);
  if (!winsock_) return IoResult::Failed("Winsock could not be started");
  port_ = port;
  host_ = host;
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return ConnectTo(address);
  // A host name: looked up without blocking, its answer posted to the window;
  // the connect begins once it has come.
  hostEntry_.assign(MAXGETHOSTSTRUCT, 0);
  lookup_ = ::WSAAsyncGetHostByName(messageWnd_, kLookupMessage, host.c_str(), hostEntry_.data(),
                                    static_cast<int>(hostEntry_.size()));
  if (!lookup_) return IoResult::Failed("WSAAsyncGetHostByName " + host, static_cast<std::uint32_t>(::WSAGetLastError()));
  return IoResult::Done();
}

IoResult Win32BrokerConnection::ConnectTo(const in_addr& address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = ::htons(port_);
  to.sin_addr = address;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return IoResult::Failed("socket", static_cast<std::uint32_t>(::WSAGetLastError()));
  BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  const UINT message = messages_.Next();
  // Non-blocking from here on: the connect's end comes as FD_CONNECT.
  if (::WSAAsyncSelect(s, messageWnd_, message, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    const auto error = static_cast<std::uint32_t>(::WSAGetLastError());
    ::closesocket(s);
    return IoResult::Failed("WSAAsyncSelect", error);
  }
  if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR &&
      ::WSAGetLastError() != WSAEWOULDBLOCK) {
    const auto error = static_cast<std::uint32_t>(::WSAGetLastError());
    ::closesocket(s);
    return IoResult::Failed("connect", error);
  }
  socket_ = s;
  message_ = message;
  connected_ = false;
  unsent_.clear();
  return IoResult::Done();
}

void Win32BrokerConnection::OnNameLookedUp(int error) {
  lookup_ = nullptr;
  const auto* entry = reinterpret_cast<const hostent*>(hostEntry_.data());
  if (error != 0 || entry->h_addrtype != AF_INET || entry->h_length != sizeof(in_addr) || !entry->h_addr_list ||
      !entry->h_addr_list[0]) {
    if (events_) {
      events_->OnBrokerClosed(error != 0 ? "host " + host_ + " not found (error " + std::to_string(error) + ")"
                                         : "host " + host_ + " has no IPv4 address");
    }
    return;
  }
  in_addr address{};
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  const IoResult begun = ConnectTo(address);
  if (!begun && events_) events_->OnBrokerClosed(begun.Text());
}

void Win32BrokerConnection::CancelLookup() {
  if (!lookup_) return;
  ::WSACancelAsyncRequest(lookup_);
  lookup_ = nullptr;
}

WriteResult Win32BrokerConnection::Write(const std::string& bytes) {
  if (socket_ == INVALID_SOCKET || !connected_) return WriteResult::Closed;
  if (unsent_.size() + bytes.size() > kSendBufferSize) return WriteResult::NoRoom;
  unsent_ += bytes;
  Flush();
  return WriteResult::Queued;
}

void Win32BrokerConnection::Flush() {
  while (socket_ != INVALID_SOCKET && !unsent_.empty()) {
    const int sent = ::send(socket_, unsent_.data(), static_cast<int>(unsent_.size()), 0);
    if (sent == SOCKET_ERROR) {
      const int error = ::WSAGetLastError();
      // A full socket buffer: FD_WRITE tells when there is room again.
      if (error != WSAEWOULDBLOCK) Lose("send failed (error " + std::to_string(error) + ")");
      return;
    }
    unsent_.erase(0, static_cast<std::size_t>(sent));
  }
}

void Win32BrokerConnection::Close(bool drop) {
  CancelLookup();
  if (socket_ == INVALID_SOCKET) return;
  const SOCKET s = socket_;
  socket_ = INVALID_SOCKET;
  connected_ = false;
  if (!drop && !unsent_.empty()) {
    // The exit's last words: blocking for a moment, since nothing follows.
    ::WSAAsyncSelect(s, messageWnd_, 0, 0);
    u_long blocking = 0;
    ::ioctlsocket(s, FIONBIO, &blocking);
    const DWORD wait = kLastBytesWaitMs;
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
    ::send(s, unsent_.data(), static_cast<int>(unsent_.size()), 0);
  }
  unsent_.clear();
  if (drop) {
    linger hard{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
  } else {
    ::shutdown(s, SD_SEND);
  }
  ::closesocket(s);
}

void Win32BrokerConnection::Lose(const std::string& why) {
  Close(true);
  if (events_) events_->OnBrokerClosed(why);
}

void Win32BrokerConnection::StartTimer(std::uint32_t ms) { ::SetTimer(messageWnd_, kTimer, ms, nullptr); }

void Win32BrokerConnection::StopTimer() { ::KillTimer(messageWnd_, kTimer); }

void Win32BrokerConnection::OnSocketEvent(int event, int error) {
  switch (event) {
    case FD_CONNECT:
      if (error != 0) {
        Lose("connect failed (error " + std::to_string(error) + ")");
        return;
      }
      connected_ = true;
      if (events_) events_->OnBrokerConnected();
      return;
    case FD_WRITE:
      Flush();
      return;
    case FD_READ:
    case FD_CLOSE: {
      // What is left is read before a close is told.
      std::vector<char> buffer(kReadChunk);
      const SOCKET s = socket_;
      for (;;) {
        const int got = ::recv(s, buffer.data(), kReadChunk, 0);
        if (got > 0) {
          if (events_) events_->OnBrokerBytes(buffer.data(), static_cast<std::size_t>(got));
          if (socket_ != s) return;  // closed from inside the event
          if (event == FD_READ) return;  // Winsock posts FD_READ again while data is left
          continue;
        }
        if (got == 0) {
          Lose("closed by the broker");
          return;
        }
        const int readError = ::WSAGetLastError();
        if (readError == WSAEWOULDBLOCK) {
          if (event == FD_CLOSE) Lose(error != 0 ? "connection lost (error " + std::to_string(error) + ")"
                                                 : "closed by the broker");
          return;
        }
        Lose("connection lost (error " + std::to_string(readError) + ")");
        return;
      }
    }
    default: return;
  }
}

LRESULT Win32BrokerConnection::OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER && wp == kTimer) {
    if (events_) events_->OnBrokerTimer();
    return 0;
  }
  if (msg == kLookupMessage) {
    // Only the look-up in hand's: one given up may still answer.
    if (lookup_ && reinterpret_cast<HANDLE>(wp) == lookup_) OnNameLookedUp(WSAGETASYNCERROR(lp));
    return 0;
  }
  if (messages_.Holds(msg)) {
    // Only the socket in hand's: an old one's message may come after its close.
    if (msg == message_ && socket_ != INVALID_SOCKET && static_cast<SOCKET>(wp) == socket_) {
      OnSocketEvent(WSAGETSELECTEVENT(lp), WSAGETSELECTERROR(lp));
    }
    return 0;
  }
  return ::DefWindowProcW(wnd, msg, wp, lp);
}

}  // namespace veldrix

#include "win32/win32_tcp_listener.h"

#include <cstring>
#include <vector>

#include "win32/message_window.h"
#include "win32/tcp_sockets.h"

namespace veldrix {

namespace {

constexpr UINT kListenerMessage = WM_APP + 10;
// Posted to itself: read again, or let a client that closed its end go.
constexpr UINT kResumeMessage = WM_APP + 12;
constexpr wchar_t kMessageClass[] = L"VeldrixTcpListener";
constexpr int kReadChunk = 64 * 1024;
// The system's send buffer of a client: small, so that one that does not
// read is found within a few hundred replies, not after megabytes.
constexpr int kClientSendBuffer = 16 * 1024;


}  // namespace

Win32TcpListener::Win32TcpListener() {
  messageWnd_ =
      CreateMessageWindow<Win32TcpListener, &Win32TcpListener::OnMessage>(kMessageClass, this, "TCP listener");
  WSADATA data{};
  winsock_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Win32TcpListener::~Win32TcpListener() {
  Close();
  ::DestroyWindow(messageWnd_);
  if (winsock_) ::WSACleanup();
}

bool Win32TcpListener::Open(std::uint16_t n, const LineSettings&) {
  if (IsOpen() || !winsock_ || n == 0) return false;
  const SOCKET s = ListenOn(address_, n, messageWnd_, kListenerMessage);
  if (s == INVALID_SOCKET) return false;
  listener_ = s;
  return true;
}

void Win32TcpListener::Close() {
  DropClient(false);
  if (listener_ != INVALID_SOCKET) {
    ::closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }
}

WriteResult Win32TcpListener::Write(const std::string& bytes) {
  if (!IsOpen()) return WriteResult::Closed;
  if (client_ == INVALID_SOCKET) return WriteResult::Queued;  // nobody to hear it
  if (unsent_.size() + bytes.size() > kSendQueueSize) return WriteResult::NoRoom;
  unsent_ += bytes;
  Flush();
  return WriteResult::Queued;
}

void Win32TcpListener::Flush() {
  while (!unsent_.empty() && client_ != INVALID_SOCKET) {
    const int sent = ::send(client_, unsent_.data(), static_cast<int>(unsent_.size()), 0);
    if (sent == SOCKET_ERROR) {
      // A full socket buffer: FD_WRITE tells when there is room again.
      if (::WSAGetLastError() != WSAEWOULDBLOCK) DropClient(true);
      return;
    }
    unsent_.erase(0, static_cast<std::size_t>(sent));
  }
}

void Win32TcpListener::Accept() {
  sockaddr_in peer{};
  int size = sizeof(peer);
  SOCKET s = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &size);
  if (s == INVALID_SOCKET) return;
  // One client at a time, the newest: one that vanished without closing would
  // otherwise lock every other out.
  DropClient(false);
  PrepareClientSocket(s, kClientSendBuffer);
  const UINT message = messages_.Next();
  if (::WSAAsyncSelect(s, messageWnd_, message, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    ::closesocket(s);
    if (receiver_) receiver_->OnPeerChanged();
    return;
  }
  client_ = s;
  clientMessage_ = message;
  clientName_ = PeerName(peer);
  if (receiver_) receiver_->OnPeerChanged();
  // A client that went before its events were asked for may never get its
  // FD_CLOSE: its socket is read once now (and FD_READ comes again for what is left).
  if (client_ == s) Read();
}

void Win32TcpListener::DropClient(bool tell) {
  if (client_ == INVALID_SOCKET) return;
  ::closesocket(client_);
  client_ = INVALID_SOCKET;
  clientName_.clear();
  unsent_.clear();
  readPaused_ = false;
  peerClosed_ = false;
  if (tell && receiver_) receiver_->OnPeerChanged();
}

void Win32TcpListener::DropClient() { DropClient(true); }

void Win32TcpListener::ResumeReading() {
  if (client_ == INVALID_SOCKET || (!readPaused_ && !peerClosed_)) return;
  // Not from inside the receiver's call: it may be in the middle of a line.
  ::PostMessageW(messageWnd_, kResumeMessage, static_cast<WPARAM>(client_), static_cast<LPARAM>(clientMessage_));
}

void Win32TcpListener::OnResume(SOCKET s, UINT message) {
  if (s != client_ || message != clientMessage_) return;
  if (peerClosed_) {
    if (!receiver_ || receiver_->Idle()) DropClient(true);
    return;
  }
  if (!readPaused_) return;
  readPaused_ = false;
  Read();
}

void Win32TcpListener::Read() {
  if (client_ == INVALID_SOCKET) return;
  // A receiver with enough waiting takes no more: the bytes stay in the
  // socket, and TCP holds the client back until ResumeReading.
  if (receiver_ && !receiver_->Accepting()) {
    readPaused_ = true;
    return;
  }
  // One recv a message: Winsock posts FD_READ again while data is left. The
  // buffer is the listener's own, made once: a fresh 64 KiB for every read
  // would cost a client that polls more than the read itself.
  if (readBuffer_.empty()) readBuffer_.resize(kReadChunk);
  std::vector<char> chunk;
  chunk.swap(readBuffer_);  // OnBytes may come back here (a box pumps messages)
  const int got = ::recv(client_, chunk.data(), kReadChunk, 0);
  if (got > 0) {
    if (receiver_) receiver_->OnBytes(chunk.data(), static_cast<std::size_t>(got));
  } else if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) {
    DropClient(true);
  }
  if (readBuffer_.empty()) readBuffer_.swap(chunk);
}

void Win32TcpListener::OnListenerEvent(SOCKET s, int event, int error) {
  if (s != listener_ || event != FD_ACCEPT) return;
  if (error != 0 && error != WSAECONNRESET) {
    // The listener itself failed (the network went away under it): no one
    // could connect again. The receiver is told; it listens anew.
    DropClient(false);
    ::closesocket(listener_);
    listener_ = INVALID_SOCKET;
    if (receiver_) receiver_->OnPortFailed();
    return;
  }
  Accept();
}

void Win32TcpListener::OnClientEvent(SOCKET s, UINT message, int event, int error) {
  // From a client since replaced, whose handle may be the new one's.
  if (s != client_ || message != clientMessage_) return;
  if (event == FD_CLOSE) {
    // What the peer sent before it closed is still served: taken in whole
    // (the system buffered it, so it is bounded), and the client let go once
    // its lines are answered.
    while (client_ == s) {
      std::string chunk(kReadChunk, '\0');
      const int got = ::recv(client_, chunk.data(), kReadChunk, 0);
      if (got <= 0) break;
      chunk.resize(static_cast<std::size_t>(got));
      if (receiver_) receiver_->OnBytes(chunk.data(), chunk.size());
    }
    if (client_ != s) return;
    peerClosed_ = true;
    if (!receiver_ || receiver_->Idle()) DropClient(true);
    return;
  }
  if (error != 0) {
    DropClient(true);
    return;
  }
  if (event == FD_WRITE) {
    Flush();
    return;
  }
  if (event != FD_READ || peerClosed_) return;
  Read();
}

LRESULT Win32TcpListener::OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (messages_.Holds(msg)) {
    OnClientEvent(static_cast<SOCKET>(wp), msg, WSAGETSELECTEVENT(lp), WSAGETSELECTERROR(lp));
    return 0;
  }
  switch (msg) {
    case kListenerMessage:
      OnListenerEvent(static_cast<SOCKET>(wp), WSAGETSELECTEVENT(lp), WSAGETSELECTERROR(lp));
      return 0;
    case kResumeMessage:
      OnResume(static_cast<SOCKET>(wp), static_cast<UINT>(lp));
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(wnd, msg, wp, lp);
}

}  // namespace veldrix

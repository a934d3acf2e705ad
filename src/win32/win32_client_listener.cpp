#include "win32/win32_client_listener.h"

#include <vector>

#include "win32/message_window.h"
#include "win32/tcp_sockets.h"

namespace veldrix {

namespace {

constexpr UINT kListenerMessage = WM_APP + 20;
// Posted to itself: a held client's bytes are taken again.
constexpr UINT kResumeMessage = WM_APP + 21;
constexpr UINT_PTR kRetryTimer = 2;
constexpr wchar_t kMessageClass[] = L"VeldrixClientListener";
// A Modbus request is at most 260 bytes: one read takes many, and a client
// that floods gets no more of the UI thread at a time than this.
constexpr int kReadChunk = 16 * 1024;
// A fixed socket send buffer: responses are a few bytes each, and a client
// that reads none of them fills it, then the listener's own, and is closed.
constexpr int kSocketSendBuffer = 64 * 1024;
// What a client sent before it was taken is read at once, this many chunks at
// most (more comes with FD_READ).
constexpr int kReadsWhenTaken = 4;


}  // namespace

Win32ClientListener::Win32ClientListener() {
  messageWnd_ = CreateMessageWindow<Win32ClientListener, &Win32ClientListener::OnMessage>(kMessageClass, this,
                                                                                        "client listener");
  WSADATA data{};
  winsock_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

Win32ClientListener::~Win32ClientListener() {
  Close();
  StopRetryTimer();
  ::DestroyWindow(messageWnd_);
  if (winsock_) ::WSACleanup();
}

IoResult Win32ClientListener::Listen(const std::array<std::uint8_t, 4>& address, std::uint16_t port) {
  if (IsListening()) return IoResult::Failed("listening already");
  if (!winsock_) return IoResult::Failed("Winsock could not be started");
  if (port == 0) return IoResult::Failed("port 0");
  const char* failedCall = nullptr;
  const SOCKET s = ListenOn(address, port, messageWnd_, kListenerMessage, &failedCall);
  if (s == INVALID_SOCKET) return IoResult::Failed(failedCall, static_cast<std::uint32_t>(::WSAGetLastError()));
  listener_ = s;
  return IoResult::Done();
}

void Win32ClientListener::Close() {
  while (!clients_.empty()) Drop(clients_.begin()->first, false);
  if (listener_ != INVALID_SOCKET) {
    ::closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }
}

void Win32ClientListener::StartRetryTimer(std::uint32_t ms) { ::SetTimer(messageWnd_, kRetryTimer, ms, nullptr); }

void Win32ClientListener::StopRetryTimer() { ::KillTimer(messageWnd_, kRetryTimer); }

WriteResult Win32ClientListener::Write(ClientId id, const std::string& bytes) {
  const auto at = clients_.find(id);
  if (at == clients_.end()) return WriteResult::Closed;
  if (at->second.unsent.size() + bytes.size() > kSendBufferSize) return WriteResult::NoRoom;
  at->second.unsent += bytes;
  Flush(id);
  return WriteResult::Queued;
}

void Win32ClientListener::Flush(ClientId id) {
  for (;;) {
    const auto at = clients_.find(id);
    if (at == clients_.end() || at->second.unsent.empty()) return;
    Client& client = at->second;
    const int sent = ::send(client.socket, client.unsent.data(), static_cast<int>(client.unsent.size()), 0);
    if (sent == SOCKET_ERROR) {
      // A full socket buffer: FD_WRITE tells when there is room again.
      if (::WSAGetLastError() != WSAEWOULDBLOCK) Drop(id, true);
      return;
    }
    client.unsent.erase(0, static_cast<std::size_t>(sent));
  }
}

void Win32ClientListener::CloseClient(ClientId id) { Drop(id, false); }

void Win32ClientListener::HoldReading(ClientId id, bool hold) {
  const auto at = clients_.find(id);
  if (at == clients_.end() || at->second.held == hold) return;
  at->second.held = hold;
  // Not from inside the events' call: it may be in the middle of its bytes.
  if (!hold) {
    ::PostMessageW(messageWnd_, kResumeMessage, static_cast<WPARAM>(at->second.socket),
                   static_cast<LPARAM>(at->second.message));
  }
}

void Win32ClientListener::OnResume(SOCKET s, UINT message) {
  const ClientId id = IdOf(s);
  if (id == 0 || clients_.at(id).message != message || clients_.at(id).held) return;
  if (clients_.at(id).peerClosed) {
    ReadToTheEnd(id, 0);
  } else {
    Read(id);
  }
}

void Win32ClientListener::Drop(ClientId id, bool tell) {
  const auto at = clients_.find(id);
  if (at == clients_.end()) return;
  if (!at->second.unsent.empty()) {
    // A reset, not a graceful close: a client that stopped reading would
    // hold the unsent bytes, and the socket with them, for minutes.
    linger hard{1, 0};
    ::setsockopt(at->second.socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof(hard));
  }
  ::closesocket(at->second.socket);
  ids_.erase(at->second.socket);
  clients_.erase(at);
  if (tell && events_) events_->OnClientGone(id);
}

ClientId Win32ClientListener::IdOf(SOCKET s) const {
  const auto at = ids_.find(s);
  return at == ids_.end() ? 0 : at->second;
}

void Win32ClientListener::Accept() {
  sockaddr_in peer{};
  int size = sizeof(peer);
  SOCKET s = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &size);
  if (s == INVALID_SOCKET) return;  // the client gave up before it was taken
  PrepareClientSocket(s, kSocketSendBuffer);
  const UINT message = messages_.Next();
  if (::WSAAsyncSelect(s, messageWnd_, message, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
    ::closesocket(s);
    return;
  }
  const ClientId id = nextId_++;
  clients_[id].socket = s;
  clients_[id].message = message;
  ids_[s] = id;
  if (events_) events_->OnClientCame(id, PeerName(peer));
  // A client that went before its events were asked for (a reset right after
  // its first bytes) may never get its FD_CLOSE, and would hold one of the
  // places for clients for ever: its socket is read now until it says how it
  // stands, and FD_READ comes again for what is left.
  for (int reads = 0; reads < kReadsWhenTaken; ++reads) {
    if (Read(id) != ReadResult::Bytes) break;
  }
}

Win32ClientListener::ReadResult Win32ClientListener::Read(ClientId id) {
  const auto at = clients_.find(id);
  if (at == clients_.end()) return ReadResult::Gone;
  if (at->second.held || at->second.ended) return ReadResult::Nothing;
  // One recv a message: Winsock posts FD_READ again while data is left. The
  // buffer is made once; an event that comes back here (a box pumps
  // messages) while it is in use makes its own.
  if (readBuffer_.empty()) readBuffer_.resize(kReadChunk);
  std::vector<char> chunk;
  chunk.swap(readBuffer_);
  const int got = ::recv(at->second.socket, chunk.data(), kReadChunk, 0);
  const int error = got < 0 ? ::WSAGetLastError() : 0;
  if (got > 0 && events_) events_->OnClientBytes(id, chunk.data(), static_cast<std::size_t>(got));
  if (readBuffer_.empty()) readBuffer_.swap(chunk);
  if (got > 0) return clients_.count(id) != 0 ? ReadResult::Bytes : ReadResult::Gone;
  if (got < 0 && error == WSAEWOULDBLOCK) return ReadResult::Nothing;
  if (got < 0) {
    Drop(id, true);
    return ReadResult::Gone;
  }
  // Its end closed (whole or half): it is still written to until its user closes it.
  at->second.ended = true;
  if (events_) events_->OnClientEnded(id);
  return ReadResult::Ended;
}

void Win32ClientListener::ReadToTheEnd(ClientId id, int error) {
  while (Read(id) == ReadResult::Bytes) {
  }
  const auto at = clients_.find(id);
  if (at == clients_.end() || at->second.held || at->second.ended) return;
  if (error != 0) {
    Drop(id, true);
    return;
  }
  // No read said so (the close was told before the socket showed it): the
  // close itself is the end.
  at->second.ended = true;
  if (events_) events_->OnClientEnded(id);
}

void Win32ClientListener::Look(ClientId id) {
  const auto at = clients_.find(id);
  if (at == clients_.end() || at->second.ended) return;
  if (!at->second.held) {
    Read(id);
    return;
  }
  // Held: its bytes stay where they are; only how its connection stands is looked at.
  char byte = 0;
  const int got = ::recv(at->second.socket, &byte, 1, MSG_PEEK);
  if (got == 0) {
    at->second.peerClosed = true;
  } else if (got < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK) {
    Drop(id, true);
  }
}

void Win32ClientListener::OnListenerEvent(SOCKET s, int event, int error) {
  if (s != listener_ || event != FD_ACCEPT) return;
  if (error == WSAENETDOWN) {
    Close();
    if (events_) events_->OnListenerFailed();
    return;
  }
  // Also after another error (a connection reset while it waited to be
  // taken): accept asks Winsock for the next FD_ACCEPT.
  Accept();
}

void Win32ClientListener::OnClientEvent(SOCKET s, UINT message, int event, int error) {
  const ClientId id = IdOf(s);
  // From a socket closed since, whose handle is another client's now, or none.
  if (id == 0 || clients_.at(id).message != message) return;
  if (event == FD_CLOSE) {
    // What the client sent before it closed is still handed on (once it is
    // let go, when held), then it is told ended; a reset is told gone.
    clients_.at(id).peerClosed = true;
    if (!clients_.at(id).held) ReadToTheEnd(id, error);
    return;
  }
  if (error != 0) {
    Drop(id, true);
    return;
  }
  if (event == FD_WRITE) {
    if (clients_.at(id).unsent.empty()) {
      Look(id);
    } else {
      Flush(id);
    }
    return;
  }
  if (event != FD_READ) return;
  // Only framed here: the requests wait for their turns, and the user's
  // clicks and keys go before each of them.
  Read(id);
}

LRESULT Win32ClientListener::OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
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
    case WM_TIMER:
      if (wp == kRetryTimer) {
        if (events_) events_->OnRetryTimer();
        return 0;
      }
      break;
    default:
      break;
  }
  return ::DefWindowProcW(wnd, msg, wp, lp);
}

}  // namespace veldrix

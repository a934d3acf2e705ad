/*
 * Shares one receiver among many TCP clients by holding a single served client and a map of
 * newcomers whose bytes are buffered. Listener events either go to the served client or decide
 * whether a newcomer takes its place, and each handover passes through Serve, which resets the
 * receiver before it replays the buffer. An id of 0 means that nobody is served. Calls into the
 * receiver may come back here and change the served client, so the id is checked again after them.
 */
#include "app/tcp_line_service.h"

#include <iterator>
#include <utility>

#include "peers/line/line_framer.h"

namespace veldrix {

TcpLineService::TcpLineService(ClientListener& listener) : listener_(listener), listening_(listener) {
  listener_.SetEvents(this);
}

TcpLineService::~TcpLineService() {
  // Closed while the events still point here; only then is the listener told to forget this
  // object.
  Close();
  listener_.SetEvents(nullptr);
}

IoResult TcpLineService::Open(std::uint16_t n, const LineSettings&) {
  if (IsOpen()) Close();
  endpoint_.port = n;
  // Open even when it cannot listen yet: it is tried again, and the link serves once it does.
  Tell(listening_.Start(endpoint_) ? Listening::On : Listening::CannotYet);
  return IoResult::Done();
}

void TcpLineService::Close() {
  listening_.Stop();
  current_ = Served{};
  newcomers_.clear();
}

WriteResult TcpLineService::Write(const std::string& bytes) {
  if (!IsOpen()) return WriteResult::Closed;
  if (current_.id == 0) return WriteResult::Queued;  // nobody to hear it
  return listener_.Write(current_.id, bytes);
}

void TcpLineService::ResumeReading() {
  // Reading goes on only once the receiver accepts again; with no receiver there is nothing to
  // wait for.
  if (current_.id != 0 && current_.held && (!receiver_ || receiver_->Accepting())) {
    current_.held = false;
    listener_.HoldReading(current_.id, false);
  }
  LetGoIfDone();
}

void TcpLineService::DropClient() {
  if (current_.id == 0) return;
  listener_.CloseClient(current_.id);
  ServedGone();
}

void TcpLineService::OnClientCame(ClientId id, const std::string& name) {
  if (!IsOpen()) {
    listener_.CloseClient(id);
    return;
  }
  if (current_.id == 0) {
    Serve(id, name, std::string());
    return;
  }
  newcomers_[id].name = name;
  // The map is ordered by id, so begin() is the oldest: a ninth newcomer closes the first of the
  // nine.
  if (newcomers_.size() > kMaxNewcomers) {
    listener_.CloseClient(newcomers_.begin()->first);
    newcomers_.erase(newcomers_.begin());
  }
}

void TcpLineService::OnClientBytes(ClientId id, const char* data, std::size_t size) {
  if (id == current_.id) {
    if (receiver_) receiver_->OnBytes(data, size);
    // The receiver may have dropped this client inside OnBytes; the hold must not fall on its
    // successor.
    if (id == current_.id) HoldIfFull();
    return;
  }
  const auto at = newcomers_.find(id);
  if (at == newcomers_.end()) return;
  at->second.bytes.append(data, size);
  const std::string& sent = at->second.bytes;
  // Live: a whole line, or more than one line can hold.
  if (sent.find("\r\n") == std::string::npos && sent.size() <= LineFramer::kMaxLine) return;
  // Moved out before the erase, which ends the life of the entry and of `sent`.
  Newcomer live = std::move(at->second);
  newcomers_.erase(at);
  if (current_.id != 0) listener_.CloseClient(current_.id);
  Serve(id, live.name, live.bytes);
}

void TcpLineService::OnClientEnded(ClientId id) {
  if (id == current_.id) {
    // Only marked here: the client stays until the receiver is idle, which ResumeReading checks
    // again.
    current_.ended = true;
    LetGoIfDone();
    return;
  }
  // A newcomer that ends before it sent a line has nothing to be answered.
  if (newcomers_.erase(id) != 0) listener_.CloseClient(id);
}

void TcpLineService::OnClientGone(ClientId id) {
  if (id == current_.id) {
    ServedGone();
    return;
  }
  newcomers_.erase(id);
}

void TcpLineService::OnListenerFailed() {
  const bool hadClient = current_.id != 0;
  // State is emptied before the receiver is told, so a Write from its OnPeerChanged finds no
  // client.
  current_ = Served{};
  newcomers_.clear();
  listening_.OnFailed();
  if (hadClient && receiver_) receiver_->OnPeerChanged();
  Tell(Listening::Lost);
}

void TcpLineService::OnRetryTimer() {
  if (listening_.OnRetryTimer()) Tell(Listening::On);
}

void TcpLineService::Serve(ClientId id, const std::string& name, const std::string& bytes) {
  current_ = Served{id, name};
  // The lines the one before left waiting are dropped, and a fresh line begins.
  if (receiver_) receiver_->OnPeerChanged();
  if (current_.id != id || bytes.empty()) return;
  if (receiver_) receiver_->OnBytes(bytes.data(), bytes.size());
  if (current_.id == id) HoldIfFull();
}

void TcpLineService::ServedGone() {
  current_ = Served{};
  if (newcomers_.empty()) {
    if (receiver_) receiver_->OnPeerChanged();
    return;
  }
  // The newest of those still connected: the one most likely to be live.
  const auto newest = std::prev(newcomers_.end());
  const ClientId id = newest->first;
  Newcomer next = std::move(newest->second);
  // Taken out of the map before Serve, which can lead back into ServedGone.
  newcomers_.erase(newest);
  Serve(id, next.name, next.bytes);
}

void TcpLineService::HoldIfFull() {
  if (current_.id == 0 || current_.held || !receiver_ || receiver_->Accepting()) return;
  current_.held = true;
  listener_.HoldReading(current_.id, true);
}

void TcpLineService::LetGoIfDone() {
  // Without a receiver no replies are due, so an ended client goes at once.
  if (current_.id == 0 || !current_.ended || (receiver_ && !receiver_->Idle())) return;
  listener_.CloseClient(current_.id);
  ServedGone();
}

void TcpLineService::Tell(Listening what) {
  if (listeningSink_) listeningSink_(what);
}

}  // namespace veldrix

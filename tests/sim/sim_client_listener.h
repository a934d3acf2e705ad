#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "peers/client_listener.h"

namespace veldrix {

// A listener of many clients as a test drives them: clients connect, send,
// close their end or reset; what each received is kept; listening can be made
// to fail, a client's send buffer to be full, and the retry timer ticks when
// told. Like a socket, it holds back what a held client sends until it is let
// go and Pump runs (the message loop's turn).
class SimClientListener : public ClientListener {
 public:
  // Listen fails (the port is taken, the address is not this PC's).
  bool failListen = false;

  // --- the clients ---
  // A client connects; its id, or 0 when nothing listens.
  ClientId Connect(const std::string& name) {
    if (!listening_) return 0;
    const ClientId id = nextId_++;
    Client& client = clients_[id];
    client.name = name;
    if (events_) events_->OnClientCame(id, name);
    return id;
  }
  // The client closes its end (a FIN): it is told ended once what it sent
  // has come; its connection stays until the listener's user closes it.
  void Disconnect(ClientId id) {
    const auto at = clients_.find(id);
    if (at == clients_.end() || at->second.closedItsEnd) return;
    at->second.closedItsEnd = true;
    if (!at->second.held && events_) events_->OnClientEnded(id);
  }
  // The connection is reset: gone at once, what it sent and was held back lost.
  void Reset(ClientId id) {
    if (clients_.erase(id) && events_) events_->OnClientGone(id);
  }
  // Then `afterDelivery` runs (a test lets the requests' turns come there).
  void Deliver(ClientId id, const std::string& bytes) {
    const auto at = clients_.find(id);
    if (at != clients_.end() && !at->second.closedItsEnd) {
      if (at->second.held) {
        at->second.heldBack += bytes;
      } else if (events_) {
        events_->OnClientBytes(id, bytes.data(), bytes.size());
      }
    }
    if (afterDelivery) afterDelivery();
  }
  // What clients let go of sent meanwhile is handed on (and an end that
  // waited behind it told), then `afterDelivery` runs.
  void Pump() {
    for (ClientId id : resumed_) {
      const auto at = clients_.find(id);
      if (at == clients_.end() || at->second.held) continue;
      std::string bytes;
      bytes.swap(at->second.heldBack);
      if (!bytes.empty() && events_) events_->OnClientBytes(id, bytes.data(), bytes.size());
      const auto still = clients_.find(id);
      if (still != clients_.end() && still->second.closedItsEnd && !still->second.held && events_)
        events_->OnClientEnded(id);
    }
    resumed_.clear();
    if (afterDelivery) afterDelivery();
  }
  std::function<void()> afterDelivery;
  // Listening fails for good.
  void FailListener() {
    if (!listening_) return;
    listening_ = false;
    clients_.clear();
    if (events_) events_->OnListenerFailed();
  }
  void TickRetryTimer() {
    if (retryMs_ != 0 && events_) events_->OnRetryTimer();
  }
  // The client stops reading: its send buffer takes this many bytes more, then nothing.
  void SetRoom(ClientId id, std::size_t bytes) {
    if (clients_.count(id)) clients_[id].room = bytes;
  }

  // Its connection is open on the listener's side.
  bool Connected(ClientId id) const { return clients_.count(id) != 0; }
  bool Held(ClientId id) const {
    const auto at = clients_.find(id);
    return at != clients_.end() && at->second.held;
  }
  // Bytes the client sent that wait in its "socket".
  std::size_t HeldBack(ClientId id) const {
    const auto at = clients_.find(id);
    return at == clients_.end() ? 0 : at->second.heldBack.size();
  }
  std::size_t ClientCount() const { return clients_.size(); }
  // What the client received since it connected; kept after it is gone.
  std::string Received(ClientId id) const {
    const auto at = received_.find(id);
    return at == received_.end() ? std::string() : at->second;
  }
  // Takes what the client received so far.
  std::string Take(ClientId id) {
    std::string bytes;
    bytes.swap(received_[id]);
    return bytes;
  }
  std::uint16_t ListenPort() const { return port_; }
  const std::array<std::uint8_t, 4>& BindAddress() const { return address_; }
  std::uint32_t RetryMs() const { return retryMs_; }
  int Listens() const { return listens_; }

  // --- ClientListener ---
  void SetEvents(ClientEvents* events) override { events_ = events; }
  IoResult Listen(const std::array<std::uint8_t, 4>& address, std::uint16_t port) override {
    ++listens_;
    if (listening_) return IoResult::Failed("listening already");
    if (failListen) return IoResult::Failed("bind", 10048);  // WSAEADDRINUSE: another program has the port
    listening_ = true;
    address_ = address;
    port_ = port;
    return IoResult::Done();
  }
  bool IsListening() const override { return listening_; }
  WriteResult Write(ClientId id, const std::string& bytes) override {
    const auto at = clients_.find(id);
    if (at == clients_.end()) return WriteResult::Closed;
    if (bytes.size() > at->second.room) return WriteResult::NoRoom;
    if (at->second.room != SIZE_MAX) at->second.room -= bytes.size();
    received_[id] += bytes;
    return WriteResult::Queued;
  }
  void CloseClient(ClientId id) override { clients_.erase(id); }
  void HoldReading(ClientId id, bool hold) override {
    const auto at = clients_.find(id);
    if (at == clients_.end() || at->second.held == hold) return;
    at->second.held = hold;
    if (!hold) resumed_.push_back(id);
  }
  void Close() override {
    listening_ = false;
    clients_.clear();
  }
  void StartRetryTimer(std::uint32_t ms) override { retryMs_ = ms; }
  void StopRetryTimer() override { retryMs_ = 0; }

 private:
  struct Client {
    std::string name;
    std::size_t room = SIZE_MAX;  // SIZE_MAX: the client reads whatever comes
    bool held = false;
    std::string heldBack;       // what it sent while held
    bool closedItsEnd = false;  // it sends no more
  };
  std::vector<ClientId> resumed_;  // let go of since the last Pump
  ClientEvents* events_ = nullptr;
  bool listening_ = false;
  std::array<std::uint8_t, 4> address_{};
  std::uint16_t port_ = 0;
  std::uint32_t retryMs_ = 0;
  int listens_ = 0;
  ClientId nextId_ = 1;
  std::map<ClientId, Client> clients_;
  std::map<ClientId, std::string> received_;
};

}  // namespace veldrix

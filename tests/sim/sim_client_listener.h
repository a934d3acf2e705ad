#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "serial/client_listener.h"

namespace veldrix {

// A listener of many clients as a test drives them: clients connect, send
// and leave; what each received is kept; listening can be made to fail, a
// client's send buffer to be full, and the retry timer ticks when told.
class SimClientListener : public ClientListener {
 public:
  // Listen fails (the port is taken, the address is not this PC's).
  bool failListen = false;

  // --- the clients ---
  // A client connects; its id, or 0 when nothing listens.
  ClientId Connect(const std::string& name) {
    if (!listening_) return 0;
    const ClientId id = nextId_++;
    clients_[id] = Client{name, SIZE_MAX};
    if (events_) events_->OnClientCame(id, name);
    return id;
  }
  // The client closes its end.
  void Disconnect(ClientId id) {
    if (clients_.erase(id) && events_) events_->OnClientGone(id);
  }
  // Then `afterDelivery` runs (a test lets the requests' turns come there).
  void Deliver(ClientId id, const std::string& bytes) {
    if (clients_.count(id) && events_) events_->OnClientBytes(id, bytes.data(), bytes.size());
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

  bool Connected(ClientId id) const { return clients_.count(id) != 0; }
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
  bool Listen(const std::array<std::uint8_t, 4>& address, std::uint16_t port) override {
    ++listens_;
    if (listening_ || failListen) return false;
    listening_ = true;
    address_ = address;
    port_ = port;
    return true;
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
  void Close() override {
    listening_ = false;
    clients_.clear();
  }
  void StartRetryTimer(std::uint32_t ms) override { retryMs_ = ms; }
  void StopRetryTimer() override { retryMs_ = 0; }

 private:
  struct Client {
    std::string name;
    std::size_t room;  // SIZE_MAX: the client reads whatever comes
  };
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

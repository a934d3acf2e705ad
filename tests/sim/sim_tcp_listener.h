#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "serial/byte_port.h"

namespace veldrix {

// A TCP listener as a test drives it: clients connect and send, each client's
// received bytes are kept, and listening can be made to fail. Like a socket,
// it holds back what a receiver that is not Accepting() does not take, until
// ResumeReading and Pump.
class SimTcpListener : public TcpListener {
 public:
  // Listening fails (the port is taken, the address is not this PC's).
  bool failListen = false;
  // The client does not read: every write finds no room.
  bool clientNotReading = false;
  // Runs after each delivery (a test lets the lines' turns come there).
  std::function<void()> afterDelivery;

  // --- the clients ---
  // A new client replaces the one before, which is closed.
  void Connect(const std::string& name) {
    if (!listening_) return;
    client_ = name;
    received_.clear();
    heldBack_.clear();
    clientNotReading = false;
    if (receiver_) receiver_->OnPeerChanged();
  }
  void Disconnect() {
    if (client_.empty()) return;
    client_.clear();
    heldBack_.clear();
    if (receiver_) receiver_->OnPeerChanged();
  }
  void Deliver(const std::string& bytes) {
    if (!listening_ || client_.empty() || !receiver_) return;
    heldBack_ += bytes;
    Pump();
  }
  // Hands over what was held back, while the receiver takes it.
  void Pump() {
    if (receiver_ && !heldBack_.empty() && receiver_->Accepting()) {
      std::string bytes;
      bytes.swap(heldBack_);
      receiver_->OnBytes(bytes.data(), bytes.size());
    }
    if (afterDelivery) afterDelivery();
  }
  // What the client of the moment received since it connected.
  const std::string& Received() const { return received_; }
  // Bytes the client sent that wait in the "socket".
  std::size_t HeldBack() const { return heldBack_.size(); }
  int Drops() const { return drops_; }

  bool Listening() const { return listening_; }
  std::uint16_t ListenPort() const { return port_; }
  const std::array<std::uint8_t, 4>& BindAddress() const { return address_; }
  // The listener fails while it listens (the network went away).
  void FailListener() {
    if (listening_ && receiver_) receiver_->OnPortFailed();
  }

  // --- TcpListener ---
  bool Open(std::uint16_t n, const LineSettings&) override {
    if (listening_ || failListen) return false;
    listening_ = true;
    port_ = n;
    return true;
  }
  bool IsOpen() const override { return listening_; }
  WriteResult Write(const std::string& bytes) override {
    if (!listening_) return WriteResult::Closed;
    if (client_.empty()) return WriteResult::Queued;
    if (clientNotReading) return WriteResult::NoRoom;
    received_ += bytes;
    return WriteResult::Queued;
  }
  void Close() override {
    listening_ = false;
    client_.clear();
    heldBack_.clear();
  }
  void SetReceiver(PortReceiver* receiver) override { receiver_ = receiver; }
  void SetBindAddress(const std::array<std::uint8_t, 4>& address) override { address_ = address; }
  std::string ClientName() const override { return client_; }
  void DropClient() override {
    ++drops_;
    Disconnect();
  }
  void ResumeReading() override {}

 private:
  bool listening_ = false;
  std::uint16_t port_ = 0;
  std::array<std::uint8_t, 4> address_{127, 0, 0, 1};
  std::string client_;
  std::string received_;
  std::string heldBack_;
  int drops_ = 0;
  PortReceiver* receiver_ = nullptr;
};

}  // namespace veldrix

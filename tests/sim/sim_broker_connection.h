#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "peers/broker_connection.h"

namespace veldrix {

// A connection to a broker as a test drives it: a connect is made, refused or
// left hanging when told; what was written is kept until taken; the broker's
// bytes, a drop and the timer's ticks come when told.
class SimBrokerConnection : public BrokerConnection {
 public:
  bool failConnect = false;  // Connect fails at once (as with no network)

  // --- the broker's side ---
  // The connection asked for is made.
  void Accept() {
    if (!dialing_) return;
    dialing_ = false;
    open_ = true;
    if (events_) events_->OnBrokerConnected();
  }
  // The connection asked for could not be made, or an open one is gone.
  void Drop(const std::string& why) {
    if (!dialing_ && !open_) return;
    dialing_ = open_ = false;
    if (events_) events_->OnBrokerClosed(why);
  }
  void Deliver(const std::string& bytes) {
    if (open_ && events_) events_->OnBrokerBytes(bytes.data(), bytes.size());
  }
  void Tick() {
    if (timerMs_ != 0 && events_) events_->OnBrokerTimer();
  }
  // What was written since the last call.
  std::string Take() { return std::exchange(written_, std::string()); }

  bool Dialing() const { return dialing_; }
  bool IsOpen() const { return open_; }
  int Connects() const { return connects_; }
  const std::string& Host() const { return host_; }
  std::uint16_t Port() const { return port_; }
  // Close(false): what was written may still go out.
  bool ClosedGracefully() const { return graceful_; }
  std::uint32_t TimerMs() const { return timerMs_; }

  // --- BrokerConnection ---
  void SetEvents(BrokerEvents* events) override { events_ = events; }
  IoResult Connect(const std::string& host, std::uint16_t port) override {
    if (failConnect) return IoResult::Failed("socket", 10050);
    host_ = host;
    port_ = port;
    ++connects_;
    dialing_ = true;
    open_ = false;
    graceful_ = false;
    return IoResult::Done();
  }
  WriteResult Write(const std::string& bytes) override {
    if (!open_) return WriteResult::Closed;
    written_ += bytes;
    return WriteResult::Queued;
  }
  void Close(bool drop) override {
    if (open_ && !drop) graceful_ = true;
    dialing_ = open_ = false;
  }
  void StartTimer(std::uint32_t ms) override { timerMs_ = ms; }
  void StopTimer() override { timerMs_ = 0; }

 private:
  BrokerEvents* events_ = nullptr;
  std::string host_;
  std::uint16_t port_ = 0;
  bool dialing_ = false;
  bool open_ = false;
  bool graceful_ = false;
  int connects_ = 0;
  std::uint32_t timerMs_ = 0;
  std::string written_;
};

}  // namespace veldrix

#pragma once
#include <cstdint>
#include <string>

#include "peers/client_listener.h"
#include "peers/tcp_endpoint.h"

namespace veldrix {

// Listening on one endpoint while a service runs, for every network peer
// alike (the TCP line clients and the Modbus clients): when the port cannot
// be listened on (another program holds it, the address is not this PC's),
// or listening fails later (the network went away), it is tried again every
// kRetryMs on the listener's own retry timer until it works or Stop. What is
// said of it in the log is its owner's.
class KeptListening {
 public:
  static constexpr std::uint32_t kRetryMs = 2000;

  explicit KeptListening(ClientListener& listener) : listener_(listener) {}

  // Listens; false when it cannot, and then it is tried again.
  bool Start(const TcpEndpoint& endpoint);
  // Nothing listens, every client closed, no more tries.
  void Stop();
  // The listener's retry timer ticked: true when it listens now (it did not before).
  bool OnRetryTimer();
  // Listening failed for good (ClientEvents::OnListenerFailed): tried again.
  void OnFailed();

  bool Running() const { return running_; }
  bool Listening() const { return running_ && listening_; }
  // Why the last try did not listen ("" when it did).
  std::string LastFailure() const { return lastTry_.Text(); }
  // "retrying every 2 s", as the log and the status bar say it.
  static std::string RetryText() { return "retrying every " + std::to_string(kRetryMs / 1000) + " s"; }

 private:
  bool TryListen();

  ClientListener& listener_;
  TcpEndpoint endpoint_;
  bool running_ = false;
  bool listening_ = false;
  IoResult lastTry_;
};

}  // namespace veldrix

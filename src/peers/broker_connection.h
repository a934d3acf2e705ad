#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "peers/byte_port.h"

namespace veldrix {

// What a BrokerConnection tells. Always on the UI thread, one call at a time.
class BrokerEvents {
 public:
  virtual ~BrokerEvents() = default;
  // The connection asked for by Connect is made.
  virtual void OnBrokerConnected() = 0;
  virtual void OnBrokerBytes(const char* data, std::size_t size) = 0;
  // The connection could not be made, or it closed or failed: `why` for the
  // log ("connect failed (error 10061)", "closed by the broker"). Not told
  // after Close.
  virtual void OnBrokerClosed(const std::string& why) = 0;
  // A tick of the timer (StartTimer).
  virtual void OnBrokerTimer() = 0;
};

// One outgoing TCP connection, to a broker, that never blocks its caller:
// Connect only begins it, writes are queued, everything it learns comes as
// events on the UI thread. The Win32 build drives Winsock's window messages;
// tests use a simulated one.
class BrokerConnection {
 public:
  // What a connection may hold unsent (the broker does not read): beyond it
  // Write answers NoRoom and its user drops the connection.
  static constexpr std::size_t kSendBufferSize = 4 * 1024 * 1024;

  virtual ~BrokerConnection() = default;
  virtual void SetEvents(BrokerEvents* events) = 0;
  // Begins a connection to `host` (a dotted IPv4 address, or a host name,
  // looked up first) on `port`. Failed at once when it cannot even begin; otherwise its end comes
  // as OnBrokerConnected or OnBrokerClosed.
  virtual IoResult Connect(const std::string& host, std::uint16_t port) = 0;
  // Queued, in order; NoRoom: over kSendBufferSize, nothing queued; Closed:
  // no connection.
  virtual WriteResult Write(const std::string& bytes) = 0;
  // Closes the connection; what was not sent yet goes out when it can, unless
  // `drop`. Safe from inside an event.
  virtual void Close(bool drop) = 0;
  // Ticks OnBrokerTimer every `ms` until stopped.
  virtual void StartTimer(std::uint32_t ms) = 0;
  virtual void StopTimer() = 0;
};

}  // namespace veldrix

#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "peers/byte_port.h"

namespace veldrix {

// One connection of a ClientListener. Ids are never reused while the
// program runs, so that an event of a client gone long ago can never be taken
// for one of the client that came after it.
using ClientId = std::uint64_t;

// What a ClientListener tells. Always called on the UI thread, one call at a
// time; each client's bytes in the order they arrived.
class ClientEvents {
 public:
  virtual ~ClientEvents() = default;
  // A client connected; `name` is its address and port ("192.168.0.5:50123").
  virtual void OnClientCame(ClientId id, const std::string& name) = 0;
  virtual void OnClientBytes(ClientId id, const char* data, std::size_t size) = 0;
  // The client closed its end (whole, or only its sending half): everything
  // it sent has been handed on, and no more comes. Its connection stays open
  // for writes until CloseClient, so that what it asked for can still be
  // answered; its user closes it once that is done.
  virtual void OnClientEnded(ClientId id) = 0;
  // The connection was reset or failed; the listener has closed its end and
  // nothing can reach the client any more. Not told for a client that
  // CloseClient or Close closed.
  virtual void OnClientGone(ClientId id) = 0;
  // Listening failed for good (the network went down): every client is closed
  // and no more come until Listen is called again.
  virtual void OnListenerFailed() = 0;
  // A tick of the retry timer (StartRetryTimer).
  virtual void OnRetryTimer() {}
};

// A TCP listener that serves many clients at once, each one its own byte
// stream. It frames nothing and answers nothing: what the bytes mean is its
// user's business. The Win32 build drives Winsock's window messages on the UI
// thread; tests use a simulated one.
class ClientListener {
 public:
  // What one client's replies may hold unsent (its socket took no more): a
  // client that does not read its replies gets NoRoom at that point, and is
  // closed by its user, so that it can neither make memory grow nor stop
  // anything.
  static constexpr std::size_t kSendBufferSize = 16 * 1024;

  virtual ~ClientListener() = default;
  virtual void SetEvents(ClientEvents* events) = 0;
  // Listens on `port` at `address`. Failed, listening on nothing, when it
  // cannot (the port is taken, the address is not this PC's), with why.
  virtual IoResult Listen(const std::array<std::uint8_t, 4>& address, std::uint16_t port) = 0;
  virtual bool IsListening() const = 0;
  // Never blocks. Queued: the bytes go out in order; NoRoom: the client's
  // send buffer lacks room for all of them, and nothing was queued; Closed:
  // there is no such client (any more).
  virtual WriteResult Write(ClientId id, const std::string& bytes) = 0;
  // Closes one client; what it has not been sent yet is dropped. Safe from
  // inside an event, for that client or any other.
  virtual void CloseClient(ClientId id) = 0;
  // Held, the client's bytes are not taken: they wait in its socket, and TCP
  // holds the client back. Let go, they come again, after the call in hand
  // has returned. A client that ends while held is told so once its bytes
  // have come.
  virtual void HoldReading(ClientId id, bool hold) = 0;
  // Closes every client and stops listening. Safe from inside an event.
  virtual void Close() = 0;
  // Ticks OnRetryTimer every `ms` until stopped: how a user that could not
  // listen tries again, without a timer of its own.
  virtual void StartRetryTimer(std::uint32_t ms) = 0;
  virtual void StopRetryTimer() = 0;
};

}  // namespace veldrix

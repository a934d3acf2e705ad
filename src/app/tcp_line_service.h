#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/kept_listening.h"
#include "peers/byte_port.h"
#include "peers/client_listener.h"
#include "peers/tcp_endpoint.h"

namespace veldrix {

// The line protocol over TCP: the clients of a ClientListener served one at a
// time as the byte port of one LineLink. Open(n) listens on TCP port n at the
// bind address (tried again every 2 s while it cannot); the line settings mean
// nothing to it.
//
// The newest live client is the one served, so that a client that vanished
// without closing never locks the others out. A newcomer is live once it has
// sent a whole line (CR LF), or more than a line's worth of bytes: only then
// does it replace the client before, which is closed with the lines it left
// waiting. Until then both are connected, and a newcomer that closes (a port
// check, `nc -z`) or resets throws nobody out. With no client served, a
// newcomer is served at once.
//
// A client that closes its end is answered the lines it sent before, then let
// go; the newest newcomer still connected is served next. Runs on the UI thread.
class TcpLineService : public BytePort, public ClientEvents {
 public:
  // Newcomers waiting to show they are live: one more closes the oldest of them.
  static constexpr std::size_t kMaxNewcomers = 8;

  // What became of listening.
  enum class Listening {
    On,         // it listens (at Open, or tried again)
    CannotYet,  // Open could not listen: tried again every KeptListening::kRetryMs
    Lost,       // listening failed (the network went away): every client closed, tried again
  };

  explicit TcpLineService(ClientListener& listener);
  ~TcpLineService() override;
  TcpLineService(const TcpLineService&) = delete;
  TcpLineService& operator=(const TcpLineService&) = delete;

  void SetBindAddress(const std::array<std::uint8_t, 4>& address) { endpoint_.address = address; }
  // Told each time listening changes, on the UI thread.
  void SetListeningSink(std::function<void(Listening)> sink) { listeningSink_ = std::move(sink); }
  bool IsListening() const { return listening_.Listening(); }
  // Why the last try did not listen ("" when it did).
  std::string ListenFailure() const { return listening_.LastFailure(); }
  // The client served now ("192.168.0.5:50123"), "" when there is none.
  std::string ClientName() const { return current_.name; }
  // Closes the client served now (it does not read its replies); the receiver
  // is told through OnPeerChanged, and the newest newcomer is served.
  void DropClient();

  // --- BytePort ---
  // Listens on TCP port n; true while the service runs, whether it listens
  // yet or tries again (the listening sink tells which).
  IoResult Open(std::uint16_t n, const LineSettings& settings) override;
  bool IsOpen() const override { return listening_.Running(); }
  // To the client served now; with none, nobody hears it (Queued).
  WriteResult Write(const std::string& bytes) override;
  void Close() override;
  void SetReceiver(PortReceiver* receiver) override { receiver_ = receiver; }
  void ResumeReading() override;

  // --- ClientEvents ---
  void OnClientCame(ClientId id, const std::string& name) override;
  void OnClientBytes(ClientId id, const char* data, std::size_t size) override;
  void OnClientEnded(ClientId id) override;
  void OnClientGone(ClientId id) override;
  void OnListenerFailed() override;
  void OnRetryTimer() override;

 private:
  struct Served {
    ClientId id = 0;
    std::string name;
    bool held = false;   // its bytes wait in its socket: the receiver has enough
    bool ended = false;  // it sends no more: let go once its lines are answered
  };
  struct Newcomer {
    std::string name;
    std::string bytes;  // what it sent before it was served
  };

  // `id` is served from now on, `bytes` what it sent so far.
  void Serve(ClientId id, const std::string& name, const std::string& bytes);
  // The client served now is no more (closed by us or gone): the newest newcomer is served.
  void ServedGone();
  void HoldIfFull();
  void LetGoIfDone();
  void Tell(Listening what);

  ClientListener& listener_;
  KeptListening listening_;
  TcpEndpoint endpoint_;
  PortReceiver* receiver_ = nullptr;
  std::function<void(Listening)> listeningSink_;
  Served current_;
  std::map<ClientId, Newcomer> newcomers_;  // ids grow: the first is the oldest
};

}  // namespace veldrix

#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "text/user_text.h"

#include "app/command_line.h"
#include "app/kept_listening.h"
#include "app/traffic_log.h"
#include "device/state_table.h"
#include "peers/client_listener.h"
#include "peers/modbus/modbus_framer.h"
#include "peers/modbus/modbus_server.h"
#include "peers/peer_turns.h"
#include "peers/line/command_protocol.h"
#include "peers/tcp_endpoint.h"
#include "settings/settings.h"

namespace veldrix {

// Where and how the Modbus TCP server runs.
struct ModbusOptions {
  TcpEndpoint endpoint;  // 127.0.0.1 unless an address was given
  bool writes = false;   // --modbus-write, ModbusWrite=1
  // With every place taken, a newcomer takes the place of the client idle
  // longest once that one has sent nothing for longer than this.
  std::uint32_t idleSeconds = ServiceSettings::kDefaultModbusIdleSeconds;  // ModbusIdleSeconds
};

// What the command line (first) or the settings file ask for: none when
// neither asks for Modbus. A ModbusPort/ModbusBind that is no endpoint is
// left unused and `problem` says why, for the log.
std::optional<ModbusOptions> ModbusOptionsFrom(const CommandLine& options, const ServiceSettings& settings,
                                               std::string& problem);

// The Modbus TCP server around the protocol core: up to kMaxClients clients of
// a ClientListener, each with its own ModbusFramer and queue of requests
// waiting, answered through ModbusServer with the program's ModbusHandler,
// each response to the client that asked. Everything runs on the UI thread.
//
// Taking turns with the other peers: a framed request WAITS in its client's
// queue until its turn among all the peers comes (PeerTurns, which the
// service joins as the serial and TCP links do); each of its turns takes one
// step of the oldest request of the next client in turn (round robin), so no
// client can hold the others up.
//
// Bounds, so that no client can make memory grow nor stop anything:
// kMaxWaitingBytes of requests waiting per client (a client that sends more
// before it is answered is closed), ClientListener::kSendBufferSize of
// responses unsent (a client that does not read them is closed), one
// unfinished request in its framer. A header that cannot begin a Modbus TCP
// frame closes its client; the others go on.
//
// Places: a client whose connection reset is freed at once; one that closed
// its end (whole or half) is answered what it asked before, then freed. With
// all kMaxClients places taken a newcomer takes the place of the client that
// has been idle (sent nothing) longest, once that is more than
// ModbusOptions::idleSeconds (an HMI switched off without a close); otherwise
// it is refused.
class ModbusService : public ClientEvents, public TurnTaker {
 public:
  static constexpr std::size_t kMaxClients = 8;
  static constexpr std::size_t kMaxWaitingBytes = 64 * 1024;
  // How often listening is tried again when it failed.
  static constexpr std::uint32_t kRetryMs = KeptListening::kRetryMs;
  using Clock = std::function<std::uint64_t()>;  // milliseconds, monotonic

  // Takes part in `turns` from here to its end.
  ModbusService(ClientListener& listener, const DeviceStateTable& table, ModbusHandler& commands, PeerTurns& turns,
                Clock clock = nullptr);
  ~ModbusService() override;
  ModbusService(const ModbusService&) = delete;
  ModbusService& operator=(const ModbusService&) = delete;

  // START: listens (and when it cannot, tries again every kRetryMs until
  // Stop). `log`, when there is one, gets the events and the traffic; it
  // must outlive the service's running. Read device identification gives
  // the program's release version as its revision.
  void Start(const ModbusOptions& options, TrafficLog* log);
  // STOP: every client closed, nothing listens, what waited is dropped.
  void Stop();
  bool Running() const { return running_; }

  // --- TurnTaker: one step of a waiting request a turn ---
  // A request that needs more steps (a multiple-coil write inverts one coil a
  // step) stays first in its client's queue, and the next turn of Modbus goes
  // to the next client.
  bool HasWaiting() const override;
  TurnResult TakeTurn() override;

  // For the status bar: "Modbus 127.0.0.1:502, no client",
  // "Modbus 127.0.0.1:502, client 127.0.0.1:50123", "Modbus 127.0.0.1:502,
  // 2 clients", "Modbus 127.0.0.1:502 failed, retrying"; empty when stopped.
  UserText Status() const;
  std::size_t ClientCount() const { return clients_.size(); }

  // --- ClientEvents ---
  void OnClientCame(ClientId id, const std::string& name) override;
  void OnClientBytes(ClientId id, const char* data, std::size_t size) override;
  void OnClientEnded(ClientId id) override;
  void OnClientGone(ClientId id) override;
  void OnListenerFailed() override;
  void OnRetryTimer() override;

 private:
  struct Client {
    std::string name;
    std::unique_ptr<ModbusFramer> framer;
    std::deque<ModbusAdu> waiting;
    std::size_t waitingBytes = 0;
    bool overflow = false;  // more came than may wait: to be closed
    bool ended = false;     // it sends no more: freed once nothing of it waits
    std::uint64_t heardAtMs = 0;  // when it came or last sent bytes
    // The oldest waiting request has had a step (and was logged); where it stands.
    bool begun = false;
    ModbusProgress progress;
  };

  void LogListening();
  // Closes a client for a reason of its own, logged.
  void Drop(ClientId id, const std::string& why);
  // A client that ended is freed once nothing of it waits; true when it was.
  bool FreeIfEnded(ClientId id);
  // All places taken: the place of the client idle longest, if that one has
  // been idle for more than the idle time; 0 when there is none.
  ClientId IdlePlace() const;
  std::uint64_t Now() const { return clock_ ? clock_() : 0; }
  // One step of the client's oldest waiting request; its response written once it is answered.
  void Step(ClientId id);
  void Log(const std::string& event);
  std::string Where() const;

  ClientListener& listener_;
  KeptListening listening_;
  const DeviceStateTable& table_;
  ModbusHandler& commands_;
  Clock clock_;
  PeerTurns& turns_;
  // Shared: STOP from inside an answer (a box that pumps messages) must not
  // destroy the server that is answering.
  std::shared_ptr<ModbusServer> server_;
  ModbusOptions options_;
  TrafficLog* log_ = nullptr;
  bool running_ = false;
  bool answering_ = false;
  std::map<ClientId, Client> clients_;
  ClientId lastServed_ = 0;  // round robin: the next turn goes to the first id after it
};

}  // namespace veldrix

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
#include <vector>

#include "app/change_history.h"
#include "app/command_line.h"
#include "app/traffic_log.h"
#include "device/state_table.h"
#include "peers/broker_connection.h"
#include "peers/modbus/modbus_server.h"
#include "peers/mqtt/mqtt_session.h"
#include "peers/peer_turns.h"
#include "settings/settings.h"

namespace veldrix {

// Where the broker is and what VELDRIX tells it.
struct MqttOptions {
  static constexpr std::uint16_t kDefaultPort = 1883;
  std::string host;  // a dotted IPv4 address or a host name
  std::uint16_t port = kDefaultPort;
  std::string name;              // the rig's name in the topics: one topic level
  std::string prefix = "veldrix";  // the topics are under PREFIX/NAME/
  bool writes = false;           // --mqtt-write, [Mqtt] Write=1: the set topics drive the monitor
  bool discovery = false;        // [Mqtt] Discovery=1: Home Assistant's discovery configs
  std::optional<std::string> user;
  std::optional<std::string> password;  // never logged nor shown

  std::string Base() const { return prefix + "/" + name + "/"; }
  std::string Where() const { return host + ":" + std::to_string(port); }
};

// "HOST[:PORT]": the host a dotted IPv4 address or a host name, the port 1
// to 65535 (1883 without one). None, with `error` set, otherwise.
std::optional<std::pair<std::string, std::uint16_t>> ParseBrokerText(const std::u16string& text,
                                                                     std::u16string& error);

// Turns a password stored protected in the settings file back into its text;
// none when it cannot (another Windows user's, or not one at all).
using SecretUnprotector = std::function<std::optional<std::string>(const std::string& stored)>;

// What the command line (first) and the settings file's [Mqtt] section ask
// for: none when neither names a broker. `computerName` is the default rig
// name. What cannot be used is told in `problems` (a broker text that is no
// broker: no MQTT; a name or prefix no topic can hold: the default).
std::optional<MqttOptions> MqttOptionsFrom(const CommandLine& options, const MqttSettings& settings,
                                           const std::string& computerName, const SecretUnprotector& unprotect,
                                           std::vector<std::u16string>& problems);

// "2027-01-04T10:12:40.123Z".
std::string IsoUtcText(std::int64_t utcMs);

// VELDRIX on an MQTT broker, around the I/O-free session: it connects while
// VELDRIX runs (START or not), connects again by itself with the session's
// back-off, and publishes under PREFIX/NAME/ (QoS 1 throughout):
//   status         "online" at each connect; the will, and at a regular exit, "offline" (retained)
//   state          JSON: head, words, bits, health, age_ms, time (retained), when head, states or health change
//   relay/<device> "ON" / "OFF" for the 32 devices of the device window (retained); after a head
//                  entry the devices that left get an empty retained message, which clears them
//   event          JSON of each entry of the change history, in order (not retained)
//   result         JSON: what a set asked, and whether it was done or why not (not retained)
// With writes on it subscribes to relay/<device>/set ("ON", "OFF") and
// head/set (a device address text): each set waits for its turn among the
// peers (PeerTurns), as a Modbus write does, and does what the Modbus coil
// and head register writes do: a fresh look decides, one inversion a turn,
// the result once a look confirms it.
// Nothing of it ever waits for the broker: the connection never blocks, and
// while the broker is away the latest retained states and at most
// MqttSessionConfig::maxHeld events are kept.
class MqttService : public BrokerEvents, public TurnTaker {
 public:
  static constexpr std::uint16_t kKeepAliveS = 30;
  static constexpr std::uint32_t kTickMs = 100;
  // Sets waiting for their turn at most; more are answered "too many waiting".
  static constexpr std::size_t kMaxWaitingSets = 64;
  using Clock = std::function<std::uint64_t()>;    // milliseconds, monotonic
  using UtcClock = std::function<std::int64_t()>;  // milliseconds since the Unix epoch

  // `history`, when there is one, is what the events are made of.
  MqttService(BrokerConnection& connection, const DeviceStateTable& table, ModbusHandler& commands,
              PeerTurns& turns, const ChangeHistory* history, Clock clock, UtcClock utc);
  ~MqttService() override;
  MqttService(const MqttService&) = delete;
  MqttService& operator=(const MqttService&) = delete;

  // Connects, and keeps connecting until End. `log`, when there is one,
  // must outlive the service's running.
  void Start(const MqttOptions& options, TrafficLog* log);
  // What is published follows the program: called after each sample, head
  // entry, START and STOP; publishes what changed (and new events).
  // `serviceRunning`: START pressed (sets are refused while it is not).
  void Update(bool serviceRunning);
  // A regular exit: "offline" published, the DISCONNECT (so the broker keeps
  // the will to itself), the connection closed.
  void End();
  bool Running() const { return running_; }
  // Called when Status changes (connected, lost).
  void SetStatusSink(std::function<void()> sink) { statusSink_ = std::move(sink); }

  // For the status bar: "MQTT 127.0.0.1:1883 connected", "... connecting",
  // "... retrying", in the user's language; empty when there is no MQTT.
  UserText Status() const;
  bool Online() const { return session_ && session_->GetState() == MqttSession::State::Online; }

  // --- TurnTaker: one step of the oldest set a turn ---
  bool HasWaiting() const override { return !sets_.empty(); }
  TurnResult TakeTurn() override;

  // --- BrokerEvents ---
  void OnBrokerConnected() override;
  void OnBrokerBytes(const char* data, std::size_t size) override;
  void OnBrokerClosed(const std::string& why) override;
  void OnBrokerTimer() override;

 private:
  struct Set {
    std::string topic;
    std::string payload;
    bool head = false;         // head/set; else a relay's
    std::u16string device;     // the relay, or the head asked for
    bool on = false;           // a relay's wanted state
    bool inverted = false;     // one inversion done already
  };

  void Dial();
  void Write(const std::string& bytes);
  // The session went offline by itself (refused, a broken packet, silent):
  // the socket closed, the loss told.
  void AfterSession(MqttSession::State before);
  void Lost(const std::string& why);
  void Publish(const std::string& level, const std::string& payload, bool retain);
  // Everything retained, again (each connect).
  void PublishAll();
  void PublishState(bool force);
  void PublishRelays(bool force);
  void PublishEvents();
  void PublishDiscovery(const std::u16string& device, bool present);
  void OnMessage(const MqttMessage& message);
  // The result of a set, published and logged.
  void Answer(const Set& set, bool done, const std::string& why);
  // Why the connection was lost, logged unless it is what the log said last.
  void LogLoss(const std::string& why, std::int64_t waitMs);
  void Log(const std::string& event);
  std::int64_t NowMs() const { return clock_ ? static_cast<std::int64_t>(clock_()) : 0; }

  BrokerConnection& connection_;
  const DeviceStateTable& table_;
  ModbusHandler& commands_;
  PeerTurns& turns_;
  const ChangeHistory* history_;
  Clock clock_;
  UtcClock utc_;
  MqttOptions options_;
  TrafficLog* log_ = nullptr;
  std::unique_ptr<MqttSession> session_;
  bool running_ = false;
  bool dialing_ = false;      // the TCP connection is being made
  bool connected_ = false;    // the TCP connection is up
  std::string connectBytes_;  // the CONNECT, written once the connection is made
  bool serviceRunning_ = false;

  // What the broker was last told.
  std::string stateKey_;  // head, words and health of the last state published
  std::map<std::u16string, bool> relays_;  // each relay published: its state
  std::uint64_t eventsAfter_ = 0;          // the last history entry published
  std::deque<Set> sets_;
  bool answering_ = false;
  std::function<void()> statusSink_;
  std::string loggedLoss_;  // the loss the log told last, until a connect
};

}  // namespace veldrix

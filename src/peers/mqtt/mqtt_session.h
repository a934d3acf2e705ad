#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "peers/mqtt/mqtt_codec.h"

namespace veldrix {

// CONNACK's return codes.
enum class MqttConnackCode {
  Accepted = 0,
  UnacceptableProtocolVersion = 1,
  IdentifierRejected = 2,
  ServerUnavailable = 3,
  BadUserNameOrPassword = 4,
  NotAuthorized = 5,
  Unknown,  // 6 to 255: reserved by the standard
};
MqttConnackCode MqttConnackCodeOf(std::uint8_t code);
// For the status bar and the log: "bad user name or password", "not
// authorized", "return code 7"...
std::string MqttConnackText(std::uint8_t code);

// The wait before the next attempt after `lostInARow` connections lost (or
// refused, or never made) one after the other, the first counting 1: 1 s,
// 2 s, 4 s ... and 30 s from the sixth on.
std::int64_t MqttReconnectDelayMs(int lostInARow);

struct MqttSessionConfig {
  MqttConnectOptions connect;
  std::vector<std::string> subscriptions;  // topic filters, subscribed at QoS 1 after each CONNACK
  // Messages held at most (waiting while the broker is away, or for their
  // PUBACK): past it the oldest event (a message without retain) is dropped.
  // A retained message is the latest state of its topic: it replaces the one
  // held for that topic and is never dropped, so the retained ones held are
  // at most one a topic.
  std::size_t maxHeld = 10000;
};

// An MQTT 3.1.1 client connection without I/O: the caller opens the socket,
// writes the bytes each call returns (in order, before those of the next
// call) and hands over what it reads. The clock is passed in (ms, any epoch,
// never going back).
//
// - Connect() once the socket is open: the CONNECT. Packets from the broker
//   before its CONNACK other than the CONNACK end the connection. Once
//   accepted: the SUBSCRIBE, then every message held, in the order they were
//   published; one sent on an earlier connection and not acknowledged goes
//   again with DUP set and its packet id (whether or not the session was
//   kept: it may have reached the broker).
// - Publish() sends at once when online (at most kMaxInFlight QoS 1 messages
//   await their PUBACK; the rest wait their turn), else holds the message.
//   QoS 1 messages are held until their PUBACK; QoS 0 ones until written.
// - Incoming PUBLISH goes to the delivery callback, then a QoS 1 one is
//   acknowledged. From inside the callback only Publish() may be called; its
//   bytes come with those OnBytes returns.
// - Tick() keeps the connection alive: a PINGREQ when nothing was sent for the
//   keepalive (the broker's rule), or nothing came for the keepalive (to ask
//   for a sign of life); no packet from the broker for 1.5 x keepalive ends
//   the connection, as does no CONNACK in that time (30 s with keepalive 0).
// - When the session ends a connection (refused, a broken packet, the broker
//   silent) it goes Offline: the caller closes the socket, and connects again
//   at ReconnectAtMs(). So too when the caller tells it the socket is gone.
// Encoding problems in the config or a Publish() throw std::invalid_argument
// (from the constructor or Publish), never once a message is held.
class MqttSession {
 public:
  enum class State { Offline, Connecting, Online };
  static constexpr std::size_t kMaxInFlight = 100;
  // A connection online this long resets the back-off to 1 s.
  static constexpr std::int64_t kHeldMs = 60000;
  static constexpr std::int64_t kConnackWaitWithoutKeepAliveMs = 30000;

  using Delivery = std::function<void(const MqttMessage&)>;

  MqttSession(MqttSessionConfig config, Delivery delivery);

  std::string Connect(std::int64_t nowMs);
  std::string OnBytes(const char* data, std::size_t size, std::int64_t nowMs);
  std::string Tick(std::int64_t nowMs);
  // `qos` 0 or 1. Returns the bytes to write now (none while offline).
  std::string Publish(const std::string& topic, const std::string& payload, int qos, bool retain);
  // The socket closed or failed: `why` is kept as Problem().
  void ConnectionLost(std::int64_t nowMs, const std::string& why);
  // A clean end: the DISCONNECT (the broker drops the will); no reconnect.
  std::string Disconnect();

  State GetState() const { return state_; }
  // Why the last connection ended, printable for the log; empty while none did.
  const std::string& Problem() const { return problem_; }
  // The broker's refusal of the last CONNECT, if it refused it.
  std::optional<std::uint8_t> Refusal() const { return refusal_; }
  // When to connect again, after a connection that was lost; none after
  // Disconnect() or before the first Connect().
  std::optional<std::int64_t> ReconnectAtMs() const { return reconnectAtMs_; }

  std::size_t Held() const { return held_.size(); }
  std::size_t DroppedEvents() const { return dropped_; }
  // The SUBACK came on this connection (false while there is nothing to subscribe to).
  bool Subscribed() const { return subscribed_; }
  // The filters the broker refused in its last SUBACK.
  const std::vector<std::string>& RefusedFilters() const { return refusedFilters_; }

 private:
  struct Waiting {
    MqttMessage message;
    std::uint16_t packetId = 0;  // given when first written (QoS 1): written before
  };

  void OnPacket(const MqttInbound& packet);
  void Lose(const std::string& why);
  void Pump();
  // `done`: acknowledged, or QoS 0 and written; else dropped or replaced.
  void Erase(std::uint64_t seq, bool done);
  std::uint16_t NextPacketId();
  void Write(const std::string& bytes);
  std::string Flush();

  MqttSessionConfig config_;
  Delivery delivery_;
  std::unique_ptr<MqttFramer> framer_;
  State state_ = State::Offline;
  std::string out_;
  bool delivering_ = false;
  std::int64_t nowMs_ = 0;

  // The connection's clock.
  std::int64_t connectedAtMs_ = 0;  // CONNECT written
  std::int64_t onlineAtMs_ = -1;    // CONNACK accepted; -1: not on this connection
  std::int64_t lastSentMs_ = 0;
  std::int64_t lastReceivedMs_ = 0;
  bool pingedSinceReceived_ = false;
  int lostInARow_ = 0;

  std::string problem_;
  std::optional<std::uint8_t> refusal_;
  std::optional<std::int64_t> reconnectAtMs_;

  // Held messages by the order they were published; those before cursor_
  // were written on this connection.
  std::map<std::uint64_t, Waiting> held_;
  std::uint64_t nextSeq_ = 1;
  std::uint64_t cursor_ = 0;
  std::size_t inFlight_ = 0;  // QoS 1 written on this connection, unacknowledged (forgotten ones too)
  std::set<std::uint64_t> events_;
  std::unordered_map<std::string, std::uint64_t> latest_;  // topic: its retained message held
  std::unordered_map<std::uint16_t, std::uint64_t> byId_;
  std::set<std::uint16_t> forgottenIds_;  // written, then dropped or replaced: awaiting their PUBACK
  std::uint16_t lastId_ = 0;
  std::uint16_t subscribeId_ = 0;  // the SUBACK awaited
  bool subscribed_ = false;
  std::size_t dropped_ = 0;
  std::vector<std::string> refusedFilters_;
};

}  // namespace veldrix

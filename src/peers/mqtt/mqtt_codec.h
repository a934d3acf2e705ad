#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veldrix {

// MQTT 3.1.1 (protocol level 4), client side: the packets VELDRIX sends, as
// bytes, and a framer for the packets a broker sends it. No I/O.

enum class MqttPacketType : std::uint8_t {
  Connect = 1,
  Connack = 2,
  Publish = 3,
  Puback = 4,
  Pubrec = 5,
  Pubrel = 6,
  Pubcomp = 7,
  Subscribe = 8,
  Suback = 9,
  Unsubscribe = 10,
  Unsuback = 11,
  Pingreq = 12,
  Pingresp = 13,
  Disconnect = 14,
};

// One application message, either way.
struct MqttMessage {
  std::string topic;    // a topic name: UTF-8, no wildcards, 1 to 65535 bytes
  std::string payload;  // any bytes
  int qos = 0;          // 0 or 1 (VELDRIX neither sends nor subscribes at QoS 2)
  bool retain = false;
  bool dup = false;     // received: the broker may have sent it before

  bool operator==(const MqttMessage& o) const {
    return topic == o.topic && payload == o.payload && qos == o.qos && retain == o.retain && dup == o.dup;
  }
};

struct MqttWill {
  std::string topic;
  std::string message;
  int qos = 0;  // 0 to 2: the broker publishes it
  bool retain = false;
};

struct MqttConnectOptions {
  std::string clientId;
  bool cleanSession = true;
  std::uint16_t keepAliveS = 60;  // 0: the broker does not watch the connection
  std::optional<MqttWill> will;
  std::optional<std::string> userName;
  std::optional<std::string> password;  // MQTT 3.1.1 has no password without a user name
};

// The packets VELDRIX sends, as they go on the wire. A text field is at most
// 65535 bytes; a topic name must be one a broker takes (MqttTopicProblem);
// a password needs a user name. A call that breaks these throws
// std::invalid_argument: a packet a broker would refuse would end the
// connection, and a message kept for resending would end every one after it.
std::string EncodeConnect(const MqttConnectOptions& options);
// `packetId` is used (and must not be 0) for QoS 1 only.
std::string EncodePublish(const MqttMessage& message, std::uint16_t packetId);
std::string EncodePuback(std::uint16_t packetId);
// Every filter asked for at QoS 1; at least one filter, none empty.
std::string EncodeSubscribe(std::uint16_t packetId, const std::vector<std::string>& filters);
std::string EncodePingreq();
std::string EncodeDisconnect();

// Why `topic` cannot be a topic name (or, `filter` true, a topic filter), or
// empty when it can: empty, over 65535 bytes, not well-formed UTF-8, U+0000,
// a wildcard in a name, or a wildcard out of place in a filter.
std::string MqttTopicProblem(const std::string& topic, bool filter);

// One packet from the broker, checked. Fields that its type does not have
// stay at their defaults.
struct MqttInbound {
  MqttPacketType type = MqttPacketType::Pingresp;
  bool sessionPresent = false;       // CONNACK
  std::uint8_t returnCode = 0;       // CONNACK: 0 accepted, else refused (see MqttConnackCode)
  std::uint16_t packetId = 0;        // PUBLISH at QoS 1, PUBACK, SUBACK
  MqttMessage message;               // PUBLISH
  std::vector<std::uint8_t> granted; // SUBACK: per filter 0, 1, 2 or 0x80 (refused)
};

// Turns the bytes a broker sends, cut anywhere, into packets: CONNACK,
// PUBLISH at QoS 0 or 1, PUBACK, SUBACK, PINGRESP. Nothing else comes to a
// client that asks for QoS 1 at most and never unsubscribes.
//
// - A whole packet goes to the sink before Feed returns; Feed then goes on
//   with the bytes after it.
// - Every byte is checked as it comes, and the first one that breaks the
//   standard fails the framer: a packet type a broker does not send this
//   client, fixed-header flags other than the standard fixes (PUBLISH: QoS 3,
//   or DUP at QoS 0), a remaining length over 4 bytes or over
//   kMaxRemainingLength, a remaining length its type cannot have, CONNACK
//   flags other than session present (or session present on a refusal), a
//   packet id 0, a topic name that is empty, runs past the packet, is not
//   well-formed UTF-8, holds U+0000 or a wildcard, or a SUBACK code other
//   than 0, 1, 2, 0x80. A PUBLISH at QoS 2 fails too (never asked for).
//   There is no finding the next packet after a bad byte: Failed() says so,
//   and Feed takes nothing any more.
// - It holds one unfinished packet: at most 5 + kMaxRemainingLength bytes.
// - Feed called from inside the sink takes nothing (returns 0); Stop(), also
//   from inside the sink, makes Feed take nothing more.
class MqttFramer {
 public:
  // 64 KiB: VELDRIX subscribes to its own command topics, whose messages are
  // a few bytes; a broker that sends more is not one to keep in memory.
  static constexpr std::uint32_t kMaxRemainingLength = 65536;

  enum class Error {
    None,
    PacketType,      // reserved, or not one a broker sends this client
    Flags,           // fixed-header flags
    QoS,             // a PUBLISH at QoS 2
    LengthEncoding,  // the remaining length goes on past 4 bytes
    TooLarge,        // remaining length over kMaxRemainingLength
    Length,          // a remaining length the type cannot have, or a topic past the end
    ConnackFlags,
    PacketId,        // 0
    Topic,
    SubackCode,
  };
  using Sink = std::function<void(const MqttInbound&)>;

  explicit MqttFramer(Sink sink);

  // Bytes received, any number. Returns how many were taken: all of them,
  // unless the framer failed (then those up to and with the bad byte) or was
  // stopped part-way (up to the end of the packet whose sink stopped it), or
  // Feed was called from inside the sink (none).
  std::size_t Feed(const char* data, std::size_t size);
  void Stop() { stopped_ = true; }

  bool Failed() const { return error_ != Error::None; }
  Error FailedOn() const { return error_; }
  // What was wrong, printable ASCII for the log: "packet type 12 (PINGREQ),
  // not one a broker sends", "remaining length over 4 bytes", ... Empty when
  // nothing failed.
  std::string FailureText() const;

  // Bytes of the unfinished packet, its fixed header included.
  std::size_t BufferedBytes() const { return held_; }
  bool Handling() const { return handling_; }

 private:
  bool Take(std::uint8_t byte);  // false: the byte failed the framer
  bool TakeBody(std::uint8_t byte);
  bool TakeTopicByte(std::uint8_t byte, bool last);
  bool LengthFitsType();
  bool Fail(Error error, std::string detail);
  void Deliver();

  Sink sink_;
  // The packet being read.
  std::uint8_t header_ = 0;
  bool inBody_ = false;
  int lengthBytes_ = 0;
  std::uint32_t remaining_ = 0;
  std::string body_;
  std::size_t held_ = 0;
  // PUBLISH: the topic length, and where a UTF-8 sequence in it stands.
  std::uint16_t topicLength_ = 0;
  int utf8Needed_ = 0;
  std::uint8_t utf8Low_ = 0x80;
  std::uint8_t utf8High_ = 0xBF;

  Error error_ = Error::None;
  std::string detail_;
  bool stopped_ = false;
  bool handling_ = false;
};

}  // namespace veldrix

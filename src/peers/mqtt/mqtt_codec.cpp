#include "peers/mqtt/mqtt_codec.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace veldrix {

namespace {

constexpr std::size_t kMaxField = 65535;
constexpr std::uint32_t kMaxEncodableLength = 268435455;  // four bytes of seven bits

const char* TypeName(unsigned type) {
  static const char* const kNames[16] = {"reserved", "CONNECT",     "CONNACK", "PUBLISH",  "PUBACK",  "PUBREC",
                                         "PUBREL",   "PUBCOMP",     "SUBSCRIBE", "SUBACK", "UNSUBSCRIBE",
                                         "UNSUBACK", "PINGREQ",     "PINGRESP", "DISCONNECT", "reserved"};
  return kNames[type & 0x0F];
}

std::string HexByte(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

void PutWord(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

void PutField(std::string& out, const std::string& field, const char* what) {
  if (field.size() > kMaxField) throw std::invalid_argument(std::string(what) + " over 65535 bytes");
  PutWord(out, static_cast<std::uint16_t>(field.size()));
  out += field;
}

// The fixed header, then `rest`.
std::string Packet(std::uint8_t header, const std::string& rest) {
  if (rest.size() > kMaxEncodableLength) throw std::invalid_argument("packet over 268435455 bytes");
  std::string out(1, static_cast<char>(header));
  std::size_t length = rest.size();
  do {
    std::uint8_t digit = length % 128;
    length /= 128;
    if (length > 0) digit |= 0x80;
    out.push_back(static_cast<char>(digit));
  } while (length > 0);
  return out + rest;
}

void CheckTopic(const std::string& topic, bool filter, const char* what) {
  const std::string problem = MqttTopicProblem(topic, filter);
  if (!problem.empty()) throw std::invalid_argument(std::string(what) + ": " + problem);
}

// Where a well-formed UTF-8 sequence may go on (Unicode's table of
// well-formed byte sequences): how many bytes follow a lead byte, and the
// range of the first of them. No overlong forms, no surrogates, nothing past
// U+10FFFF.
struct Utf8Lead {
  int following = -1;  // -1: the byte cannot begin a sequence
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
};

Utf8Lead LeadOf(std::uint8_t byte) {
  if (byte < 0x80) return {0};
  if (byte >= 0xC2 && byte <= 0xDF) return {1};
  if (byte == 0xE0) return {2, 0xA0, 0xBF};
  if (byte == 0xED) return {2, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {2};
  if (byte == 0xF0) return {3, 0x90, 0xBF};
  if (byte == 0xF4) return {3, 0x80, 0x8F};
  if (byte >= 0xF1 && byte <= 0xF3) return {3};
  return {};
}

}  // namespace

std::string MqttTopicProblem(const std::string& topic, bool filter) {
  if (topic.empty()) return "empty";
  if (topic.size() > kMaxField) return "over 65535 bytes";
  for (std::size_t i = 0; i < topic.size();) {
    const auto byte = static_cast<std::uint8_t>(topic[i]);
    const Utf8Lead lead = LeadOf(byte);
    if (lead.following < 0) return "byte " + HexByte(byte) + " is not UTF-8";
    if (byte == 0) return "U+0000";
    for (int k = 1; k <= lead.following; ++k) {
      if (i + k >= topic.size()) return "ends inside a UTF-8 sequence";
      const auto next = static_cast<std::uint8_t>(topic[i + k]);
      const std::uint8_t low = k == 1 ? lead.low : 0x80;
      const std::uint8_t high = k == 1 ? lead.high : 0xBF;
      if (next < low || next > high) return "byte " + HexByte(next) + " breaks a UTF-8 sequence";
    }
    i += 1 + lead.following;
  }
  const bool wildcards = topic.find_first_of("+#") != std::string::npos;
  if (!filter) return wildcards ? "a wildcard in a topic name" : "";
  for (std::size_t i = 0; i < topic.size(); ++i) {
    const bool levelStart = i == 0 || topic[i - 1] == '/';
    const bool levelEnd = i + 1 == topic.size() || topic[i + 1] == '/';
    if (topic[i] == '+' && !(levelStart && levelEnd)) return "'+' is not a whole level";
    if (topic[i] == '#' && !(levelStart && i + 1 == topic.size())) return "'#' is not the whole last level";
  }
  return "";
}

std::string EncodeConnect(const MqttConnectOptions& options) {
  if (options.password && !options.userName) throw std::invalid_argument("a password without a user name");
  std::uint8_t flags = 0;
  if (options.userName) flags |= 0x80;
  if (options.password) flags |= 0x40;
  if (options.will) {
    if (options.will->qos < 0 || options.will->qos > 2) throw std::invalid_argument("will QoS not 0 to 2");
    CheckTopic(options.will->topic, false, "will topic");
    flags |= 0x04 | static_cast<std::uint8_t>(options.will->qos << 3);
    if (options.will->retain) flags |= 0x20;
  }
  if (options.cleanSession) flags |= 0x02;

  std::string rest;
  PutField(rest, "MQTT", "protocol name");
  rest.push_back(4);  // protocol level: 3.1.1
  rest.push_back(static_cast<char>(flags));
  PutWord(rest, options.keepAliveS);
  PutField(rest, options.clientId, "client id");
  if (options.will) {
    PutField(rest, options.will->topic, "will topic");
    PutField(rest, options.will->message, "will message");
  }
  if (options.userName) PutField(rest, *options.userName, "user name");
  if (options.password) PutField(rest, *options.password, "password");
  return Packet(0x10, rest);
}

std::string EncodePublish(const MqttMessage& message, std::uint16_t packetId) {
  if (message.qos != 0 && message.qos != 1) throw std::invalid_argument("publish QoS not 0 or 1");
  if (message.qos == 0 && message.dup) throw std::invalid_argument("DUP at QoS 0");
  if (message.qos == 1 && packetId == 0) throw std::invalid_argument("packet id 0");
  CheckTopic(message.topic, false, "topic");
  std::uint8_t header = 0x30 | static_cast<std::uint8_t>(message.qos << 1);
  if (message.dup) header |= 0x08;
  if (message.retain) header |= 0x01;
  std::string rest;
  PutField(rest, message.topic, "topic");
  if (message.qos == 1) PutWord(rest, packetId);
  rest += message.payload;
  return Packet(header, rest);
}

std::string EncodePuback(std::uint16_t packetId) {
  std::string rest;
  PutWord(rest, packetId);
  return Packet(0x40, rest);
}

std::string EncodeSubscribe(std::uint16_t packetId, const std::vector<std::string>& filters) {
  if (packetId == 0) throw std::invalid_argument("packet id 0");
  if (filters.empty()) throw std::invalid_argument("a SUBSCRIBE without a filter");
  std::string rest;
  PutWord(rest, packetId);
  for (const std::string& filter : filters) {
    CheckTopic(filter, true, "topic filter");
    PutField(rest, filter, "topic filter");
    rest.push_back(1);  // QoS 1 at most
  }
  return Packet(0x82, rest);
}

std::string EncodePingreq() { return std::string("\xC0\x00", 2); }
std::string EncodeDisconnect() { return std::string("\xE0\x00", 2); }

// ---- The framer -------------------------------------------------------------------------

MqttFramer::MqttFramer(Sink sink) : sink_(std::move(sink)) {}

bool MqttFramer::Fail(Error error, std::string detail) {
  error_ = error;
  detail_ = std::move(detail);
  return false;
}

bool MqttFramer::Take(std::uint8_t byte) {
  ++held_;
  if (held_ == 1) {
    header_ = byte;
    const unsigned type = byte >> 4;
    const unsigned flags = byte & 0x0F;
    const std::string named = "packet type " + std::to_string(type) + " (" + TypeName(type) + ")";
    switch (static_cast<MqttPacketType>(type)) {
      case MqttPacketType::Connack:
      case MqttPacketType::Puback:
      case MqttPacketType::Suback:
      case MqttPacketType::Pingresp:
        if (flags != 0) return Fail(Error::Flags, "flags " + HexByte(static_cast<std::uint8_t>(flags)) + " in " +
                                                      TypeName(type) + ", not 0x00");
        return true;
      case MqttPacketType::Publish: {
        const unsigned qos = (flags >> 1) & 3;
        if (qos == 3) return Fail(Error::Flags, "PUBLISH with QoS 3");
        if (qos == 2) return Fail(Error::QoS, "PUBLISH with QoS 2, asked for 1 at most");
        if (qos == 0 && (flags & 0x08) != 0) return Fail(Error::Flags, "PUBLISH with DUP at QoS 0");
        return true;
      }
      default:
        return Fail(Error::PacketType, named + ", not one a broker sends this client");
    }
  }
  if (!inBody_) {
    remaining_ |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * lengthBytes_);
    ++lengthBytes_;
    if (remaining_ > kMaxRemainingLength) {
      return Fail(Error::TooLarge, "remaining length over " + std::to_string(kMaxRemainingLength));
    }
    if ((byte & 0x80) != 0) {
      if (lengthBytes_ == 4) return Fail(Error::LengthEncoding, "remaining length over 4 bytes");
      return true;
    }
    if (!LengthFitsType()) return false;
    inBody_ = true;
    if (remaining_ == 0) Deliver();
    return true;
  }
  body_.push_back(static_cast<char>(byte));
  if (!TakeBody(byte)) return false;
  if (body_.size() == remaining_) Deliver();
  return true;
}

bool MqttFramer::LengthFitsType() {
  const unsigned type = header_ >> 4;
  const bool qos1 = (header_ & 0x06) != 0;
  std::uint32_t least = 0;
  bool exact = false;
  switch (static_cast<MqttPacketType>(type)) {
    case MqttPacketType::Connack:
    case MqttPacketType::Puback:
      least = 2;
      exact = true;
      break;
    case MqttPacketType::Pingresp:
      exact = true;
      break;
    case MqttPacketType::Suback:
      least = 3;
      break;
    default:  // PUBLISH: a topic of one byte at least, and the packet id at QoS 1
      least = qos1 ? 5 : 3;
      break;
  }
  if (exact ? remaining_ == least : remaining_ >= least) return true;
  return Fail(Error::Length, "remaining length " + std::to_string(remaining_) + " in " + TypeName(type) +
                                 (exact ? ", not " : ", under ") + std::to_string(least));
}

bool MqttFramer::TakeBody(std::uint8_t byte) {
  const std::size_t at = body_.size() - 1;
  const auto word = [this](std::size_t first) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(body_[first]) << 8) |
                                      static_cast<std::uint8_t>(body_[first + 1]));
  };
  switch (static_cast<MqttPacketType>(header_ >> 4)) {
    case MqttPacketType::Connack:
      if (at == 0 && (byte & 0xFE) != 0) {
        return Fail(Error::ConnackFlags, "CONNACK flags " + HexByte(byte) + ", only session present may be set");
      }
      if (at == 1 && (body_[0] & 1) != 0 && byte != 0) {
        return Fail(Error::ConnackFlags, "CONNACK with session present and return code " + std::to_string(byte));
      }
      return true;
    case MqttPacketType::Puback:
    case MqttPacketType::Suback:
      if (at == 1 && word(0) == 0) return Fail(Error::PacketId, "packet id 0");
      if (at >= 2 && byte != 0 && byte != 1 && byte != 2 && byte != 0x80) {
        return Fail(Error::SubackCode, "SUBACK return code " + HexByte(byte));
      }
      return true;
    case MqttPacketType::Publish: {
      if (at == 1) {
        topicLength_ = word(0);
        if (topicLength_ == 0) return Fail(Error::Topic, "empty topic name");
        const std::uint32_t needed = 2u + topicLength_ + ((header_ & 0x06) != 0 ? 2u : 0u);
        if (needed > remaining_) {
          return Fail(Error::Length, "topic length " + std::to_string(topicLength_) + " past the end of a PUBLISH of " +
                                         std::to_string(remaining_));
        }
        return true;
      }
      if (at >= 2 && at < 2u + topicLength_) return TakeTopicByte(byte, at == 1u + topicLength_);
      if ((header_ & 0x06) != 0 && at == 3u + topicLength_ && word(2u + topicLength_) == 0) {
        return Fail(Error::PacketId, "packet id 0");
      }
      return true;
    }
    default:
      return true;
  }
}

bool MqttFramer::TakeTopicByte(std::uint8_t byte, bool last) {
  if (utf8Needed_ == 0) {
    const Utf8Lead lead = LeadOf(byte);
    if (lead.following < 0) return Fail(Error::Topic, "byte " + HexByte(byte) + " in the topic name is not UTF-8");
    if (byte == 0) return Fail(Error::Topic, "U+0000 in the topic name");
    if (byte == '+' || byte == '#') return Fail(Error::Topic, std::string("wildcard ") + static_cast<char>(byte) +
                                                                  " in the topic name");
    utf8Needed_ = lead.following;
    utf8Low_ = lead.low;
    utf8High_ = lead.high;
  } else {
    if (byte < utf8Low_ || byte > utf8High_) {
      return Fail(Error::Topic, "byte " + HexByte(byte) + " breaks a UTF-8 sequence in the topic name");
    }
    --utf8Needed_;
    utf8Low_ = 0x80;
    utf8High_ = 0xBF;
  }
  if (last && utf8Needed_ > 0) return Fail(Error::Topic, "topic name ends inside a UTF-8 sequence");
  return true;
}

void MqttFramer::Deliver() {
  MqttInbound packet;
  packet.type = static_cast<MqttPacketType>(header_ >> 4);
  const auto byteAt = [this](std::size_t i) { return static_cast<std::uint8_t>(body_[i]); };
  const auto word = [&](std::size_t i) { return static_cast<std::uint16_t>((byteAt(i) << 8) | byteAt(i + 1)); };
  switch (packet.type) {
    case MqttPacketType::Connack:
      packet.sessionPresent = (byteAt(0) & 1) != 0;
      packet.returnCode = byteAt(1);
      break;
    case MqttPacketType::Puback:
      packet.packetId = word(0);
      break;
    case MqttPacketType::Suback:
      packet.packetId = word(0);
      packet.granted.assign(body_.begin() + 2, body_.end());
      break;
    case MqttPacketType::Publish: {
      MqttMessage& m = packet.message;
      m.qos = (header_ >> 1) & 3;
      m.retain = (header_ & 1) != 0;
      m.dup = (header_ & 0x08) != 0;
      m.topic = body_.substr(2, topicLength_);
      std::size_t payload = 2u + topicLength_;
      if (m.qos == 1) {
        packet.packetId = word(payload);
        payload += 2;
      }
      m.payload = body_.substr(payload);
      break;
    }
    default:
      break;
  }
  header_ = 0;
  inBody_ = false;
  lengthBytes_ = 0;
  remaining_ = 0;
  body_.clear();
  held_ = 0;
  topicLength_ = 0;
  utf8Needed_ = 0;
  handling_ = true;
  try {
    sink_(packet);
  } catch (...) {
    handling_ = false;
    throw;
  }
  handling_ = false;
}

std::size_t MqttFramer::Feed(const char* data, std::size_t size) {
  if (handling_ || stopped_ || Failed()) return 0;
  std::size_t taken = 0;
  while (taken < size && !stopped_) {
    // A PUBLISH payload has nothing to check: taken in one go.
    if (inBody_ && (header_ >> 4) == static_cast<unsigned>(MqttPacketType::Publish) && topicLength_ != 0) {
      const std::size_t payloadStart = 2u + topicLength_ + ((header_ & 0x06) != 0 ? 2u : 0u);
      if (body_.size() >= payloadStart && body_.size() + 1 < remaining_) {
        const std::size_t count = std::min<std::size_t>(remaining_ - 1 - body_.size(), size - taken);
        body_.append(data + taken, count);
        held_ += count;
        taken += count;
        continue;
      }
    }
    if (!Take(static_cast<std::uint8_t>(data[taken++]))) return taken;
  }
  return taken;
}

std::string MqttFramer::FailureText() const { return error_ == Error::None ? std::string() : detail_; }

}  // namespace veldrix

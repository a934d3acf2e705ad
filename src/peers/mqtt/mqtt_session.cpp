/*
 * Runs an MQTT client connection as a state machine without I/O: calls gather packets in one
 * output buffer and hand it back for the caller to write. Received bytes pass through the framer,
 * whose sink handles each packet and may answer it, deliver a message or end the connection.
 * Published messages wait in a map ordered by sequence number, where a cursor parts those written
 * on the current connection from those still due. Losing the connection resets the cursor but
 * keeps the messages and their packet ids, so the next accepted connection sends them again.
 */
#include "peers/mqtt/mqtt_session.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace veldrix {

// Codes 0 to 5 map straight onto the enum; from 6 up the value would name no enumerator, so it
// becomes Unknown and MqttConnackText prints the number instead.
MqttConnackCode MqttConnackCodeOf(std::uint8_t code) {
  return code <= 5 ? static_cast<MqttConnackCode>(code) : MqttConnackCode::Unknown;
}

std::string MqttConnackText(std::uint8_t code) {
  switch (MqttConnackCodeOf(code)) {
    case MqttConnackCode::Accepted:
      return "accepted";
    case MqttConnackCode::UnacceptableProtocolVersion:
      return "protocol version 3.1.1 not taken";
    case MqttConnackCode::IdentifierRejected:
      return "client id rejected";
    case MqttConnackCode::ServerUnavailable:
      return "server unavailable";
    case MqttConnackCode::BadUserNameOrPassword:
      return "bad user name or password";
    case MqttConnackCode::NotAuthorized:
      return "not authorized";
    case MqttConnackCode::Unknown:
      break;
  }
  return "return code " + std::to_string(code);
}

std::int64_t MqttReconnectDelayMs(int lostInARow) {
  constexpr std::int64_t kFirst = 1000;
  constexpr std::int64_t kLongest = 30000;
  if (lostInARow <= 1) return kFirst;
  // Returning early keeps the shift small however long the run of losses. Below it the delay
  // doubles: 5 gives 1000 << 4 = 16000, and 6 gives 32000, which the min cuts to 30000.
  if (lostInARow > 6) return kLongest;
  return std::min(kFirst << (lostInARow - 1), kLongest);
}

MqttSession::MqttSession(MqttSessionConfig config, Delivery delivery)
    : config_(std::move(config)), delivery_(std::move(delivery)) {
  // What would fail later fails here: the CONNECT and the SUBSCRIBE as they will go.
  EncodeConnect(config_.connect);
  // An empty list is skipped because a SUBSCRIBE needs at least one filter. The id 1 only
  // satisfies the encoder; the real one is chosen after CONNACK.
  if (!config_.subscriptions.empty()) EncodeSubscribe(1, config_.subscriptions);
  if (config_.maxHeld == 0) throw std::invalid_argument("no room for a message");
}

void MqttSession::Write(const std::string& bytes) {
  out_ += bytes;
  lastSentMs_ = nowMs_;
}

// During a delivery the bytes stay in the buffer, so what a nested Publish() wrote leaves with the
// enclosing OnBytes(), in the order written.
std::string MqttSession::Flush() {
  if (delivering_) return std::string();
  return std::exchange(out_, std::string());
}

std::string MqttSession::Connect(std::int64_t nowMs) {
  if (delivering_) throw std::logic_error("Connect from inside the delivery");
  nowMs_ = nowMs;
  out_.clear();
  // A new framer drops any half-read packet of the previous connection. Replacing it is sound only
  // because the check above keeps this call out of the delivery, which runs inside the old
  // framer's Feed.
  framer_ = std::make_unique<MqttFramer>([this](const MqttInbound& packet) { OnPacket(packet); });
  state_ = State::Connecting;
  cursor_ = 0;
  inFlight_ = 0;
  forgottenIds_.clear();
  subscribeId_ = 0;
  subscribed_ = false;
  refusal_.reset();
  reconnectAtMs_.reset();
  connectedAtMs_ = nowMs;
  onlineAtMs_ = -1;
  lastReceivedMs_ = nowMs;
  pingedSinceReceived_ = false;
  Write(EncodeConnect(config_.connect));
  return Flush();
}

std::string MqttSession::OnBytes(const char* data, std::size_t size, std::int64_t nowMs) {
  if (delivering_) throw std::logic_error("OnBytes from inside the delivery");
  nowMs_ = nowMs;
  if (state_ != State::Offline && framer_) {
    framer_->Feed(data, size);
    // If a packet handler already ended the connection, its reason stands and the loss is not
    // counted twice.
    if (framer_->Failed() && state_ != State::Offline) Lose("broken packet: " + framer_->FailureText());
  }
  return Flush();
}

std::string MqttSession::Tick(std::int64_t nowMs) {
  if (delivering_) throw std::logic_error("Tick from inside the delivery");
  nowMs_ = nowMs;
  const std::int64_t keepAliveMs = std::int64_t{config_.connect.keepAliveS} * 1000;
  // With a keepalive of 60 s this is 90000 ms; 0 means that silence never ends an online
  // connection.
  const std::int64_t deadAfterMs = keepAliveMs > 0 ? keepAliveMs * 3 / 2 : 0;
  if (state_ == State::Connecting) {
    const std::int64_t wait = keepAliveMs > 0 ? deadAfterMs : kConnackWaitWithoutKeepAliveMs;
    if (nowMs - connectedAtMs_ >= wait) Lose("no CONNACK within " + std::to_string(wait) + " ms");
  } else if (state_ == State::Online && keepAliveMs > 0) {
    if (nowMs - lastReceivedMs_ >= deadAfterMs) {
      Lose("nothing from the broker within " + std::to_string(deadAfterMs) + " ms");
    } else if (nowMs - lastSentMs_ >= keepAliveMs ||
               (nowMs - lastReceivedMs_ >= keepAliveMs && !pingedSinceReceived_)) {
      Write(EncodePingreq());
      pingedSinceReceived_ = true;
    }
  }
  return Flush();
}

// There is no clock argument, so bytes written here are stamped with the time of the last call
// that had one. That can make the next PINGREQ early, not late.
std::string MqttSession::Publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  MqttMessage message{topic, payload, qos, retain, false};
  EncodePublish(message, 1);  // throws here, not when the message is due
  if (retain) {
    // The replaced message goes first, while latest_ still points at it; the new one takes a fresh
    // sequence number and so the last place in the order.
    const auto older = latest_.find(topic);
    if (older != latest_.end()) Erase(older->second, false);
  }
  const std::uint64_t seq = nextSeq_++;
  held_.emplace(seq, Waiting{std::move(message), 0});
  if (retain) {
    latest_[topic] = seq;
  } else {
    events_.insert(seq);
  }
  // The new message can itself be the one dropped: with maxHeld 2 and two retained messages held,
  // a new event is the only candidate and goes at once.
  while (held_.size() > config_.maxHeld && !events_.empty()) {
    Erase(*events_.begin(), false);
    ++dropped_;
  }
  Pump();
  return Flush();
}

void MqttSession::ConnectionLost(std::int64_t nowMs, const std::string& why) {
  if (delivering_) throw std::logic_error("ConnectionLost from inside the delivery");
  nowMs_ = nowMs;
  if (state_ != State::Offline) Lose(why);
}

std::string MqttSession::Disconnect() {
  if (delivering_) throw std::logic_error("Disconnect from inside the delivery");
  if (state_ == State::Offline) return std::string();
  out_.clear();
  Write(EncodeDisconnect());
  // The bytes are taken before Lose(), which empties the buffer.
  std::string bytes = Flush();
  Lose("disconnected");
  reconnectAtMs_.reset();
  return bytes;
}

// Counts the loss and sets the retry time: after three short connections a fourth waits 8 s, but
// one that was online for 60 s or more starts again at 1 s. Held messages and byId_ are left
// alone, which is what lets the next connection resend under the same ids.
void MqttSession::Lose(const std::string& why) {
  const bool held = onlineAtMs_ >= 0 && nowMs_ - onlineAtMs_ >= kHeldMs;
  lostInARow_ = held ? 1 : lostInARow_ + 1;
  reconnectAtMs_ = nowMs_ + MqttReconnectDelayMs(lostInARow_);
  state_ = State::Offline;
  problem_ = why;
  out_.clear();
  // This may run inside the framer's own sink, so the framer is stopped rather than destroyed; it
  // takes none of the bytes left over.
  if (framer_) framer_->Stop();
  cursor_ = 0;
  inFlight_ = 0;
  forgottenIds_.clear();
  subscribeId_ = 0;
  subscribed_ = false;
  onlineAtMs_ = -1;
}

void MqttSession::OnPacket(const MqttInbound& packet) {
  lastReceivedMs_ = nowMs_;
  pingedSinceReceived_ = false;
  if (state_ == State::Connecting) {
    if (packet.type != MqttPacketType::Connack) {
      Lose("a packet before CONNACK");
      return;
    }
    if (packet.returnCode != 0) {
      refusal_ = packet.returnCode;
      Lose("refused: " + MqttConnackText(packet.returnCode));
      return;
    }
    state_ = State::Online;
    onlineAtMs_ = nowMs_;
    refusedFilters_.clear();
    if (!config_.subscriptions.empty()) {
      subscribeId_ = NextPacketId();
      Write(EncodeSubscribe(subscribeId_, config_.subscriptions));
    }
    Pump();
    return;
  }
  if (state_ != State::Online) return;
  switch (packet.type) {
    case MqttPacketType::Connack:
      Lose("a second CONNACK");
      return;
    case MqttPacketType::Publish:
      delivering_ = true;
      try {
        delivery_(packet.message);
      } catch (...) {
        delivering_ = false;
        throw;
      }
      delivering_ = false;
      // Acknowledged only after the callback returns: if it throws, no PUBACK is written.
      if (state_ == State::Online && packet.message.qos == 1) Write(EncodePuback(packet.packetId));
      return;
    case MqttPacketType::Puback: {
      const auto found = byId_.find(packet.packetId);
      // An id left from an earlier connection counts only once its message has been written again
      // on this one; until then it has no place in inFlight_ to give back.
      if (found != byId_.end() && found->second < cursor_) {
        Erase(found->second, true);
      } else if (forgottenIds_.erase(packet.packetId) != 0) {
        --inFlight_;
      }
      Pump();
      return;
    }
    case MqttPacketType::Suback:
      // subscribeId_ is 0 when no SUBACK is awaited, so a repeated or stray one is ignored.
      if (packet.packetId != subscribeId_ || subscribeId_ == 0) return;
      subscribeId_ = 0;
      subscribed_ = true;
      // Codes are matched to filters by position, so the counts must agree before the loop indexes
      // both.
      if (packet.granted.size() != config_.subscriptions.size()) {
        Lose("SUBACK with " + std::to_string(packet.granted.size()) + " codes for " +
             std::to_string(config_.subscriptions.size()) + " filters");
        return;
      }
      for (std::size_t i = 0; i < packet.granted.size(); ++i) {
        if (packet.granted[i] == 0x80) refusedFilters_.push_back(config_.subscriptions[i]);
      }
      return;
    default:  // PINGRESP: its coming is all it says
      return;
  }
}

// Writes what is due from the cursor on. A full window stops everything behind it, QoS 0 messages
// too, which keeps the publishing order. The position is looked up afresh each round because
// Erase() may have removed the entry.
void MqttSession::Pump() {
  while (state_ == State::Online) {
    const auto next = held_.lower_bound(cursor_);
    if (next == held_.end()) return;
    const std::uint64_t seq = next->first;
    Waiting& entry = next->second;
    if (entry.message.qos == 1) {
      if (inFlight_ >= kMaxInFlight) return;
      MqttMessage message = entry.message;
      // An id already present means the message was written on an earlier connection: it goes
      // again with DUP and the same id.
      message.dup = entry.packetId != 0;
      if (entry.packetId == 0) {
        entry.packetId = NextPacketId();
        byId_[entry.packetId] = seq;
      }
      Write(EncodePublish(message, entry.packetId));
      ++inFlight_;
      cursor_ = seq + 1;
    } else {
      Write(EncodePublish(entry.message, 0));
      cursor_ = seq + 1;
      Erase(seq, true);
    }
  }
}

void MqttSession::Erase(std::uint64_t seq, bool done) {
  const auto found = held_.find(seq);
  if (found == held_.end()) return;
  const Waiting& entry = found->second;
  if (entry.packetId != 0) {
    byId_.erase(entry.packetId);
    if (seq < cursor_) {
      // Written on this connection and not acknowledged: its id stays taken
      // (and its place in the window) until its PUBACK comes.
      if (done) {
        --inFlight_;
      } else {
        // With 100 in flight, replacing one of them leaves the count at 100, so the replacement
        // waits for a PUBACK. Freeing the id now could let the old PUBACK acknowledge a different
        // message.
        forgottenIds_.insert(entry.packetId);
      }
    }
  }
  if (entry.message.retain) {
    const auto latest = latest_.find(entry.message.topic);
    if (latest != latest_.end() && latest->second == seq) latest_.erase(latest);
  } else {
    events_.erase(seq);
  }
  held_.erase(found);
}

std::uint16_t MqttSession::NextPacketId() {
  // Ids in use are at most kMaxInFlight and the SUBSCRIBE's: one is always free.
  do {
    // Wraps from 65535 to 1, as 0 is not a valid packet id.
    lastId_ = static_cast<std::uint16_t>(lastId_ == 65535 ? 1 : lastId_ + 1);
  } while (byId_.count(lastId_) != 0 || forgottenIds_.count(lastId_) != 0 || lastId_ == subscribeId_);
  return lastId_;
}

}  // namespace veldrix

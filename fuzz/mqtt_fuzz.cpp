// MQTT input path: arbitrary broker bytes, cut into input-chosen chunks, go
// both through a bare MqttFramer and into a connected MqttSession, with
// publishes and clock ticks between the chunks. A separate model, written
// from the standard's rules and not from the core, says which packets the
// bytes hold and on which byte a broken one stops the intake; the framer
// must agree however the bytes are cut. The session must hold bounded
// memory, write only whole well-formed packets, deliver the model's PUBLISH
// messages in order and acknowledge the QoS 1 ones, and take nothing once a
// connection ended.
//
// Input layout:
//   byte 0         bits 0-2: number of chunk control bytes - 1
//   control bytes  one per chunk, used in turn: bits 0-3 chunk size; bit 4:
//                  a publish before the chunk (bit 5: a retained state, of one
//                  of four topics, else an event); bit 6: the clock moves 4 s
//                  and the session ticks
//   the rest       the broker's bytes
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "peers/mqtt/mqtt_codec.h"
#include "peers/mqtt/mqtt_session.h"

namespace {

using fuzzcheck::Printable;
using veldrix::MqttFramer;
using veldrix::MqttInbound;
using veldrix::MqttMessage;
using veldrix::MqttPacketType;
using veldrix::MqttSession;
using Error = MqttFramer::Error;

// A control byte's low four bits index this table, so it must keep 16 entries. The smallest sizes
// cut inside a fixed header, a length field or a UTF-8 character.
constexpr std::size_t kChunkSizes[16] = {1, 2, 3, 4, 5, 7, 8, 16, 31, 64, 100, 255, 512, 1000, 4096, 65536};
// The largest remaining length the model lets through, 65536 itself included. It must equal the
// framer's own limit, or the two disagree on which length byte fails.
constexpr std::size_t kCap = 65536;
constexpr std::size_t kMaxHeld = 40;

// The cast through unsigned char keeps bytes from 0x80 up positive. Sign-extended, they would
// break the masks and shifts built on this.
unsigned Byte(const std::string& s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// ---- The model --------------------------------------------------------------------------

struct Framing {
  // Runs parallel to ends: entry n of both belongs to the same packet. Packets framed before a
  // fault stay listed.
  std::vector<MqttInbound> packets;
  std::vector<std::size_t> ends;  // where each packet's last byte is, plus one
  bool failed = false;
  // This is the offset of the bad byte itself, and that byte counts as taken, so a failing stream
  // has failedAt + 1 bytes consumed.
  std::size_t failedAt = 0;  // the bad byte's offset
  Error error = Error::None;
  std::size_t partial = 0;   // bytes of an unfinished packet at the end
};

// Whether a UTF-8 sequence of `total` bytes that begins with `prefix` can
// still be a scalar value of that length: the values it can still take,
// from the prefix's bits followed by all zeros to all ones, meet the range
// of values that length encodes (for three bytes, without the surrogates).
bool CanStillBeUtf8(const std::vector<unsigned>& prefix, int total) {
  // Payload bits of the lead byte, indexed by sequence length. Callers pass totals of 2 to 4, so
  // the first two entries only pad the index.
  static const unsigned kLeadBits[5] = {0, 7, 5, 4, 3};
  unsigned value = prefix[0] & ((1u << kLeadBits[total]) - 1);
  int bitsLeft = 6 * (total - 1);
  for (std::size_t i = 1; i < prefix.size(); ++i) {
    if ((prefix[i] & 0xC0) != 0x80) return false;
    value = (value << 6) | (prefix[i] & 0x3F);
    bitsLeft -= 6;
  }
  // For E0 80 the value is 0 with 6 bits left, giving 0 to 0x3F, below 0x800: an overlong form,
  // refused on its second byte. ED A0 gives 0xD800 to 0xD83F, which falls between the two
  // three-byte ranges, so a surrogate is also refused there. A lead byte of C0 or F5 fails alone.
  const unsigned low = value << bitsLeft;
  const unsigned high = low | ((1u << bitsLeft) - 1);
  const auto meets = [&](unsigned a, unsigned b) { return low <= b && high >= a; };
  switch (total) {
    case 2:
      return meets(0x80, 0x7FF);
    case 3:
      return meets(0x800, 0xD7FF) || meets(0xE000, 0xFFFF);
    default:
      return meets(0x10000, 0x10FFFF);
  }
}

// The first bad byte of a topic name (offsets within it), if any; `whole`
// false: the rest of it is still to come.
std::optional<std::size_t> TopicFault(const std::string& topic, bool whole) {
  // The bytes of the character in progress. Empty means that the next byte must start a character.
  std::vector<unsigned> sequence;
  int total = 0;
  for (std::size_t i = 0; i < topic.size(); ++i) {
    const unsigned b = Byte(topic, i);
    if (sequence.empty()) {
      // NUL and the two wildcards are not allowed in a topic name. Testing them at the start of a
      // character is enough, because inside a sequence they fail as continuation bytes.
      if (b == 0 || b == '+' || b == '#') return i;
      if (b < 0x80) {
        total = 1;
      } else if ((b & 0xE0) == 0xC0) {
        total = 2;
      } else if ((b & 0xF0) == 0xE0) {
        total = 3;
      } else if ((b & 0xF8) == 0xF0) {
        total = 4;
      } else {
        // A continuation byte without a lead byte, or a byte from 0xF8 up, cannot start a
        // character.
        return i;
      }
    }
    sequence.push_back(b);
    if (total > 1 && !CanStillBeUtf8(sequence, total)) return i;
    if (static_cast<int>(sequence.size()) == total) sequence.clear();
    // A complete topic that ends inside a character is at fault on its last byte: "a" followed by
    // C3 gives offset 1. While more of the topic is to come, the same bytes are still acceptable.
    if (whole && i + 1 == topic.size() && !sequence.empty()) return i;
  }
  return std::nullopt;
}

Framing FrameModel(const std::string& s) {
  Framing f;
  std::size_t p = 0;
  // Records the fault and returns the result so far, so each caller leaves the model at the first
  // fault it finds.
  const auto fail = [&](std::size_t at, Error e) {
    f.failed = true;
    f.failedAt = at;
    f.error = e;
    return f;
  };
  while (p < s.size()) {
    const unsigned header = Byte(s, p);
    const unsigned type = header >> 4;
    const unsigned flags = header & 0x0F;
    const unsigned qos = (flags >> 1) & 3;
    // CONNACK, PUBLISH, PUBACK, SUBACK and PINGRESP are accepted. These four tests all blame the
    // header byte, so their order decides the error: 0x36 (QoS 3) and 0x38 (DUP with QoS 0) give
    // Flags, while 0x34 (QoS 2) gives QoS.
    if (type != 2 && type != 3 && type != 4 && type != 9 && type != 13) return fail(p, Error::PacketType);
    if (type != 3 && flags != 0) return fail(p, Error::Flags);
    if (type == 3 && (qos == 3 || (qos == 0 && (flags & 8) != 0))) return fail(p, Error::Flags);
    if (type == 3 && qos == 2) return fail(p, Error::QoS);

    std::size_t remaining = 0;
    std::size_t at = p + 1;
    // The length comes seven bits at a time, lowest first, with the top bit saying that another
    // byte follows: C1 02 is 65 + 2 * 128 = 321.
    for (int k = 0;; ++k, ++at) {
      if (at >= s.size()) {
        f.partial = s.size() - p;
        return f;
      }
      remaining += static_cast<std::size_t>(Byte(s, at) & 0x7F) << (7 * k);
      // Tested after each length byte, so 81 80 04 (65537) fails on its third byte. A fourth byte
      // with any value bit set is already over the cap, which leaves LengthEncoding for a fourth
      // byte of exactly 0x80.
      if (remaining > kCap) return fail(at, Error::TooLarge);
      if ((Byte(s, at) & 0x80) == 0) break;
      if (k == 3) return fail(at, Error::LengthEncoding);
    }
    // The minimums follow from the mandatory fields: a SUBACK needs a packet id and one code, a
    // PUBLISH two length bytes and one topic byte, plus two id bytes at QoS 1. The fault falls on
    // the last length byte, where at still points.
    const bool lengthOk = type == 2 || type == 4 ? remaining == 2
                          : type == 13           ? remaining == 0
                          : type == 9            ? remaining >= 3
                                                 : remaining >= (qos == 1 ? 5u : 3u);
    if (!lengthOk) return fail(at, Error::Length);
    const std::size_t bodyAt = at + 1;
    const std::string body = s.substr(bodyAt, remaining);  // maybe cut short
    // A fault counts once its byte has arrived; offsets here are relative to the body.
    const auto bodyFault = [&](std::size_t offset, Error e) {
      if (offset < body.size()) return std::optional<std::pair<std::size_t, Error>>({offset, e});
      return std::optional<std::pair<std::size_t, Error>>();
    };
    std::optional<std::pair<std::size_t, Error>> fault;
    const auto word = [&](std::size_t i) { return (Byte(body, i) << 8) | Byte(body, i + 1); };
    MqttInbound packet;
    packet.type = static_cast<MqttPacketType>(type);
    if (type == 2) {
      if (body.size() > 0 && (Byte(body, 0) & 0xFE) != 0) fault = bodyFault(0, Error::ConnackFlags);
      // A refused connection cannot have a session present, which shows on the return code, the
      // second byte.
      if (!fault && body.size() > 1 && (Byte(body, 0) & 1) && Byte(body, 1) != 0) fault = bodyFault(1, Error::ConnackFlags);
      if (body.size() == 2) {
        packet.sessionPresent = (Byte(body, 0) & 1) != 0;
        packet.returnCode = static_cast<std::uint8_t>(Byte(body, 1));
      }
    } else if (type == 4 || type == 9) {
      // An id of zero is known to be bad when its low byte arrives, so the fault is on offset 1.
      if (body.size() > 1 && word(0) == 0) fault = bodyFault(1, Error::PacketId);
      for (std::size_t i = 2; !fault && i < body.size(); ++i) {
        const unsigned code = Byte(body, i);
        if (code != 0 && code != 1 && code != 2 && code != 0x80) fault = bodyFault(i, Error::SubackCode);
      }
      if (body.size() >= 2) packet.packetId = static_cast<std::uint16_t>(word(0));
      for (std::size_t i = 2; i < body.size(); ++i) packet.granted.push_back(static_cast<std::uint8_t>(Byte(body, i)));
    } else if (type == 3 && body.size() >= 2) {
      const std::size_t topicLength = word(0);
      const std::size_t idLength = qos == 1 ? 2 : 0;
      if (topicLength == 0) {
        fault = bodyFault(1, Error::Topic);
      } else if (2 + topicLength + idLength > remaining) {
        // The topic and packet id must fit in the body. At QoS 1 with a remaining length of 5, a
        // topic length of 1 fits and leaves an empty payload; 2 needs 6 bytes and fails on the low
        // byte of the topic length.
        fault = bodyFault(1, Error::Length);
      } else {
        const std::string topic = body.substr(2, topicLength);
        const std::optional<std::size_t> bad = TopicFault(topic, topic.size() == topicLength);
        if (bad) fault = bodyFault(2 + *bad, Error::Topic);
        // The id follows the topic, so it is judged only if the topic has no fault and both id
        // bytes are in.
        if (!fault && qos == 1 && body.size() >= 4 + topicLength && word(2 + topicLength) == 0) {
          fault = bodyFault(3 + topicLength, Error::PacketId);
        }
        MqttMessage& m = packet.message;
        m.topic = topic;
        m.qos = static_cast<int>(qos);
        m.retain = (flags & 1) != 0;
        m.dup = (flags & 8) != 0;
        // Taking the id and payload from a body cut short could read past its end, or make substr
        // throw.
        if (body.size() == remaining) {
          if (qos == 1) packet.packetId = static_cast<std::uint16_t>(word(2 + topicLength));
          m.payload = body.substr(2 + topicLength + idLength);
        }
      }
    }
    // This must come before the test for a short body: a bad byte fails the stream at once, even
    // if the rest of its packet never arrives.
    if (fault) return fail(bodyAt + fault->first, fault->second);
    if (body.size() < remaining) {
      f.partial = s.size() - p;
      return f;
    }
    f.packets.push_back(packet);
    f.ends.push_back(bodyAt + remaining);
    p = bodyAt + remaining;
  }
  return f;
}

// All these fields are compared whatever the type, so the framer must leave the ones a packet does
// not carry as the model leaves them.
bool SamePacket(const MqttInbound& a, const MqttInbound& b) {
  return a.type == b.type && a.sessionPresent == b.sessionPresent && a.returnCode == b.returnCode &&
         a.packetId == b.packetId && a.message == b.message && a.granted == b.granted;
}

std::string Describe(const MqttInbound& p) {
  return "type " + std::to_string(static_cast<int>(p.type)) + " id " + std::to_string(p.packetId) + " code " +
         std::to_string(p.returnCode) + " topic \"" + Printable(p.message.topic) + "\" payload \"" +
         Printable(p.message.payload) + "\" qos " + std::to_string(p.message.qos) + " codes " +
         std::to_string(p.granted.size());
}

// What the session wrote: whole packets only, of the kinds a client sends.
struct Written {
  unsigned header;
  std::string body;
};
std::vector<Written> SplitWritten(const std::string& bytes) {
  std::vector<Written> out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    Written w{Byte(bytes, at++), {}};
    std::size_t length = 0;
    for (int k = 0;; ++k) {
      // The bounds test comes before the read, and k limits the length field to the four bytes the
      // protocol allows.
      FUZZ_CHECK(at < bytes.size() && k < 4, "a written packet cut inside its length");
      length |= static_cast<std::size_t>(Byte(bytes, at) & 0x7F) << (7 * k);
      if ((Byte(bytes, at++) & 0x80) == 0) break;
    }
    FUZZ_CHECK(at + length <= bytes.size(), "a written packet cut short");
    w.body = bytes.substr(at, length);
    at += length;
    const unsigned type = w.header >> 4;
    // PUBLISH, PUBACK, SUBSCRIBE, PINGREQ and DISCONNECT. CONNECT is not listed because nothing
    // from the Connect call is passed through here.
    FUZZ_CHECK(type == 3 || type == 4 || type == 8 || type == 12 || type == 14,
               "the session wrote packet type " + std::to_string(type));
    out.push_back(w);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t controlCount = (data[0] & 0x07u) + 1;
  std::size_t pos = 1;
  std::vector<std::uint8_t> controls;
  for (std::size_t i = 0; i < controlCount && pos < size; ++i) controls.push_back(data[pos++]);
  // An input of one byte has no control bytes, and the chunk loop takes an index modulo this size.
  // Zero stands for one-byte chunks with no publish and no tick.
  if (controls.empty()) controls.push_back(0);
  const std::string stream(reinterpret_cast<const char*>(data) + pos, size - pos);
  const Framing model = FrameModel(stream);

  // The bare framer.
  std::vector<MqttInbound> framed;
  std::size_t chunkBegin = 0;
  std::size_t chunkEnd = 0;
  // The sink reads chunkBegin and chunkEnd by reference, so both must be set before Feed. A packet
  // has to come out during the very chunk that holds its last byte.
  MqttFramer framer([&](const MqttInbound& p) {
    const std::size_t n = framed.size();
    FUZZ_CHECK(n < model.packets.size(), "a packet the model does not have: " + Describe(p));
    FUZZ_CHECK(SamePacket(p, model.packets[n]), "packet " + std::to_string(n) + " " + Describe(p) + ", want " +
                                                   Describe(model.packets[n]));
    FUZZ_CHECK(model.ends[n] > chunkBegin && model.ends[n] <= chunkEnd,
               "packet " + std::to_string(n) + " handed over before or after its last byte came");
    framed.push_back(p);
  });

  // The session, connected and accepted.
  veldrix::MqttSessionConfig config;
  config.connect.clientId = "fuzz";
  config.connect.cleanSession = false;
  config.connect.keepAliveS = 5;
  config.subscriptions = {"veldrix/cmd/#", "veldrix/+/set"};
  config.maxHeld = kMaxHeld;
  std::vector<MqttMessage> delivered;
  std::vector<std::uint16_t> qos1Ids;  // of the delivered QoS 1 messages, in order
  std::size_t deliveredPublishes = 0;
  MqttSession session(config, [&](const MqttMessage& m) { delivered.push_back(m); });
  std::int64_t now = 0;
  session.Connect(now);
  // The explicit length keeps the two zero bytes, at which a plain C string would stop.
  const std::string accepted("\x20\x02\x00\x00", 4);
  const auto subscribe = SplitWritten(session.OnBytes(accepted.data(), accepted.size(), now));
  FUZZ_CHECK(subscribe.size() == 1 && (subscribe[0].header >> 4) == 8, "no SUBSCRIBE after the CONNACK");
  // The model's PUBLISH packets alone, so that index n here matches message n in delivered.
  std::vector<MqttInbound> publishes;
  for (const MqttInbound& p : model.packets) {
    if (p.type == MqttPacketType::Publish) publishes.push_back(p);
  }
  std::vector<std::uint16_t> ackIds;  // of the PUBACKs written
  int published = 0;

  for (std::size_t i = 0; chunkBegin < stream.size(); ++i) {
    const std::uint8_t control = controls[i % controls.size()];
    chunkEnd = chunkBegin + std::min(kChunkSizes[control & 0x0Fu], stream.size() - chunkBegin);

    std::string written;
    if ((control & 0x10u) != 0) {
      const bool retained = (control & 0x20u) != 0;
      const std::string topic = retained ? "veldrix/R" + std::to_string(published % 4) + "/state" : "veldrix/event";
      // The payload is a running number shared by events and states, so each publish of a run can
      // be told apart.
      written += session.Publish(topic, std::to_string(published++), 1, retained);
    }
    if ((control & 0x40u) != 0) {
      now += 4000;
      written += session.Tick(now);
    }
    // Read after the publish and the tick, so a connection that ended in either already counts as
    // offline for this chunk.
    const bool wasOffline = session.GetState() == MqttSession::State::Offline;
    const std::string answer = session.OnBytes(stream.data() + chunkBegin, chunkEnd - chunkBegin, now);
    if (wasOffline) FUZZ_CHECK(answer.empty(), "the session answered bytes after its connection ended");
    written += answer;
    for (const Written& w : SplitWritten(written)) {
      if ((w.header >> 4) != 4) continue;
      FUZZ_CHECK(w.body.size() == 2, "a PUBACK of " + std::to_string(w.body.size()) + " bytes");
      ackIds.push_back(static_cast<std::uint16_t>((Byte(w.body, 0) << 8) | Byte(w.body, 1)));
    }
    // The index lives across chunks, so each message is compared once, soon after the chunk that
    // delivered it.
    for (; deliveredPublishes < delivered.size(); ++deliveredPublishes) {
      const std::size_t n = deliveredPublishes;
      FUZZ_CHECK(n < publishes.size(), "a message delivered the model does not have");
      FUZZ_CHECK(delivered[n] == publishes[n].message, "message " + std::to_string(n) + " " +
                                                          Describe(publishes[n]) + " delivered otherwise");
      // The expected ids come from the model's packet, which keeps the id outside the message.
      if (publishes[n].message.qos == 1) qos1Ids.push_back(publishes[n].packetId);
    }
    FUZZ_CHECK(session.Held() <= kMaxHeld, std::to_string(session.Held()) + " messages held");

    const std::size_t taken = framer.Feed(stream.data() + chunkBegin, chunkEnd - chunkBegin);
    std::size_t want = chunkEnd - chunkBegin;
    // With the bad byte at 12, a chunk from 10 to 18 has 3 bytes taken, the bad one included. A
    // chunk that starts at 13 or later has none taken.
    if (model.failed) want = chunkBegin > model.failedAt ? 0 : std::min(chunkEnd, model.failedAt + 1) - chunkBegin;
    FUZZ_CHECK(taken == want, std::to_string(taken) + " of " + std::to_string(chunkEnd - chunkBegin) +
                                  " bytes taken at offset " + std::to_string(chunkBegin) + ", want " +
                                  std::to_string(want));
    const bool failedByNow = model.failed && chunkEnd > model.failedAt;
    FUZZ_CHECK(framer.Failed() == failedByNow, std::string("framer ") + (framer.Failed() ? "failed" : "going") +
                                                  " at offset " + std::to_string(chunkEnd));
    // One header byte and up to four length bytes come on top of the largest body.
    FUZZ_CHECK(framer.BufferedBytes() <= 5 + kCap, std::to_string(framer.BufferedBytes()) + " bytes held");
    chunkBegin = chunkEnd;
  }

  FUZZ_CHECK(framed.size() == model.packets.size(),
             std::to_string(framed.size()) + " packets, want " + std::to_string(model.packets.size()));
  // Each QoS 1 message delivered is acknowledged, in order; the last ones may
  // not be when the connection ended in the same bytes.
  const bool online = session.GetState() != MqttSession::State::Offline;
  // The size test must come first: std::equal reads as many ids from qos1Ids as ackIds holds.
  FUZZ_CHECK(ackIds.size() <= qos1Ids.size() && std::equal(ackIds.begin(), ackIds.end(), qos1Ids.begin()),
             std::to_string(ackIds.size()) + " PUBACKs that are not those of the " + std::to_string(qos1Ids.size()) +
                 " QoS 1 messages delivered");
  if (online) FUZZ_CHECK(ackIds.size() == qos1Ids.size(), "a QoS 1 message delivered and not acknowledged");
  if (model.failed) {
    FUZZ_CHECK(framer.FailedOn() == model.error, "failed on error " + std::to_string(static_cast<int>(framer.FailedOn())) +
                                                     ", want " + std::to_string(static_cast<int>(model.error)));
    const std::string text = framer.FailureText();
    FUZZ_CHECK(!text.empty() && text.size() < 256, "a failure text of " + std::to_string(text.size()) + " bytes");
    for (const char c : text) FUZZ_CHECK(c >= 0x20 && c < 0x7F, "failure text not printable: " + Printable(text));
    // A PINGRESP, complete and valid in itself, so a refusal can come only from the earlier
    // failure.
    const std::string good("\xD0\x00", 2);
    FUZZ_CHECK(framer.Feed(good.data(), good.size()) == 0, "a good packet taken after the failure");
    FUZZ_CHECK(session.GetState() == MqttSession::State::Offline, "the session goes on past a broken packet");
  } else {
    FUZZ_CHECK(framer.BufferedBytes() == model.partial, std::to_string(framer.BufferedBytes()) +
                                                            " bytes held at the end, want " +
                                                            std::to_string(model.partial));
  }
  if (online) {
    // The count is compared only while online, since a session that ended early may have delivered
    // just the first messages. Those were already checked in the loop.
    FUZZ_CHECK(delivered.size() == publishes.size(), std::to_string(delivered.size()) + " messages delivered, want " +
                                                         std::to_string(publishes.size()));
  }
  return 0;
}

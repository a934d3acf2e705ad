// The packets VELDRIX sends, byte for byte as the MQTT 3.1.1 standard lays
// them out, and the framer of what a broker sends: whole packets out of any
// cutting, and the first byte that breaks the standard ends the intake.
#include "peers/mqtt/mqtt_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mqtt_bytes.h"

namespace veldrix {
namespace {

// ---- Encoding ---------------------------------------------------------------------------

TEST(MqttEncode, ConnectLaysOutTheHeaderFlagsAndPayloadInTheirOrder) {
  // Clean session is left at its default here, and the 02 in the expected flags byte shows that
  // default is on. The remaining length 0x13 is 19: a 10 byte variable header, then 2 length bytes
  // and the 7 of "veldrix".
  MqttConnectOptions plain;
  plain.clientId = "veldrix";
  plain.keepAliveS = 60;
  // "MQTT", level 4, clean session, keepalive 60, then the client id.
  EXPECT_EQ(EncodeConnect(plain), Hex("10 13 00 04 4D 51 54 54 04 02 00 3C 00 07 76 65 6C 64 72 69 78"));

  // Turns on each optional field at once so that their order in the payload shows: client id, will
  // topic, will message, user name, password. The remaining length is 10 + 4 + 6 + 9 + 3 + 3 = 35,
  // or 0x23.
  MqttConnectOptions full;
  full.clientId = "id";
  // Clears bit 0x02 of the flags, so 0xEC is the sum of the user name, password and will bits
  // alone.
  full.cleanSession = false;
  // Two different bytes, so that a keepalive written low byte first would come out as 02 01 and
  // fail.
  full.keepAliveS = 0x0102;
  full.will = MqttWill{"v/st", "offline", 1, true};
  full.userName = "u";
  full.password = "p";
  // user name 0x80, password 0x40, will retain 0x20, will QoS 1 0x08, will 0x04.
  EXPECT_EQ(EncodeConnect(full), Hex("10 23 00 04 4D 51 54 54 04 EC 01 02"
                                     " 00 02 69 64  00 04 76 2F 73 74  00 07 6F 66 66 6C 69 6E 65"
                                     " 00 01 75  00 01 70"));

  // Index 9 is the flags byte: type, one length byte, six bytes of protocol name with its prefix,
  // and the level come before it. 0x96 is user name 0x80, will QoS 2 0x10, will 0x04 and clean
  // session 0x02.
  MqttConnectOptions willQos2 = plain;
  willQos2.will = MqttWill{"w", "", 2, false};
  willQos2.userName = "";  // an empty user name is still one
  EXPECT_EQ(EncodeConnect(willQos2).substr(9, 1), Hex("96"));
}

// The low four bits of the first byte are DUP 0x08, QoS shifted left by one, and retain 0x01, so
// QoS 1 with both flags gives 0x3B. The message fields run topic, payload, QoS, retain, DUP. At
// QoS 1 the packet id sits between topic and payload and adds 2 to the remaining length; at QoS 0
// it is absent.
TEST(MqttEncode, PublishFlagsAndPacketId) {
  EXPECT_EQ(EncodePublish({"a/b", "1", 0, false, false}, 0), Hex("30 06 00 03 61 2F 62 31"));
  EXPECT_EQ(EncodePublish({"a/b", "1", 0, true, false}, 0), Hex("31 06 00 03 61 2F 62 31"));
  EXPECT_EQ(EncodePublish({"a/b", "1", 1, false, false}, 0x1234), Hex("32 08 00 03 61 2F 62 12 34 31"));
  EXPECT_EQ(EncodePublish({"a/b", "", 1, true, true}, 0xFFFF), Hex("3B 07 00 03 61 2F 62 FF FF"));
}

TEST(MqttEncode, RemainingLengthTakesSevenBitsAByteLowFirst) {
  // The values sit on both sides of each point where the length field grows by a byte: 127 fits in
  // 7F, while 128 leaves zero in the low seven bits and becomes 80 01, the high bit meaning that
  // another byte follows. No value may be below 3, since the payload size is worked out as
  // remaining - 3 in an unsigned type.
  struct Case {
    std::size_t remaining;
    const char* encoded;
  } cases[] = {{3, "03"},           {127, "7F"},           {128, "80 01"},           {16383, "FF 7F"},
               {16384, "80 80 01"}, {2097151, "FF FF 7F"}, {2097152, "80 80 80 01"}};
  for (const Case& c : cases) {
    // A PUBLISH to "t" (3 bytes of topic) with the payload that makes up the rest.
    const std::string packet = EncodePublish({"t", std::string(c.remaining - 3, 'x'), 0, false, false}, 0);
    const std::string lengthBytes = Hex(c.encoded);
    EXPECT_EQ(packet.substr(1, lengthBytes.size()), lengthBytes) << c.remaining;
    // The total size catches a length field that is right while the body behind it is not: one
    // type byte, the length bytes, then exactly `remaining` bytes.
    EXPECT_EQ(packet.size(), 1 + lengthBytes.size() + c.remaining) << c.remaining;
  }
}

TEST(MqttEncode, TheOtherPackets) {
  EXPECT_EQ(EncodePuback(7), Hex("40 02 00 07"));
  // SUBSCRIBE carries the fixed flag bits 0010, hence 82 and not 80. Each filter is followed by
  // the QoS asked for, here 1. The length 0x12 is 2 for the id, 2 + 13 for the filter and 1 for
  // the QoS.
  EXPECT_EQ(EncodeSubscribe(1, {"veldrix/cmd/#"}),
            Hex("82 12 00 01 00 0D 76 65 6C 64 72 69 78 2F 63 6D 64 2F 23 01"));
  // Two filters share one packet id, each with its own length prefix and QoS byte: 2 + 4 + 6 = 12,
  // or 0x0C.
  EXPECT_EQ(EncodeSubscribe(0x0A0B, {"a", "+/b"}), Hex("82 0C 0A 0B 00 01 61 01 00 03 2B 2F 62 01"));
  EXPECT_EQ(EncodePingreq(), Hex("C0 00"));
  EXPECT_EQ(EncodeDisconnect(), Hex("E0 00"));
}

TEST(MqttEncode, WhatABrokerWouldRefuseIsRefusedHere) {
  // MQTT 3.1.1 forbids the password flag without the user name flag. An unset user name is
  // therefore different from an empty one, which still sets its flag.
  MqttConnectOptions passwordOnly;
  passwordOnly.clientId = "c";
  passwordOnly.password = "p";
  EXPECT_THROW(EncodeConnect(passwordOnly), std::invalid_argument);
  // A will is published under its topic, so that topic must be a plain name with no wildcards.
  MqttConnectOptions wildWill;
  wildWill.will = MqttWill{"state/#", "x", 0, false};
  EXPECT_THROW(EncodeConnect(wildWill), std::invalid_argument);
  MqttConnectOptions longId;
  // One byte more than the 65535 that a two byte length prefix can express.
  longId.clientId = std::string(65536, 'c');
  EXPECT_THROW(EncodeConnect(longId), std::invalid_argument);

  // The id 1 is a valid one, so it is the QoS that is refused: this client does not publish at QoS
  // 2. The next two calls refuse a QoS 1 message without a usable id, zero being reserved, and a
  // DUP flag at QoS 0, where nothing is ever sent again.
  EXPECT_THROW(EncodePublish({"a", "", 2, false, false}, 1), std::invalid_argument);
  EXPECT_THROW(EncodePublish({"a", "", 1, false, false}, 0), std::invalid_argument);
  EXPECT_THROW(EncodePublish({"a", "", 0, false, true}, 0), std::invalid_argument);
  EXPECT_THROW(EncodePublish({"a/+", "", 0, false, false}, 0), std::invalid_argument);
  EXPECT_THROW(EncodePublish({"", "", 0, false, false}, 0), std::invalid_argument);
  // A SUBSCRIBE must hold at least one filter, `#` may stand only as the last level, and id 0 is
  // no more valid here than in a PUBLISH.
  EXPECT_THROW(EncodeSubscribe(1, {}), std::invalid_argument);
  EXPECT_THROW(EncodeSubscribe(1, {"a/#/b"}), std::invalid_argument);
  EXPECT_THROW(EncodeSubscribe(0, {"a"}), std::invalid_argument);
}

TEST(MqttTopic, NamesAndFilters) {
  // The two verdicts differ just for well placed wildcards: `#` alone as the last level, `+` alone
  // as a whole level. Such a topic is a good filter but not a good name. Bad UTF-8, U+0000, an
  // empty string and one over 65535 bytes fail as both.
  struct Case {
    std::string topic;
    bool nameOk;
    bool filterOk;
  } cases[] = {
      {"veldrix/R40015/state", true, true},
      {"/", true, true},
      {"caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x92\xA1", true, true},  // 2, 3 and 4 byte sequences
      {"\xEF\xBF\xBF", true, true},                               // U+FFFF is well formed
      {"", false, false},
      {std::string(65536, 'a'), false, false},
      {std::string("a\0b", 3), false, false},  // U+0000
      {"\xC0\x80", false, false},              // overlong U+0000
      {"\xE0\x9F\xBF", false, false},          // overlong
      {"\xED\xA0\x80", false, false},          // a surrogate
      {"\xF4\x90\x80\x80", false, false},      // past U+10FFFF
      {"\xC3", false, false},                  // cut short
      {"\x80", false, false},                  // a lone continuation
      {"#", false, true},
      {"a/#", false, true},
      {"+", false, true},
      {"+/a/+", false, true},
      {"a#", false, false},
      {"a/#/b", false, false},
      {"a+/b", false, false},
  };
  for (const Case& c : cases) {
    // MqttTopicProblem returns a description of the fault, and an empty one stands for a good
    // topic. Its second argument chooses between the rules for names (false) and for filters
    // (true).
    EXPECT_EQ(MqttTopicProblem(c.topic, false).empty(), c.nameOk) << ::testing::PrintToString(c.topic);
    EXPECT_EQ(MqttTopicProblem(c.topic, true).empty(), c.filterOk) << ::testing::PrintToString(c.topic);
  }
}

// ---- Framing ----------------------------------------------------------------------------

class MqttFramerTest : public ::testing::Test {
 protected:
  std::vector<MqttInbound> packets;
  // Optional hook run inside the sink, while Feed is still on the stack. It is declared before
  // `framer`, like `packets`, so both exist for as long as the framer whose sink uses them.
  std::function<void()> duringPacket;
  MqttFramer framer{[this](const MqttInbound& p) {
    packets.push_back(p);
    if (duringPacket) duringPacket();
  }};

  // Returns how many bytes the framer took, which is less than the chunk size once it has failed
  // or been stopped.
  std::size_t Feed(const std::string& bytes) { return framer.Feed(bytes.data(), bytes.size()); }
};

// One of each packet a broker sends this client.
const std::string kBrokerStream = Hex(
    "20 02 01 00"                    // CONNACK, session present
    "90 04 00 05 01 80"              // SUBACK 5: QoS 1 granted, then refused
    "30 08 00 03 61 2F 62 6F 6E 21"  // PUBLISH "a/b" "on!" QoS 0
    "33 07 00 01 63 12 34 4F 4E"     // PUBLISH "c" QoS 1 retain, id 0x1234, "ON"
    "3A 05 00 01 64 00 09"           // PUBLISH "d" QoS 1 DUP, id 9, empty payload
    "40 02 FF FE"                    // PUBACK 0xFFFE
    "D0 00");                        // PINGRESP

void ExpectTheBrokerStream(const std::vector<MqttInbound>& p) {
  // The fatal check keeps the indexing below in bounds. It returns from this helper only; the
  // calling test goes on.
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p[0].type, MqttPacketType::Connack);
  EXPECT_TRUE(p[0].sessionPresent);
  EXPECT_EQ(p[0].returnCode, 0);
  EXPECT_EQ(p[1].type, MqttPacketType::Suback);
  EXPECT_EQ(p[1].packetId, 5);
  // 0x80 is the SUBACK code for a refused filter. The packet is still well formed, so the refusal
  // reaches the sink as data and is no framing error.
  EXPECT_EQ(p[1].granted, (std::vector<std::uint8_t>{1, 0x80}));
  EXPECT_EQ(p[2].type, MqttPacketType::Publish);
  EXPECT_EQ(p[2].message, (MqttMessage{"a/b", "on!", 0, false, false}));
  EXPECT_EQ(p[3].message, (MqttMessage{"c", "ON", 1, true, false}));
  EXPECT_EQ(p[3].packetId, 0x1234);
  EXPECT_EQ(p[4].message, (MqttMessage{"d", "", 1, false, true}));
  EXPECT_EQ(p[4].packetId, 9);
  EXPECT_EQ(p[5].type, MqttPacketType::Puback);
  EXPECT_EQ(p[5].packetId, 0xFFFE);
  EXPECT_EQ(p[6].type, MqttPacketType::Pingresp);
}

TEST_F(MqttFramerTest, EveryCuttingGivesTheSamePackets) {
  // The cuttings are the whole 42 byte stream, single bytes, each split into two parts, and one
  // uneven series. Between them a chunk border falls at every place inside a header, a length, an
  // id and a payload.
  std::vector<std::vector<std::size_t>> cuttings;
  cuttings.push_back({kBrokerStream.size()});
  cuttings.push_back(std::vector<std::size_t>(kBrokerStream.size(), 1));
  for (std::size_t first = 1; first < kBrokerStream.size(); ++first) {
    cuttings.push_back({first, kBrokerStream.size() - first});
  }
  cuttings.push_back({3, 5, 2, 7, 1, 100});
  for (const auto& cutting : cuttings) {
    // A new framer for each cutting, so that no state left by one can help or spoil the next.
    MqttFramer f{[this](const MqttInbound& p) { packets.push_back(p); }};
    packets.clear();
    std::size_t at = 0;
    for (std::size_t size : cutting) {
      // Clamps the oversized last step: after 3 + 5 + 2 + 7 + 1 = 18 bytes, the 100 becomes the 24
      // that remain.
      size = std::min(size, kBrokerStream.size() - at);
      EXPECT_EQ(f.Feed(kBrokerStream.data() + at, size), size);
      at += size;
    }
    ExpectTheBrokerStream(packets);
    // Nothing may be held back after the last packet, or the stream was not consumed as whole
    // packets.
    EXPECT_EQ(f.BufferedBytes(), 0u);
    EXPECT_FALSE(f.Failed());
  }
}

TEST_F(MqttFramerTest, APacketAtTheSizeCapIsTakenInPiecesAndHeldWhole) {
  // Remaining length 65536 exactly: 80 80 04.
  const std::string payload(65536 - 3, 'p');
  // The length bytes decode as 4 << 14 = 65536, the largest the framer accepts; 65537 is refused
  // in the table of bad bytes below. The topic with its prefix takes 3 of these, the payload the
  // other 65533.
  const std::string packet = Hex("30 80 80 04 00 01 74") + payload;
  for (std::size_t at = 0; at < packet.size(); at += 4000) {
    const std::size_t size = std::min<std::size_t>(4000, packet.size() - at);
    ASSERT_EQ(framer.Feed(packet.data() + at, size), size);
    if (at + size < packet.size()) {
      // Until the packet is complete the count covers the type and length bytes too, so it equals
      // what has been fed. With 65540 bytes in all, the last piece is 1540 long and completes the
      // packet, which brings the count back to zero.
      EXPECT_EQ(framer.BufferedBytes(), at + size);
    }
  }
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].message.topic, "t");
  EXPECT_EQ(packets[0].message.payload, payload);
  EXPECT_EQ(framer.BufferedBytes(), 0u);
}

TEST_F(MqttFramerTest, TheFirstBadByteFailsTheFramerAndNothingIsTakenAfterIt) {
  using E = MqttFramer::Error;
  // Each fault is expected at the earliest byte that proves it, not at the end of the packet. In
  // "topic past the end" the topic needs 2 + 4 bytes but only 5 remain, which is known once its
  // length prefix is read, at byte 4. A zero packet id is known only at its second byte, and an
  // overlong E0 80 at the 80.
  struct Case {
    const char* name;
    std::string bytes;
    E error;
    std::size_t taken;  // up to and with the bad byte
  } cases[] = {
      {"PINGREQ", Hex("C0 00"), E::PacketType, 1},
      {"CONNECT", Hex("10 00"), E::PacketType, 1},
      {"PUBREC", Hex("50 02 00 01"), E::PacketType, 1},
      {"UNSUBACK", Hex("B0 02 00 01"), E::PacketType, 1},
      {"reserved 0", Hex("00 00"), E::PacketType, 1},
      {"reserved 15", Hex("F0 00"), E::PacketType, 1},
      {"CONNACK flags", Hex("21 02 00 00"), E::Flags, 1},
      {"PUBACK flags", Hex("42 02 00 01"), E::Flags, 1},
      {"SUBACK flags", Hex("98 03 00 01 00"), E::Flags, 1},
      {"PINGRESP flags", Hex("D1 00"), E::Flags, 1},
      {"PUBLISH QoS 3", Hex("36 05 00 01 61 00 01"), E::Flags, 1},
      {"PUBLISH DUP at QoS 0", Hex("38 03 00 01 61"), E::Flags, 1},
      {"PUBLISH QoS 2", Hex("34 05 00 01 61 00 01"), E::QoS, 1},
      {"length over 4 bytes", Hex("30 80 80 80 80 01"), E::LengthEncoding, 5},
      {"length over the cap", Hex("30 81 80 04"), E::TooLarge, 4},
      {"length over the cap early", Hex("30 FF FF 7F"), E::TooLarge, 4},
      {"CONNACK of 3", Hex("20 03 00 00 00"), E::Length, 2},
      {"PUBACK of 1", Hex("40 01 01"), E::Length, 2},
      {"PINGRESP of 1", Hex("D0 01 00"), E::Length, 2},
      {"SUBACK without a code", Hex("90 02 00 01"), E::Length, 2},
      {"PUBLISH QoS 1 of 4", Hex("32 04 00 01 61 00"), E::Length, 2},
      {"PUBLISH of 2", Hex("30 02 00 00"), E::Length, 2},
      {"topic past the end", Hex("30 05 00 04 61 62 63"), E::Length, 4},
      {"topic and id past the end", Hex("32 05 00 02 61 62 00"), E::Length, 4},
      {"CONNACK reserved flag", Hex("20 02 02 00"), E::ConnackFlags, 3},
      {"session present on a refusal", Hex("20 02 01 04"), E::ConnackFlags, 4},
      {"PUBACK id 0", Hex("40 02 00 00"), E::PacketId, 4},
      {"SUBACK id 0", Hex("90 03 00 00 01"), E::PacketId, 4},
      {"PUBLISH id 0", Hex("32 07 00 01 61 00 00 41 42"), E::PacketId, 7},
      {"SUBACK code 3", Hex("90 04 00 01 01 03"), E::SubackCode, 6},
      {"SUBACK code 0x81", Hex("90 03 00 01 81"), E::SubackCode, 5},
      {"empty topic", Hex("30 03 00 00 41"), E::Topic, 4},
      {"U+0000 in the topic", Hex("30 05 00 02 61 00"), E::Topic, 6},
      {"+ in the topic", Hex("30 04 00 01 2B"), E::Topic, 5},
      {"# in the topic", Hex("30 05 00 02 61 23"), E::Topic, 6},
      {"a lone continuation", Hex("30 04 00 01 80"), E::Topic, 5},
      {"lead byte C0", Hex("30 05 00 02 C0 80"), E::Topic, 5},
      {"lead byte F5", Hex("30 07 00 04 F5 80 80 80"), E::Topic, 5},
      {"overlong three bytes", Hex("30 06 00 03 E0 80 80"), E::Topic, 6},
      {"a surrogate", Hex("30 06 00 03 ED A0 80"), E::Topic, 6},
      {"past U+10FFFF", Hex("30 07 00 04 F4 90 80 80"), E::Topic, 6},
      {"sequence broken by ASCII", Hex("30 06 00 03 E2 82 41"), E::Topic, 7},
      {"topic ends inside a sequence", Hex("30 05 00 02 61 C3 A9"), E::Topic, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // After a good packet, and with a good one after it in the same chunk.
    MqttFramer f{[this](const MqttInbound& p) { packets.push_back(p); }};
    packets.clear();
    const std::string good = Hex("D0 00");
    const std::string bytes = good + c.bytes + good;
    // The count covers the good packet and the bad byte itself, so for PINGREQ it is 2 + 1 = 3.
    // The good packet behind it must be left untaken.
    EXPECT_EQ(f.Feed(bytes.data(), bytes.size()), good.size() + c.taken);
    EXPECT_TRUE(f.Failed());
    EXPECT_EQ(f.FailedOn(), c.error);
    EXPECT_FALSE(f.FailureText().empty());
    EXPECT_EQ(packets.size(), 1u);
    // Failure is permanent: even a valid packet is refused, and the sink is not called again.
    EXPECT_EQ(f.Feed(good.data(), good.size()), 0u);
    EXPECT_EQ(packets.size(), 1u);

    // Byte by byte: the same byte fails it.
    MqttFramer slow{[](const MqttInbound&) {}};
    std::size_t taken = 0;
    // The bad byte itself still counts as taken; the call after it returns 0 and ends the loop.
    // Where the bad byte is the last of the case, the loop simply runs out, and the sum is the
    // same.
    for (const char byte : c.bytes) {
      const std::size_t t = slow.Feed(&byte, 1);
      taken += t;
      if (t == 0) break;
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(slow.FailedOn(), c.error);
  }
}

TEST_F(MqttFramerTest, TheFailureTextNamesWhatWasWrong) {
  Feed(Hex("C0 00"));
  // Type 12 is the high half of the byte C0.
  EXPECT_EQ(framer.FailureText(), "packet type 12 (PINGREQ), not one a broker sends this client");
  MqttFramer f{[](const MqttInbound&) {}};
  // The two bytes are enough: CONNACK has a fixed length of 2, so the framer fails on the length
  // byte without waiting for a body.
  const std::string bytes = Hex("20 03");
  f.Feed(bytes.data(), bytes.size());
  EXPECT_EQ(f.FailureText(), "remaining length 3 in CONNACK, not 2");
}

TEST_F(MqttFramerTest, AnUnknownConnackCodeIsNoFramingFault) {
  // MQTT 3.1.1 defines return codes 0 to 5. The framer hands on a 7 unchanged, leaving its meaning
  // to the receiver of the packet. Session present is 0 here, because a set flag with a nonzero
  // code would fail as ConnackFlags.
  EXPECT_EQ(Feed(Hex("20 02 00 07")), 4u);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].returnCode, 7);
  EXPECT_FALSE(framer.Failed());
}

TEST_F(MqttFramerTest, FromInsideTheSinkFeedTakesNothingAndStopEndsTheIntake) {
  // A start value that Feed cannot return for two bytes, so the check for 0 below also proves that
  // the hook ran.
  std::size_t takenInside = 99;
  duringPacket = [&] {
    takenInside = Feed(Hex("D0 00"));
    framer.Stop();
  };
  const std::string bytes = Hex("D0 00 D0 00 D0 00");
  // Stop, called during the first packet, makes the outer Feed return right after it: 2 of the 6
  // bytes are taken and the other two packets never reach the sink.
  EXPECT_EQ(Feed(bytes), 2u);
  EXPECT_EQ(takenInside, 0u);
  EXPECT_EQ(packets.size(), 1u);
  EXPECT_EQ(Feed(bytes), 0u);
  // Stopping ends the intake as a failure does, with later calls taking 0 bytes, but it is not
  // reported as one.
  EXPECT_FALSE(framer.Failed());
}

}  // namespace
}  // namespace veldrix

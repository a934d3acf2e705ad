// The client session on a fake clock, the broker played by bytes: what it
// writes after CONNACK, keepalive and a silent broker, QoS 1 kept and sent
// again with DUP, the bounded hold while the broker is away, the back-off.
#include "peers/mqtt/mqtt_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mqtt_bytes.h"

namespace veldrix {
namespace {

// MQTT packet types as they stand in the upper four bits of a packet's first byte: 0x82 is type 8,
// a SUBSCRIBE. They are compared with ClientPacket::Type().
constexpr unsigned kPublish = 3, kPuback = 4, kSubscribe = 8, kPingreq = 12, kDisconnect = 14, kConnect = 1;

// Type 2, two bytes to follow: no session present, then return code 0 for accepted. The refusal
// tests change only that last byte.
const std::string kAccepted = Hex("20 02 00 00");
const std::string kPingresp = Hex("D0 00");

// The id goes high byte first, so 42 gives 40 02 00 2A. The result is four bytes for any id.
std::string Puback(std::uint16_t id) { return std::string("\x40\x02", 2) + static_cast<char>(id >> 8) + static_cast<char>(id & 0xFF); }

// Many expected times follow from the keepalive of 10 s: a ping at 10000 ms, the end of a silent
// connection at 15000 ms. The one subscription makes a SUBSCRIBE the first packet after each
// accepted CONNACK.
MqttSessionConfig Config() {
  MqttSessionConfig config;
  config.connect.clientId = "veldrix-test";
  config.connect.cleanSession = false;
  config.connect.keepAliveS = 10;
  config.subscriptions = {"veldrix/cmd/#"};
  return config;
}

class MqttSessionTest : public ::testing::Test {
 protected:
  std::vector<MqttMessage> delivered;
  // Runs inside the session's delivery callback, so a test can call back into the session while
  // OnBytes is still at work.
  std::function<void(const MqttMessage&)> onDelivery;
  MqttSessionConfig config = Config();
  std::unique_ptr<MqttSession> session;

  // A test that changes config calls this again to get a session built from it; what the earlier
  // session held goes with it. If the constructor throws, the assignment does not happen and the
  // earlier session stays.
  void Make() {
    session = std::make_unique<MqttSession>(config, [this](const MqttMessage& m) {
      delivered.push_back(m);
      if (onDelivery) onDelivery(m);
    });
  }
  void SetUp() override { Make(); }

  // Plays the broker: hands its bytes to the session at the fake time `now` and returns the
  // packets the session wants written in answer.
  std::vector<ClientPacket> Receive(const std::string& bytes, std::int64_t now) {
    return SplitPackets(session->OnBytes(bytes.data(), bytes.size(), now));
  }
  // Connected and accepted at `now`; returns what followed the CONNACK.
  std::vector<ClientPacket> Online(std::int64_t now = 0) {
    const auto connect = SplitPackets(session->Connect(now));
    EXPECT_EQ(connect.size(), 1u);
    EXPECT_EQ(connect.at(0).Type(), kConnect);
    auto after = Receive(kAccepted, now);
    EXPECT_EQ(session->GetState(), MqttSession::State::Online);
    return after;
  }
  // An empty result means that nothing may be written now, not that the message is lost: it can be
  // held and come out of a later OnBytes.
  std::vector<ClientPacket> Publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    return SplitPackets(session->Publish(topic, payload, qos, retain));
  }
};

// Keeps the order of writing and skips other packets, such as the SUBSCRIBE that leads after a
// reconnect.
std::vector<std::string> Payloads(const std::vector<ClientPacket>& packets) {
  std::vector<std::string> out;
  for (const ClientPacket& p : packets) {
    if (p.Type() == kPublish) out.push_back(p.Payload());
  }
  return out;
}

TEST_F(MqttSessionTest, HeldUntilConnackThenSubscribeAndTheHeldInTheirOrder) {
  EXPECT_TRUE(Publish("veldrix/a", "1", 1, false).empty());
  const auto connect = SplitPackets(session->Connect(0));
  EXPECT_EQ(session->GetState(), MqttSession::State::Connecting);
  EXPECT_TRUE(Publish("veldrix/b", "2", 0, true).empty());  // not before the CONNACK

  const auto after = Receive(kAccepted, 5);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].Type(), kSubscribe);
  // The low four bits must be 0010 in a SUBSCRIBE; MQTT has a broker close the connection on
  // anything else.
  EXPECT_EQ(after[0].header, 0x82);
  EXPECT_EQ(after[1].Topic(), "veldrix/a");
  EXPECT_EQ(after[1].Qos(), 1);
  EXPECT_FALSE(after[1].Dup());
  EXPECT_NE(after[1].PublishId(), 0);
  EXPECT_NE(after[1].PublishId(), after[0].Word(0));  // ids are shared with SUBSCRIBE
  EXPECT_EQ(after[2].Topic(), "veldrix/b");
  EXPECT_TRUE(after[2].Retain());
  // The QoS 0 message left the hold as soon as it was written.
  EXPECT_EQ(session->Held(), 1u);  // the QoS 1 one, until its PUBACK
  Receive(Puback(after[1].PublishId()), 6);
  EXPECT_EQ(session->Held(), 0u);
}

TEST_F(MqttSessionTest, RefusalsAreToldApart) {
  struct Case {
    std::uint8_t code;
    MqttConnackCode kind;
    const char* text;
  } cases[] = {
      {1, MqttConnackCode::UnacceptableProtocolVersion, "protocol version 3.1.1 not taken"},
      {2, MqttConnackCode::IdentifierRejected, "client id rejected"},
      {3, MqttConnackCode::ServerUnavailable, "server unavailable"},
      {4, MqttConnackCode::BadUserNameOrPassword, "bad user name or password"},
      {5, MqttConnackCode::NotAuthorized, "not authorized"},
      {7, MqttConnackCode::Unknown, "return code 7"},
  };
  // One session goes through all the cases, so each Connect also shows that a refusal leaves it
  // ready for another attempt. Code 7 has no name of its own: the kind is Unknown, while Refusal()
  // and the text keep the number.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MqttConnackCodeOf(c.code), c.kind);
    session->Connect(0);
    // The length of 3 is needed because the literal holds a zero byte; without it the string would
    // end after 20 02.
    const std::string connack = std::string("\x20\x02\x00", 3) + static_cast<char>(c.code);
    EXPECT_TRUE(Receive(connack, 10).empty());
    EXPECT_EQ(session->GetState(), MqttSession::State::Offline);
    EXPECT_EQ(session->Refusal(), c.code);
    EXPECT_EQ(session->Problem(), std::string("refused: ") + c.text);
  }
}

TEST_F(MqttSessionTest, WhatEndsAConnection) {
  struct Case {
    const char* name;
    bool online;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"a PUBLISH before CONNACK", false, Hex("30 03 00 01 61"), "a packet before CONNACK"},
      {"a second CONNACK", true, kAccepted, "a second CONNACK"},
      {"a broken packet", true, Hex("C0 00"), "broken packet: packet type 12 (PINGREQ), not one a broker sends this client"},
      {"a SUBACK short of codes", true, Hex("90 03 00 01 01"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two filters, so that the SUBACK with a single return code is one short. A new session for
    // each case keeps the problem text and the back-off of one from reaching the next.
    config.subscriptions = {"a", "b"};
    Make();
    if (c.online) {
      Online();
    } else {
      session->Connect(0);
    }
    Receive(c.bytes, 1);
    EXPECT_EQ(session->GetState(), MqttSession::State::Offline);
    // An empty problem in the table means that the text is not compared, only that the connection
    // ended.
    if (*c.problem) {
      EXPECT_EQ(session->Problem(), c.problem);
    }
    ASSERT_TRUE(session->ReconnectAtMs().has_value());
    // Bytes after the end are not looked at.
    EXPECT_TRUE(Receive(Hex("30 03 00 01 61"), 2).empty());
    EXPECT_TRUE(delivered.empty());
  }
}

TEST_F(MqttSessionTest, RefusedFiltersAreKept) {
  config.subscriptions = {"a/#", "b/#"};
  Make();
  const auto after = Online();
  ASSERT_EQ(after.at(0).Type(), kSubscribe);
  EXPECT_FALSE(session->Subscribed());
  // The SUBACK must carry the id of the SUBSCRIBE, which is the first two bytes of its body. The
  // codes answer the filters by position: 01 grants QoS 1 to "a/#", 80 refuses "b/#".
  std::string suback = Hex("90 04") + after[0].body.substr(0, 2) + Hex("01 80");
  Receive(suback, 1);
  EXPECT_TRUE(session->Subscribed());
  EXPECT_EQ(session->RefusedFilters(), std::vector<std::string>{"b/#"});
  // A refused filter is recorded but does not end the connection.
  EXPECT_EQ(session->GetState(), MqttSession::State::Online);
}

TEST_F(MqttSessionTest, IncomingMessagesAreDeliveredAndQos1AcknowledgedAfter) {
  Online();
  // What this inner Publish returns is dropped, yet "done" is expected in the output of the
  // Receive around it: bytes written during a delivery leave with the result of OnBytes.
  onDelivery = [this](const MqttMessage& m) {
    if (m.payload == "ON") session->Publish("veldrix/ack", "done", 0, false);
  };
  // Both packets arrive in one call. The first byte 3B is type 3 with the flags 1011: DUP, QoS 1
  // and retain.
  const auto out = Receive(Hex("30 06 00 01 63 4F 46 46"  // "c" OFF, QoS 0
                               "3B 07 00 01 63 00 2A 4F 4E"),  // "c" ON, QoS 1 DUP retain, id 42
                           1);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0], (MqttMessage{"c", "OFF", 0, false, false}));
  EXPECT_EQ(delivered[1], (MqttMessage{"c", "ON", 1, true, true}));
  // The publish made inside the delivery, then the PUBACK: none for QoS 0.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Payload(), "done");
  EXPECT_EQ(out[1].Type(), kPuback);
  EXPECT_EQ(out[1].Word(0), 42);
}

TEST_F(MqttSessionTest, KeepaliveAndASilentBroker) {
  Online(0);  // keepalive 10 s
  EXPECT_TRUE(session->Tick(9999).empty());
  auto ping = SplitPackets(session->Tick(10000));
  ASSERT_EQ(ping.size(), 1u);
  EXPECT_EQ(ping[0].Type(), kPingreq);
  EXPECT_TRUE(session->Tick(12000).empty());  // one ping waits for its answer
  EXPECT_TRUE(session->Tick(14999).empty());
  EXPECT_EQ(session->GetState(), MqttSession::State::Online);
  // The broker last spoke at 0, with its CONNACK. The unanswered ping at 10000 does not extend the
  // limit.
  session->Tick(15000);  // 1.5 x keepalive since the broker last said anything
  EXPECT_EQ(session->GetState(), MqttSession::State::Offline);
  EXPECT_EQ(session->Problem(), "nothing from the broker within 15000 ms");
}

TEST_F(MqttSessionTest, AnAnsweredPingKeepsTheConnection) {
  Online(0);
  // Each answer comes 200 ms after its ping, so at the next step the broker has been silent for
  // only 9800 ms. It is the 10000 ms since the client's own last packet that bring the next ping.
  for (std::int64_t t = 10000; t <= 100000; t += 10000) {
    const auto ping = SplitPackets(session->Tick(t));
    ASSERT_EQ(ping.size(), 1u) << t;
    EXPECT_EQ(ping[0].Type(), kPingreq);
    Receive(kPingresp, t + 200);
    EXPECT_TRUE(session->Tick(t + 9000).empty());
  }
  EXPECT_EQ(session->GetState(), MqttSession::State::Online);
}

TEST_F(MqttSessionTest, PublishingWithoutAnswersStillAsksForASignOfLife) {
  // QoS 0 every second: the broker's keepalive is met, but it says nothing.
  Online(0);
  for (std::int64_t t = 1000; t < 10000; t += 1000) {
    Publish("veldrix/e", "x", 0, false);
    EXPECT_TRUE(session->Tick(t).empty());
  }
  // Sent just before the Tick, so the client has not been idle; the ping is due because the broker
  // has been silent for 10000 ms.
  Publish("veldrix/e", "x", 0, false);
  const auto ping = SplitPackets(session->Tick(10000));
  ASSERT_EQ(ping.size(), 1u);
  EXPECT_EQ(ping[0].Type(), kPingreq);
  // Moves the end for silence from 15000 to 25100, which is why the Tick at 15000 leaves the
  // session online.
  Receive(kPingresp, 10100);
  session->Tick(15000);
  EXPECT_EQ(session->GetState(), MqttSession::State::Online);
}

TEST_F(MqttSessionTest, ReceivingWithoutSendingStillPingsAtTheKeepalive) {
  Online(0);
  for (std::int64_t t = 1000; t < 10000; t += 1000) {
    // A QoS 0 message with an empty payload: it counts as a sign of life from the broker and needs
    // no PUBACK, so the client still writes nothing.
    Receive(Hex("30 03 00 01 63"), t);
    EXPECT_TRUE(session->Tick(t).empty()) << t;
  }
  const auto ping = SplitPackets(session->Tick(10000));
  ASSERT_EQ(ping.size(), 1u);
  EXPECT_EQ(ping[0].Type(), kPingreq);
}

TEST_F(MqttSessionTest, NoConnackInTimeEndsTheAttempt) {
  session->Connect(0);
  session->Tick(14999);
  EXPECT_EQ(session->GetState(), MqttSession::State::Connecting);
  session->Tick(15000);
  EXPECT_EQ(session->GetState(), MqttSession::State::Offline);
  EXPECT_EQ(session->Problem(), "no CONNACK within 15000 ms");

  config.connect.keepAliveS = 0;  // no keepalive: no pings, 30 s for the CONNACK
  Make();
  session->Connect(0);
  session->Tick(29999);
  EXPECT_EQ(session->GetState(), MqttSession::State::Connecting);
  // One millisecond before the limit. After that the long jump to 1000000 brings neither a ping
  // nor an end, as there is no keepalive to measure by.
  Receive(kAccepted, 29999);
  EXPECT_TRUE(session->Tick(1000000).empty());
  EXPECT_EQ(session->GetState(), MqttSession::State::Online);
}

TEST_F(MqttSessionTest, Qos1UnacknowledgedGoAgainWithDupAndTheirIdsAfterAReconnect) {
  Online(0);
  std::vector<ClientPacket> sent;
  for (const char* payload : {"1", "2", "3"}) {
    const auto p = Publish("veldrix/ev", payload, 1, false);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_FALSE(p[0].Dup());
    sent.push_back(p[0]);
  }
  EXPECT_TRUE(Publish("veldrix/q0", "gone", 0, false).size() == 1u);  // QoS 0: written once, forgotten
  // The middle one is acknowledged first, so the resend must leave a gap and keep the order: "1",
  // "3", then "4".
  Receive(Puback(sent[1].PublishId()), 10);
  session->ConnectionLost(20, "reset by peer");
  EXPECT_EQ(session->Problem(), "reset by peer");
  EXPECT_TRUE(Publish("veldrix/ev", "4", 1, false).empty());

  const auto after = Online(3000);
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].Type(), kSubscribe);
  EXPECT_EQ(Payloads(after), (std::vector<std::string>{"1", "3", "4"}));
  EXPECT_TRUE(after[1].Dup());
  EXPECT_EQ(after[1].PublishId(), sent[0].PublishId());
  EXPECT_TRUE(after[2].Dup());
  EXPECT_EQ(after[2].PublishId(), sent[2].PublishId());
  // "4" was published offline and never written, so this is its first sending. Its id must differ
  // from those of "1" and "3", which are still awaited.
  EXPECT_FALSE(after[3].Dup());
  EXPECT_NE(after[3].PublishId(), sent[0].PublishId());
  EXPECT_NE(after[3].PublishId(), sent[2].PublishId());

  // Once acknowledged they are not sent again.
  for (std::size_t i = 1; i < after.size(); ++i) Receive(Puback(after[i].PublishId()), 3100);
  EXPECT_EQ(session->Held(), 0u);
  session->ConnectionLost(3200, "gone");
  EXPECT_EQ(Online(5000).size(), 1u);  // the SUBSCRIBE alone
}

TEST_F(MqttSessionTest, AtMostAWindowOfQos1AwaitsItsPuback) {
  Online(0);
  std::vector<std::uint16_t> ids;
  // Publishes beyond the window return no packets, so ids collects only those that were written.
  for (int i = 0; i < 150; ++i) {
    for (const ClientPacket& p : Publish("veldrix/ev", std::to_string(i), 1, false)) ids.push_back(p.PublishId());
  }
  ASSERT_EQ(ids.size(), MqttSession::kMaxInFlight);
  // One PUBACK frees one place, and the oldest waiting message takes it. Payloads count from 0, so
  // its payload equals the window size. Held falls from 150 to 149.
  const auto next = SplitPackets(session->OnBytes(Puback(ids[0]).data(), 4, 1));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].Payload(), std::to_string(MqttSession::kMaxInFlight));
  EXPECT_EQ(session->Held(), 149u);
}

TEST_F(MqttSessionTest, WhileTheBrokerIsAwayTheOldestEventsGoAndTheLatestStatesStay) {
  // 10,000 held at most: 10,050 events and three topics' states, each set 20 times.
  for (int i = 0; i < 10050; ++i) {
    Publish("veldrix/event", "e" + std::to_string(i), 0, false);
    if (i % 500 == 0) {
      for (const char* relay : {"veldrix/R0/state", "veldrix/R1/state", "veldrix/R2/state"}) {
        // Skips the eight characters of "veldrix/" and keeps the relay's name, giving "R0=500" for
        // instance. The last round is at i = 10000.
        Publish(relay, std::string(relay).substr(8, 2) + "=" + std::to_string(i), 1, true);
      }
    }
  }
  EXPECT_EQ(session->Held(), 10000u);
  // Three of the 10000 places go to the states, one for each topic, which leaves 9997 for events:
  // 53 are dropped, e0 to e52.
  EXPECT_EQ(session->DroppedEvents(), 10050u - 9997u);

  const auto after = Online(0);
  std::vector<std::string> events;
  std::vector<std::string> states;
  for (const ClientPacket& p : after) {
    if (p.Type() != kPublish) continue;
    (p.Retain() ? states : events).push_back(p.Payload());
  }
  ASSERT_EQ(events.size(), 9997u);
  EXPECT_EQ(events.front(), "e53");  // the 53 oldest dropped
  EXPECT_EQ(events.back(), "e10049");
  EXPECT_EQ(states, (std::vector<std::string>{"R0=10000", "R1=10000", "R2=10000"}));
}

TEST_F(MqttSessionTest, ANewStateReplacesTheHeldOneEvenOneAwaitingItsPuback) {
  Publish("veldrix/R0/state", "ON", 1, true);
  Publish("veldrix/R0/state", "OFF", 1, true);
  auto after = Online(0);
  EXPECT_EQ(Payloads(after), std::vector<std::string>{"OFF"});
  const std::uint16_t offId = after.back().PublishId();

  // Written and unacknowledged: the newer state goes, and only it is held.
  const auto newer = Publish("veldrix/R0/state", "ON", 1, true);
  ASSERT_EQ(Payloads(newer), std::vector<std::string>{"ON"});
  // The new state needs its own id. With the old one, the late PUBACK for "OFF" would acknowledge
  // "ON" before the broker had confirmed it.
  EXPECT_NE(newer[0].PublishId(), offId);
  EXPECT_EQ(session->Held(), 1u);
  // The replaced one's PUBACK acknowledges nothing held.
  Receive(Puback(offId), 5);
  EXPECT_EQ(session->Held(), 1u);
  session->ConnectionLost(10, "gone");
  after = Online(2000);
  EXPECT_EQ(Payloads(after), std::vector<std::string>{"ON"});
  EXPECT_TRUE(after.back().Dup());
  // Offline, a newer state replaces one sent before.
  session->ConnectionLost(2010, "gone");
  Publish("veldrix/R0/state", "OFF", 1, true);
  after = Online(5000);
  EXPECT_EQ(Payloads(after), std::vector<std::string>{"OFF"});
  // DUP belongs to a message, not to its topic: this "OFF" was never written before.
  EXPECT_FALSE(after.back().Dup());
}

TEST_F(MqttSessionTest, AReplacedOrDroppedMessageKeepsItsIdAndWindowPlaceUntilItsPuback) {
  // Far fewer than the 100 publishes below, to show that the hold and the window are counted
  // apart: replaced messages leave the hold, but their ids still fill the window.
  config.maxHeld = 3;
  Make();
  Online(0);
  // 100 states of one topic: each replaces the one before, all in flight.
  std::vector<std::uint16_t> ids;
  for (int i = 0; i < 100; ++i) {
    for (const ClientPacket& p : Publish("veldrix/R0/state", std::to_string(i), 1, true)) ids.push_back(p.PublishId());
  }
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(session->Held(), 1u);
  // The window is full: the next waits, and an id still awaited is not given again.
  EXPECT_TRUE(Publish("veldrix/event", "e", 1, false).empty());
  const auto freed = Receive(Puback(ids[0]), 1);
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0].Payload(), "e");
  // Starts at 1 because ids[0] has been acknowledged and may be given out again.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_NE(freed[0].PublishId(), ids[i]);
}

TEST(MqttBackoff, DoublesFromOneSecondToThirty) {
  const std::int64_t want[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  // The sixth loss would double 16000 to 32000 and is capped at 30000. The call with 1000000
  // checks that a huge count neither overflows nor leaves the cap.
  for (int lost = 1; lost <= 8; ++lost) EXPECT_EQ(MqttReconnectDelayMs(lost), want[lost - 1]) << lost;
  EXPECT_EQ(MqttReconnectDelayMs(1000000), 30000);
}

TEST_F(MqttSessionTest, TheBackoffGrowsWithEachLossAndStartsAgainAfterAConnectionThatHeld) {
  std::int64_t now = 0;
  std::vector<std::int64_t> waits;
  for (int attempt = 0; attempt < 7; ++attempt) {
    session->Connect(now);
    session->ConnectionLost(now + 5, "refused");  // the socket fails at once
    // The wait is measured from the loss, 5 ms after Connect, not from the start of the attempt.
    waits.push_back(*session->ReconnectAtMs() - (now + 5));
    now = *session->ReconnectAtMs();
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));

  // Online, but not for long: no reset.
  Online(now);
  // One millisecond short of the time that clears the count of losses, so the wait stays at its
  // cap.
  session->ConnectionLost(now + MqttSession::kHeldMs - 1, "gone");
  EXPECT_EQ(*session->ReconnectAtMs() - (now + MqttSession::kHeldMs - 1), 30000);
  now += 100000;
  // Refused by the broker counts as a loss too.
  session->Connect(now);
  Receive(Hex("20 02 00 03"), now);
  EXPECT_EQ(*session->ReconnectAtMs() - now, 30000);

  now += 100000;
  Online(now);
  // An answer every 5 s keeps the silence below the 15 s limit, so the connection lasts the full
  // kHeldMs and the next loss counts as the first again.
  for (std::int64_t t = now; t <= now + MqttSession::kHeldMs; t += 5000) {
    session->Tick(t);
    Receive(kPingresp, t);
  }
  session->ConnectionLost(now + MqttSession::kHeldMs, "gone");
  EXPECT_EQ(*session->ReconnectAtMs() - (now + MqttSession::kHeldMs), 1000);
}

TEST_F(MqttSessionTest, DisconnectSendsDisconnectAndAsksForNoReconnect) {
  Online(0);
  const auto out = SplitPackets(session->Disconnect());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Type(), kDisconnect);
  EXPECT_EQ(session->GetState(), MqttSession::State::Offline);
  // Unlike a loss or a refusal, a wanted end sets no time for a new attempt.
  EXPECT_FALSE(session->ReconnectAtMs().has_value());
  EXPECT_TRUE(session->Disconnect().empty());
}

TEST_F(MqttSessionTest, WhatNoBrokerWouldTakeIsRefusedBeforeItIsHeld) {
  config.subscriptions = {"a/#/b"};
  EXPECT_THROW(Make(), std::invalid_argument);
  config = Config();
  // MQTT 3.1.1 allows no password without a user name, and Config() sets none.
  config.connect.password = "secret";
  EXPECT_THROW(Make(), std::invalid_argument);
  config = Config();
  Make();
  EXPECT_THROW(session->Publish("veldrix/+/state", "x", 1, true), std::invalid_argument);
  // QoS 2 exists in MQTT, but this session does not take it.
  EXPECT_THROW(session->Publish("veldrix/state", "x", 2, false), std::invalid_argument);
  EXPECT_EQ(session->Held(), 0u);
}

}  // namespace
}  // namespace veldrix

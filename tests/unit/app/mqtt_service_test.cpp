// VELDRIX on an MQTT broker through the window's logic, the broker played by
// FakeBroker on a simulated connection and the port's clock: what is
// published at connect and as the monitor changes (topics, payloads,
// retained, QoS), a head entry clearing the relays that left, the reconnect
// and its back-off, the sets (refused when off, confirmed and idempotent when
// on, bad ones sending nothing), the exit; and the events of the change
// history on the service alone.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/mqtt_service.h"
#include "main_window_fixture.h"
#include "mqtt_fake_broker.h"

namespace veldrix {
namespace {

// Cuts each UTF-16 unit to one char, which is right for ASCII only; the texts compared here are
// ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// 2027-01-04T10:00:00.000Z at the port's clock 0 (which starts at 1000 s).
constexpr std::int64_t kUtcAtZero = 1799056800000;

// Names the relays whose retained payload is ON, each followed by a space. rfind with position 0
// tests for a prefix, and the 6 skips "relay/". The map is sorted by topic, so the order is fixed:
// relays 3 and 17 on give "R003 R101 ".
std::string Relays(const std::map<std::string, std::string>& retained, const std::string& base) {
  std::string on;
  for (const auto& [topic, payload] : retained) {
    if (topic.rfind(base + "relay/", 0) == 0 && payload == "ON") on += topic.substr(base.size() + 6) + " ";
  }
  return on;
}

class MqttServiceTest : public MainWindowFixture {
 protected:
  // The window is given the address of mqtt_ and uses env_, so both are declared before it.
  // Environment() can already run here because the port and the folder it uses belong to the base
  // class.
  MqttServiceTest()
      : env_(Environment()), mqttWindow_(view_, desk_, images_, port_, port_, env_, nullptr, nullptr, nullptr, &mqtt_) {
    // Nothing pumps messages in a test, so the turns that a delivery on the serial port schedules
    // are run right after it.
    port_.afterDelivery = [this] { RunTurns(); };
  }
  AppEnvironment Environment() {
    AppEnvironment env = TestEnvironment(SettingsPath(), u'.', port_);
    // UTC follows the port's clock, so Advance moves both together. At the starting 1000 s it
    // gives 10:16:40, the time expected in the first state message.
    env.utcMs = [this] { return kUtcAtZero + static_cast<std::int64_t>(port_.Now()); };
    env.computerName = "RIG-PC7";
    // Stands in for the system's secret store: "sealed:x" opens to "x", and text without that
    // prefix cannot be opened.
    env.unprotectSecret = [](const std::string& stored) -> std::optional<std::string> {
      if (stored.rfind("sealed:", 0) != 0) return std::nullopt;
      return stored.substr(7);
    };
    return env;
  }
  // Runs turns until none is scheduled, including those a turn schedules itself. User input is
  // tested first, so while it waits the scheduled turn is not taken and stays for a later call.
  void RunTurns() {
    while (!view_.userInputWaiting && view_.TakeScheduledTurn())
      mqttWindow_.HandleServiceEvent([&] { mqttWindow_.OnTurn(); });
  }
  // The log goes to the test's folder, where Log() reads it. Writes are off unless a test asks for
  // them.
  CommandLine Mqtt(const std::u16string& broker = u"127.0.0.1", bool writes = false) {
    CommandLine options;
    options.mqtt = broker;
    options.mqttWrite = writes;
    options.logFile = (dir_ / "traffic.log").u16string();
    return options;
  }
  // The window made with `options`, the broker connected; what it published at connect.
  std::vector<FakeBroker::Published> Connected(const CommandLine& options) {
    port_.SetPorts({3});
    mqttWindow_.OnCreate(options);
    EXPECT_TRUE(mqtt_.Dialing());
    mqtt_.Accept();
    return broker_.Serve();
  }
  void Do(const std::function<void(MainWindow&)>& handler) {
    mqttWindow_.HandleEvent([&] { handler(mqttWindow_); });
  }
  void StartStop() { Do([](MainWindow& w) { w.OnStartStop(); }); }
  void Sample() { Do([](MainWindow& w) { w.OnSample(); }); }
  // The service's timer, `ms` on.
  void After(std::uint64_t ms) {
    // The clock moves before the tick, because the tick compares the current time with the
    // service's deadlines; the other way round it would see the old time.
    port_.Advance(ms);
    mqtt_.Tick();
  }
  std::string Log() const {
    std::ifstream in(dir_ / "traffic.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The order matters: the broker refers to the connection, and the window uses the connection and
  // env_. Being declared after them, the window is also destroyed before them.
  SimBrokerConnection mqtt_;
  FakeBroker broker_{mqtt_};
  AppEnvironment env_;
  MainWindow mqttWindow_;
  const std::string base_ = "veldrix/RIG-PC7/";
};

TEST_F(MqttServiceTest, AtConnectStatusStateAndTheRelaysRetainedAtQos1) {
  const auto published = Connected(Mqtt(u"127.0.0.1:1884"));
  EXPECT_EQ(mqtt_.Host(), "127.0.0.1");
  EXPECT_EQ(mqtt_.Port(), 1884);
  // Status and state, then one message for each of the 32 relays, R000 to R015 and R100 to R115.
  ASSERT_EQ(published.size(), 2u + 32u);
  EXPECT_EQ(published[0].topic, base_ + "status");
  EXPECT_EQ(published[0].payload, "online");
  EXPECT_EQ(published[1].topic, base_ + "state");
  // No sample has been taken yet, so the age is null and all states are 0. Each of the two words
  // holds 16 relays and "bits" lists the same 32 one by one.
  EXPECT_EQ(published[1].payload,
            "{\"head\":\"R000\",\"words\":[\"0000\",\"0000\"],\"bits\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
            "0,0,0,0,0,0,0,0,0,0],\"health\":\"STOPPED\",\"age_ms\":null,\"time\":\"2027-01-04T10:16:40.000Z\"}");
  EXPECT_EQ(published[2].topic, base_ + "relay/R000");
  EXPECT_EQ(published[2].payload, "OFF");
  EXPECT_EQ(published.back().topic, base_ + "relay/R115");
  for (const auto& m : published) {
    EXPECT_EQ(m.qos, 1) << m.topic;
    EXPECT_TRUE(m.retain) << m.topic;
  }
  // The will, kept by the broker, and a session it keeps across a reconnect.
  ASSERT_EQ(broker_.connects.size(), 1u);
  const std::string& connect = broker_.connects[0];
  EXPECT_NE(connect.find(base_ + "status"), std::string::npos);
  EXPECT_NE(connect.find("offline"), std::string::npos);
  // Byte 7 of the CONNECT body is the flags byte: it follows the two length bytes, "MQTT" and the
  // protocol level. Bit 0x02 asks for a clean session.
  EXPECT_EQ(static_cast<unsigned char>(connect[7]) & 0x02, 0) << "clean session off";
  // The mask 0x3C covers the will's bits: 0x04 for a will, 0x08 for QoS 1 and 0x20 for retained
  // add up to 0x2C.
  EXPECT_EQ(static_cast<unsigned char>(connect[7]) & 0x3C, 0x2C) << "a will, QoS 1, retained";
  EXPECT_TRUE(broker_.filters.empty()) << "nothing subscribed with writes off";
  EXPECT_EQ(Narrow(view_.status.port), "Port: stopped; MQTT 127.0.0.1:1884 connected");
  EXPECT_NE(Log().find("! mqtt connected to 127.0.0.1:1884"), std::string::npos) << Log();
}

TEST_F(MqttServiceTest, ASampleThatChangesStatesPublishesTheStateAndOnlyTheRelaysThatChanged) {
  AddMonitor();
  // Index 3 is R003, bit 3 of the first word, 0008. Index 17 is 16 + 1, so R101, bit 1 of the
  // second word, 0002.
  ShowStatesOnMonitor({3, 17});
  Connected(Mqtt());
  StartStop();  // its head entry looks at the monitor
  auto published = broker_.Serve();
  // The state comes first, then the relays that went on. Only a minimum is checked, since events
  // of the history may follow.
  ASSERT_GE(published.size(), 3u);
  ASSERT_EQ(Topics(published)[1], base_ + "relay/R003");
  ASSERT_EQ(Topics(published)[2], base_ + "relay/R101");
  EXPECT_EQ(published[1].payload, "ON");
  const std::string state = broker_.retained[base_ + "state"];
  EXPECT_NE(state.find("\"words\":[\"0008\",\"0002\"]"), std::string::npos) << state;
  // The age is 0 because the clock has not moved between the sample and the message.
  EXPECT_NE(state.find("\"health\":\"OK\",\"age_ms\":0,"), std::string::npos) << state;
  EXPECT_EQ(Relays(broker_.retained, base_), "R003 R101 ");

  port_.Advance(500);
  Sample();
  EXPECT_TRUE(broker_.Serve().empty()) << "nothing changed, nothing published";

  grid_->Set(3, false);
  port_.Advance(500);
  Sample();
  published = broker_.Serve();
  // The change goes to the history as well: its event follows.
  ASSERT_EQ(Topics(published), (std::vector<std::string>{base_ + "state", base_ + "relay/R003", base_ + "event"}));
  EXPECT_EQ(published[1].payload, "OFF");
  EXPECT_NE(published[2].payload.find("\"device\":\"R003\""), std::string::npos) << published[2].payload;
  EXPECT_NE(published[2].payload.find("\"state\":\"OFF\""), std::string::npos) << published[2].payload;

  // Stopping changes the health but no relay, so the state is the only message.
  StartStop();
  published = broker_.Serve();
  ASSERT_EQ(Topics(published), (std::vector<std::string>{base_ + "state"}));
  EXPECT_NE(published[0].payload.find("\"health\":\"STOPPED\""), std::string::npos);
}

TEST_F(MqttServiceTest, AHeadEntryPublishesTheNewRelaysAndClearsThoseThatLeft) {
  AddMonitor();
  WriteSettings("[Mqtt]\r\nDiscovery=1\r\nName=line4\r\nTopicPrefix=plant/hall2\r\n");
  CommandLine options = Mqtt();
  // With no broker on the command line, the one in the settings file is used, together with its
  // name and prefix.
  options.mqtt.reset();
  WriteSettings("[Mqtt]\r\nBroker=127.0.0.1\r\nDiscovery=1\r\nName=line4\r\nTopicPrefix=plant/hall2\r\n");
  Connected(options);
  StartStop();
  const std::string base = "plant/hall2/line4/";
  EXPECT_EQ(broker_.retained.count(base + "relay/R000"), 1u);
  EXPECT_EQ(broker_.retained.count("homeassistant/binary_sensor/veldrix_line4_R000/config"), 1u);
  const std::string config = broker_.retained["homeassistant/binary_sensor/veldrix_line4_R000/config"];
  EXPECT_NE(config.find("\"state_topic\":\"plant/hall2/line4/relay/R000\""), std::string::npos) << config;
  EXPECT_NE(config.find("\"availability_topic\":\"plant/hall2/line4/status\""), std::string::npos) << config;
  EXPECT_NE(config.find("\"identifiers\":[\"veldrix_line4\"]"), std::string::npos) << config;

  // R000..R115 to R100..R215: R100..R115 stay, R000..R015 leave, R200..R215 come.
  broker_.Serve();
  view_.headDevice = u"R100";
  // The edit has to come before the entry, as with a user who types the address and then confirms
  // it.
  Do([](MainWindow& w) {
    w.OnHeadDeviceEdited(u"R100");
    w.OnEnterHead();
  });
  Sample();
  const auto published = broker_.Serve();
  EXPECT_EQ(broker_.retained.count(base + "relay/R000"), 0u) << "cleared by an empty retained message";
  EXPECT_EQ(broker_.retained.count(base + "relay/R015"), 0u);
  EXPECT_EQ(broker_.retained.count("homeassistant/binary_sensor/veldrix_line4_R015/config"), 0u);
  EXPECT_EQ(broker_.retained.count(base + "relay/R115"), 1u);
  EXPECT_EQ(broker_.retained.count(base + "relay/R215"), 1u);
  EXPECT_EQ(broker_.retained.count("homeassistant/binary_sensor/veldrix_line4_R215/config"), 1u);
  // Counts what the broker still retains: 16 relays left and 16 came, so the total has to be 32
  // again. A relay that was not cleared would make it larger.
  std::size_t relays = 0;
  for (const auto& [topic, payload] : broker_.retained) relays += topic.rfind(base + "relay/", 0) == 0;
  EXPECT_EQ(relays, 32u);
  for (const auto& m : published) {
    EXPECT_NE(m.topic, base + "relay/R105") << "a relay that stayed and did not change is not published again";
  }
}

TEST_F(MqttServiceTest, ReconnectsWithTheBackOffAndPublishesEverythingAgain) {
  Connected(Mqtt());
  mqtt_.Drop("closed by the broker");
  EXPECT_EQ(Narrow(view_.status.port), "Port: stopped; MQTT 127.0.0.1:1883 retrying");
  EXPECT_NE(Log().find("mqtt 127.0.0.1:1883 closed by the broker, retrying in 1 s"), std::string::npos) << Log();
  // 900 ms and then 100 ms test both sides of the one-second back-off; 1900 and 100 below do the
  // same for two seconds.
  After(900);
  EXPECT_FALSE(mqtt_.Dialing()) << "not before its second";
  After(100);
  ASSERT_TRUE(mqtt_.Dialing());
  EXPECT_EQ(mqtt_.Connects(), 2);
  // This attempt fails before a connection is made, so it counts as a second loss in a row and the
  // wait doubles.
  mqtt_.Drop("connect failed (error 10061)");
  After(1900);
  EXPECT_FALSE(mqtt_.Dialing()) << "2 s after the second loss in a row";
  After(100);
  ASSERT_TRUE(mqtt_.Dialing());
  mqtt_.Accept();
  const auto published = broker_.Serve();
  // The full set goes out again although no state changed while the broker was away: a new
  // connection does not rely on what was sent over the old one.
  ASSERT_EQ(published.size(), 2u + 32u);
  EXPECT_EQ(published[0].payload, "online");
  EXPECT_EQ(Narrow(view_.status.port), "Port: stopped; MQTT 127.0.0.1:1883 connected");
}

TEST_F(MqttServiceTest, ABrokerThatNeverAnswersIsLeftAndTheSameLossIsLoggedOnce) {
  port_.SetPorts({3});
  mqttWindow_.OnCreate(Mqtt());
  mqtt_.Accept();
  broker_.connects.clear();
  // Take removes the CONNECT without answering it. Calling Serve here would send a CONNACK and end
  // the wait under test.
  const std::string connect = mqtt_.Take();
  ASSERT_FALSE(connect.empty()) << "the CONNECT once the connection is made";
  // Stops 100 ms short of the limit; the next 200 ms end 100 ms past it.
  After(MqttService::kKeepAliveS * 1000 * 3 / 2 - 100);
  EXPECT_TRUE(mqtt_.IsOpen()) << "still waiting for its CONNACK";
  After(200);
  EXPECT_FALSE(mqtt_.IsOpen()) << "no CONNACK within 1.5 x the keepalive";
  EXPECT_EQ(Narrow(view_.status.port), "Port: stopped; MQTT 127.0.0.1:1883 retrying");
  for (int attempt = 0; attempt < 3; ++attempt) {
    // 31 s is longer than each back-off met here, so one tick is enough to dial again.
    After(31000);
    ASSERT_TRUE(mqtt_.Dialing());
    mqtt_.Drop("connect failed (error 10061)");
  }
  const std::string log = Log();
  std::size_t told = 0;
  // Counts the places where the reason stands in the log. Three failed attempts in a row with the
  // same reason may leave only one.
  for (std::size_t at = log.find("connect failed (error 10061)"); at != std::string::npos;
       at = log.find("connect failed (error 10061)", at + 1)) {
    ++told;
  }
  EXPECT_EQ(told, 1u) << log;
}

TEST_F(MqttServiceTest, ARefusedPasswordIsToldAndThePasswordIsNowhere) {
  WriteSettings("[Mqtt]\r\nUser=rig\r\nPassword=sealed:s3cret-Pw\r\n");
  port_.SetPorts({3});
  mqttWindow_.OnCreate(Mqtt());
  mqtt_.Accept();
  // Return code 4 is MQTT's "bad user name or password".
  broker_.Serve(4);
  ASSERT_EQ(broker_.connects.size(), 1u);
  EXPECT_NE(broker_.connects[0].find("s3cret-Pw"), std::string::npos) << "the broker is given it";
  EXPECT_NE(Log().find("refused: bad user name or password, retrying in 1 s"), std::string::npos) << Log();
  // Searches for the beginning of the password only, so a cut-off copy in the log would be found
  // too.
  EXPECT_EQ(Log().find("s3cret"), std::string::npos) << Log();
  EXPECT_EQ(Narrow(view_.status.port + view_.status.traffic + view_.status.monitor).find("s3cret"), std::string::npos);
  EXPECT_FALSE(mqtt_.IsOpen());
}

TEST_F(MqttServiceTest, SetsAreRefusedWhenWritesAreOff) {
  AddMonitor();
  Connected(Mqtt());
  StartStop();
  Sample();
  broker_.Serve();
  // A subscription the broker kept from an earlier run with writes on.
  broker_.Send(base_ + "relay/R004/set", "ON");
  // FakeBroker delivers a message whether or not its topic was subscribed to, so the refusal has
  // to come from the service itself.
  broker_.Send(base_ + "head/set", "R100");
  const auto published = broker_.Serve();
  // A refused set is answered and not silently dropped, and here without RunTurns. The result is
  // not retained, so a client that subscribes later does not take an old answer for its own.
  ASSERT_EQ(Topics(published), (std::vector<std::string>{base_ + "result", base_ + "result"}));
  EXPECT_NE(published[0].payload.find("\"done\":false,\"why\":\"writes are off\""), std::string::npos);
  EXPECT_FALSE(published[0].retain);
  EXPECT_EQ(grid_->Inversions(), 0);
  EXPECT_EQ(grid_->Head(), u"R000");
}

TEST_F(MqttServiceTest, ARelaySetIsConfirmedAndIdempotent) {
  AddMonitor();
  ShowStatesOnMonitor({3});
  Connected(Mqtt(u"127.0.0.1", true));
  // The + stands for exactly one topic level, so one filter covers the set topics of all relays,
  // also after a head entry moves the device window.
  EXPECT_EQ(broker_.filters, (std::vector<std::string>{base_ + "relay/+/set", base_ + "head/set"}));
  StartStop();
  Sample();
  broker_.Serve();

  broker_.Send(base_ + "relay/R004/set", "ON");
  // An accepted set is carried out in a turn, so without this call there would be no result yet.
  RunTurns();
  auto published = broker_.Serve();
  // The monitor can only invert a relay, not set it. The service therefore compares first: R004
  // was off, so ON takes one inversion.
  EXPECT_EQ(grid_->Inversions(), 1);
  EXPECT_TRUE(grid_->IsOn(4));
  // The result comes last, so a client that has read it finds the new relay state already retained
  // at the broker.
  ASSERT_EQ(Topics(published),
            (std::vector<std::string>{base_ + "state", base_ + "relay/R004", base_ + "event", base_ + "result"}));
  EXPECT_NE(published[3].payload.find("\"topic\":\"" + base_ + "relay/R004/set\",\"payload\":\"ON\",\"done\":true"),
            std::string::npos)
      << published[2].payload;
  EXPECT_EQ(broker_.retained[base_ + "relay/R004"], "ON") << "told at once, not at the next sample";

  // Again (a retry), and a relay already at its value: nothing inverted.
  broker_.Send(base_ + "relay/R004/set", "ON");
  // R003 has been on since the start of the test. Inverting without comparing would turn it off.
  broker_.Send(base_ + "relay/R003/set", "ON");
  RunTurns();
  published = broker_.Serve();
  EXPECT_EQ(grid_->Inversions(), 1);
  ASSERT_EQ(Topics(published), (std::vector<std::string>{base_ + "result", base_ + "result"}));
  for (const auto& m : published) EXPECT_NE(m.payload.find("\"done\":true"), std::string::npos) << m.payload;

  broker_.Send(base_ + "relay/R003/set", "OFF");
  RunTurns();
  broker_.Serve();
  EXPECT_EQ(grid_->Inversions(), 2);
  EXPECT_FALSE(grid_->IsOn(3));
  EXPECT_NE(Log().find("mqtt relay/R003/set \"OFF\": done"), std::string::npos) << Log();
}

TEST_F(MqttServiceTest, AFloodOfSetsIsBoundedAndTheSerialPeerIsServedMeanwhile) {
  AddMonitor();
  Connected(Mqtt(u"127.0.0.1", true));
  StartStop();
  Sample();
  broker_.Serve();
  // The user's click waits: the sets pile up behind it, as behind a long action.
  view_.userInputWaiting = true;
  // Ten more than may wait. The surplus is answered at once, while the others stay queued behind
  // the user's input.
  const std::size_t flood = MqttService::kMaxWaitingSets + 10;
  // ON and OFF alternate from a relay that is off, so each set that gets through needs an
  // inversion of its own. That lets the count at the end show that every waiting set was carried
  // out.
  for (std::size_t i = 0; i < flood; ++i) broker_.Send(base_ + "relay/R004/set", i % 2 ? "OFF" : "ON");
  auto published = broker_.Serve();
  ASSERT_EQ(published.size(), 10u);
  for (const auto& m : published) EXPECT_NE(m.payload.find("\"why\":\"too many sets waiting\""), std::string::npos);
  view_.userInputWaiting = false;
  // The input flag has to be cleared first, since RunTurns takes no turn while it is set. The
  // reply must then arrive although the queue is still full of sets.
  EXPECT_EQ(Reply("READ\r\n").substr(0, 4), "R000") << "the line takes its turn in the round with the sets";
  RunTurns();
  published = broker_.Serve();
  std::size_t results = 0;
  for (const auto& m : published) results += m.topic == base_ + "result";
  EXPECT_EQ(results, MqttService::kMaxWaitingSets);
  EXPECT_EQ(grid_->Inversions(), static_cast<int>(MqttService::kMaxWaitingSets));
}

TEST_F(MqttServiceTest, WithWritesOnDiscoveryOffersSwitches) {
  WriteSettings("[Mqtt]\r\nDiscovery=1\r\n");
  Connected(Mqtt(u"127.0.0.1", true));
  // The name comes from the computer name, as neither the settings nor the command line gives one.
  // The command topic has the form of the relay/+/set filter, so a switch's command reaches the
  // service.
  const std::string config = broker_.retained["homeassistant/switch/veldrix_RIG-PC7_R003/config"];
  EXPECT_NE(config.find("\"command_topic\":\"veldrix/RIG-PC7/relay/R003/set\""), std::string::npos) << config;
  EXPECT_EQ(broker_.retained.count("homeassistant/binary_sensor/veldrix_RIG-PC7_R003/config"), 0u);
}

TEST_F(MqttServiceTest, BadSetsSendNothingToTheMonitor) {
  AddMonitor();
  Connected(Mqtt(u"127.0.0.1", true));
  StartStop();
  Sample();
  broker_.Serve();
  struct Case {
    // `level` is the topic below base_, and `why` is only the beginning of the expected reason,
    // since the comparison leaves the closing quote out.
    std::string level, payload, why;
  };
  // Payloads are case-sensitive, and an empty one is no OFF. R200 is a well-formed address but
  // lies outside R000 to R115, while R120 is no address at all: the last two digits end at 15. The
  // quote and brace in the last row would break the JSON of the result if they were copied into it
  // as they are.
  const std::vector<Case> cases = {
      {"relay/R004/set", "on", "the payload is neither ON nor OFF"},
      {"relay/R004/set", "", "the payload is neither ON nor OFF"},
      {"relay/R200/set", "ON", "not a device of the device window"},
      {"relay/X/set", "ON", "not a device of the device window"},
      {"head/set", "r100", "not a device address"},
      {"head/set", "R120", "not a device address"},
      {"head/set", "R100\"}", "not a device address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level + " " + c.payload);
    broker_.Send(base_ + c.level, c.payload);
    RunTurns();
    const auto published = broker_.Serve();
    ASSERT_EQ(Topics(published), (std::vector<std::string>{base_ + "result"}));
    EXPECT_NE(published[0].payload.find("\"done\":false,\"why\":\"" + c.why), std::string::npos)
        << published[0].payload;
  }
  // Checked after the loop, so it covers all the cases together.
  EXPECT_EQ(grid_->Inversions(), 0);
  EXPECT_EQ(grid_->Head(), u"R000");
}

TEST_F(MqttServiceTest, AHeadSetIsEnteredOnceAndSetsWaitWhileTheServiceIsStopped) {
  AddMonitor();
  Connected(Mqtt(u"127.0.0.1", true));
  // The service has not been started yet. The set still gets its turn, but is answered with a
  // reason and leaves the head at R000.
  broker_.Send(base_ + "head/set", "R100");
  RunTurns();
  auto published = broker_.Serve();
  ASSERT_EQ(Topics(published), (std::vector<std::string>{base_ + "result"}));
  EXPECT_NE(published[0].payload.find("\"why\":\"the service is stopped\""), std::string::npos);
  EXPECT_EQ(grid_->Head(), u"R000");

  StartStop();
  Sample();
  broker_.Serve();
  broker_.Send(base_ + "head/set", "R100");
  RunTurns();
  published = broker_.Serve();
  EXPECT_EQ(grid_->Head(), u"R100");
  ASSERT_FALSE(published.empty());
  // The entry publishes the state and the relays first, so only the last message is sure to be the
  // result. The window is now R100 to R215: R000 is cleared and R200 is new.
  EXPECT_EQ(published.back().topic, base_ + "result");
  EXPECT_NE(published.back().payload.find("\"done\":true"), std::string::npos) << published.back().payload;
  EXPECT_EQ(broker_.retained.count(base_ + "relay/R000"), 0u);
  EXPECT_EQ(broker_.retained.count(base_ + "relay/R200"), 1u);
}

TEST_F(MqttServiceTest, ARegularExitSaysOfflineThenDisconnects) {
  Connected(Mqtt());
  // A broker sends the will only when a connection ends without a DISCONNECT. After a regular exit
  // the status would stay "online" if the client did not publish "offline" itself beforehand.
  mqttWindow_.OnDestroy();
  const auto published = broker_.Serve();
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back().topic, base_ + "status");
  EXPECT_EQ(published.back().payload, "offline");
  EXPECT_TRUE(published.back().retain);
  EXPECT_TRUE(broker_.disconnected);
  EXPECT_TRUE(mqtt_.ClosedGracefully());
  // No timer may be left running, or it would dial again after the exit.
  EXPECT_EQ(mqtt_.TimerMs(), 0u);
}

TEST_F(MqttServiceTest, TheSaveLeavesTheMqttSectionAsItIs) {
  const std::string section = "[Mqtt]\r\nBroker=127.0.0.1:1999\r\nName=rig\r\nUser=u\r\nPassword=sealed:x\r\n";
  WriteSettings(section);
  // An empty command line leaves the file as the only source, which the port 1999 confirms.
  Connected(CommandLine{});
  EXPECT_EQ(mqtt_.Port(), 1999);
  mqttWindow_.OnDestroy();
  // Read and closed again: Windows replaces no file that is held open.
  const auto file = [&] {
    std::ifstream in(SettingsPath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string after = file();
  // The section is searched for as one text, so a changed order, line end or password would fail
  // the test.
  EXPECT_NE(after.find(section), std::string::npos) << after;

  // Replaces one value in place: the password keeps its position after the user, and the other
  // sections written by the save stay.
  StoreSettingsValue(SettingsPath(), "Mqtt", "Password", "sealed:y");
  const std::string stored = file();
  EXPECT_NE(stored.find("Name=rig\r\nUser=u\r\nPassword=sealed:y\r\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("[Form]"), std::string::npos) << "the rest kept";
}

TEST(MqttOptionsTest, FromTheCommandLineAndTheSettingsFile) {
  const SecretUnprotector unprotect = [](const std::string& s) -> std::optional<std::string> {
    if (s == "good") return std::string("pw");
    return std::nullopt;
  };
  struct Case {
    std::optional<std::u16string> line, lineName;
    MqttSettings file;
    bool some;
    // `problem` is a part of the expected message; empty means that none may be reported. `some`
    // tells whether options come back at all, because some problems still leave a usable broker.
    std::string where, base, problem;
  };
  MqttSettings named;
  named.broker = u"10.1.2.3:8883";
  named.name = u"press-2";
  named.topicPrefix = u"plant/a";
  // A slash would split the name into two levels and # is a wildcard. Both values are reported and
  // replaced by the defaults, the computer name and "veldrix", and the broker is still used.
  MqttSettings badName = named;
  badName.name = u"a/b";
  badName.topicPrefix = u"x/#";
  MqttSettings noUser;
  noUser.broker = u"localhost";
  // The password itself can be read here, so the missing user is the only reason to leave it out.
  noUser.protectedPassword = "good";
  MqttSettings foreign = noUser;
  foreign.user = u"rig";
  foreign.protectedPassword = "from another user";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {}, false, "", "", ""},
      {u"127.0.0.1", std::nullopt, {}, true, "127.0.0.1:1883", "veldrix/PC1/", ""},
      {u"127.0.0.1:1884", u"rig9", named, true, "127.0.0.1:1884", "plant/a/rig9/", ""},
      {std::nullopt, std::nullopt, named, true, "10.1.2.3:8883", "plant/a/press-2/", ""},
      {std::nullopt, std::nullopt, badName, true, "10.1.2.3:8883", "veldrix/PC1/", "cannot be a topic level"},
      {std::nullopt, std::nullopt, noUser, true, "localhost:1883", "veldrix/PC1/", "Password without a User"},
      {std::nullopt, std::nullopt, foreign, true, "localhost:1883", "veldrix/PC1/", "Password cannot be read"},
      {u"broker.plant", std::nullopt, {}, true, "broker.plant:1883", "veldrix/PC1/", ""},
      {u"mqtt-1.line-3.example.com:8883", std::nullopt, {}, true, "mqtt-1.line-3.example.com:8883",
       "veldrix/PC1/", ""},
      {u"BROKER:1884", std::nullopt, {}, true, "BROKER:1884", "veldrix/PC1/", ""},
      {u"10.1.2.300", std::nullopt, {}, false, "", "", "Not a broker"},
      {u"-broker", std::nullopt, {}, false, "", "", "Not a broker"},
      {u"broker-.plant", std::nullopt, {}, false, "", "", "Not a broker"},
      {u"broker..plant", std::nullopt, {}, false, "", "", "Not a broker"},
      {u"broker plant", std::nullopt, {}, false, "", "", "Not a broker"},
      {u"br\u00f6ker", std::nullopt, {}, false, "", "", "Not a broker"},
      {u"broker;calc", std::nullopt, {}, false, "", "", "Not a broker"},
      {u"127.0.0.1:0", std::nullopt, {}, false, "", "", "Not a broker port"},
      {u"127.0.0.1:65536", std::nullopt, {}, false, "", "", "Not a broker port"},
  };
  for (const Case& c : cases) {
    CommandLine line;
    line.mqtt = c.line;
    line.mqttName = c.lineName;
    std::vector<std::u16string> problems;
    // The command line goes before the file, value by value: in the third row port 1884 and rig9
    // win, while the prefix plant/a still comes from the file. Without a port, 1883 is used.
    const auto options = MqttOptionsFrom(line, c.file, "PC1", unprotect, problems);
    SCOPED_TRACE(c.where + " " + c.problem);
    ASSERT_EQ(options.has_value(), c.some);
    if (options) {
      EXPECT_EQ(options->Where(), c.where);
      EXPECT_EQ(options->Base(), c.base);
      // Holds for each row: the files have no password, one without a user, or one that cannot be
      // read.
      EXPECT_FALSE(options->password.has_value());
    }
    std::string told;
    for (const auto& p : problems) told += Narrow(p) + "; ";
    if (c.problem.empty()) {
      EXPECT_TRUE(problems.empty()) << told;
    } else {
      EXPECT_NE(told.find(c.problem), std::string::npos) << told;
    }
  }
  std::vector<std::u16string> none;
  CommandLine line;
  line.mqtt = u"127.0.0.1";
  // With no name in the line or the file and no usable computer name, the fixed name "veldrix"
  // remains. PC+1 is ruled out by its +, a wildcard in MQTT.
  EXPECT_EQ(MqttOptionsFrom(line, MqttSettings{}, "", unprotect, none)->name, "veldrix") << "no computer name";
  EXPECT_EQ(MqttOptionsFrom(line, MqttSettings{}, "PC+1", unprotect, none)->name, "veldrix")
      << "a computer name no topic level can hold";
  MqttSettings withUser;
  withUser.broker = u"127.0.0.1";
  withUser.user = u"rig";
  withUser.protectedPassword = "good";
  std::vector<std::u16string> problems;
  // The one case where user and password both hold: "good" is opened to "pw", and both come from
  // the file alone.
  const auto options = MqttOptionsFrom(CommandLine{}, withUser, "PC1", unprotect, problems);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->user, std::optional<std::string>("rig"));
  EXPECT_EQ(options->password, std::optional<std::string>("pw"));
}

TEST(MqttOptionsTest, IsoUtcTimes) {
  EXPECT_EQ(IsoUtcText(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(IsoUtcText(1799056800123), "2027-01-04T10:00:00.123Z");
  // The last millisecond of a leap day. 2000 is divisible by 400, so it has a 29 February although
  // it is a century year.
  EXPECT_EQ(IsoUtcText(951782400000 + 86399999), "2000-02-29T23:59:59.999Z");
  // Times before 1970 need division that rounds down: -1 ms is day -1 at 23:59:59.999, while
  // rounding toward zero would give day 0 and a negative time.
  EXPECT_EQ(IsoUtcText(-1), "1969-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace veldrix

// The broker's events, on the service alone with a change history fed by
// the test: each entry once, in order, QoS 1 and not retained; held while the
// broker is away (the oldest dropped past the bound, and logged) and sent
// when it is back; the history's own gaps told.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/mqtt_service.h"
#include "mqtt_fake_broker.h"
#include "sim/temp_folder.h"

namespace veldrix {
namespace {

// Its answers never change and it refuses every write, so the events a test sees come from the
// test's own calls on history_.
class StillMonitor : public ModbusHandler {
 public:
  SampleHealth Health() override { return SampleHealth{true, 20, HealthReason::Live}; }
  std::u16string HeadDevice() override { return u"R100"; }
  bool EnterHeadDevice(const std::u16string&) override { return false; }
  bool InvertDevice(const std::u16string&) override { return false; }
  RowStates LookAtRows(std::uint32_t) override { return RowStates{}; }
  std::optional<RowStates> InvertRow(int, bool) override { return std::nullopt; }
  bool HeadIsShown() override { return true; }
};

// ScheduleTurn drops the request, so no turn runs by itself; the tests move the service on with
// Update and Tick.
class NoTurns : public TurnPlatform {
 public:
  bool UserInputWaiting() override { return false; }
  void ScheduleTurn(std::uint32_t) override {}
};

class MqttEventsTest : public ::testing::Test {
 protected:
  void Start(std::size_t historyCapacity = ChangeHistory::kCapacity) {
    history_ = std::make_unique<ChangeHistory>(historyCapacity);
    // The service takes the history as a raw pointer, so the history is made first. The clock
    // lambda reads now_ at each call, so adding to now_ moves the service's time; the UTC clock
    // stands still at 2027-01-04T10:00:00Z.
    service_ = std::make_unique<MqttService>(connection_, table_, monitor_, turns_, history_.get(),
                                             [this] { return now_; }, [] { return std::int64_t{1799056800000}; });
    MqttOptions options;
    options.host = "127.0.0.1";
    options.name = "rig";
    log_ = std::make_unique<TrafficLog>(folder_.Path() / "traffic.log",
                                        [] { return LocalTime{2027, 1, 4, 10, 0, 0, 0}; }, [this] { return now_; },
                                        FileReplacer{});
    // Start has to dial before Accept can complete the connection. Serve then answers the CONNECT,
    // and what the client publishes at connect is discarded here, so a later Serve returns newer
    // messages only.
    service_->Start(options, log_.get());
    connection_.Accept();
    broker_.Serve();
  }
  // Leaves out the state and relay messages that share the connection. The topic is the prefix
  // veldrix, then the name "rig" set in Start.
  std::vector<FakeBroker::Published> Events(const std::vector<FakeBroker::Published>& published) {
    std::vector<FakeBroker::Published> events;
    for (const auto& m : published) {
      if (m.topic == "veldrix/rig/event") events.push_back(m);
    }
    return events;
  }
  std::string Log() const {
    std::ifstream in(folder_.Path() / "traffic.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  TempFolder folder_{"veldrix_mqtt_events_"};
  std::uint64_t now_ = 5000;
  SimBrokerConnection connection_;
  FakeBroker broker_{connection_};
  DeviceStateTable table_;
  StillMonitor monitor_;
  NoTurns platform_;
  PeerTurns turns_{platform_};
  // Members are destroyed in reverse order: the service goes first, then the log and the history
  // it was given as raw pointers, and the folder that holds the log file last.
  std::unique_ptr<ChangeHistory> history_;
  std::unique_ptr<TrafficLog> log_;
  std::unique_ptr<MqttService> service_;
};

TEST_F(MqttEventsTest, EachEntryOnceInOrderAtQos1NotRetained) {
  Start();
  history_->RelayChanged(1799056800250, u"R103", true);
  history_->RelayChanged(1799056800500, u"R103", false);
  history_->HeadEntered(1799056801000, u"R200");
  history_->MonitorLost(1799056802000);
  // The four entries were recorded before this one Update, so it has to publish a whole backlog
  // and not just the newest entry.
  service_->Update(true);
  const auto events = Events(broker_.Serve());
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].payload,
            "{\"seq\":1,\"time\":\"2027-01-04T10:00:00.250Z\",\"kind\":\"relay\",\"device\":\"R103\",\"state\":\"ON\"}");
  EXPECT_EQ(events[1].payload,
            "{\"seq\":2,\"time\":\"2027-01-04T10:00:00.500Z\",\"kind\":\"relay\",\"device\":\"R103\",\"state\":\"OFF\"}");
  EXPECT_EQ(events[2].payload, "{\"seq\":3,\"time\":\"2027-01-04T10:00:01.000Z\",\"kind\":\"head\",\"device\":\"R200\"}");
  EXPECT_EQ(events[3].payload, "{\"seq\":4,\"time\":\"2027-01-04T10:00:02.000Z\",\"kind\":\"monitor_lost\"}");
  for (const auto& e : events) {
    EXPECT_EQ(e.qos, 1);
    EXPECT_FALSE(e.retain);
  }
  service_->Update(true);
  EXPECT_TRUE(Events(broker_.Serve()).empty()) << "none twice";
}

TEST_F(MqttEventsTest, HeldWhileTheBrokerIsAwayAndSentInOrderWhenItIsBack) {
  Start();
  connection_.Drop("closed by the broker");
  // The entries are made while the connection is down, and the Update that follows meets them with
  // no broker to send to. ON and OFF alternate, so each entry is a real change.
  for (int i = 0; i < 5; ++i) history_->RelayChanged(1799056800000 + i, u"R100", i % 2 == 0);
  service_->Update(true);
  // 1000 ms is the back-off after a first loss; the Tick after it plays the timer that dials
  // again.
  now_ += 1000;
  connection_.Tick();
  ASSERT_TRUE(connection_.Dialing());
  connection_.Accept();
  const auto events = Events(broker_.Serve());
  ASSERT_EQ(events.size(), 5u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // The comma closes the number, so "seq":1 cannot match 10 or 12.
    EXPECT_NE(events[i].payload.find("\"seq\":" + std::to_string(i + 1) + ","), std::string::npos) << events[i].payload;
  }
}

TEST_F(MqttEventsTest, PastTheBoundTheOldestAreDroppedAndCounted) {
  Start();
  connection_.Drop("closed by the broker");
  const std::size_t over = 25;
  // The default history has to hold all of these: an entry lost there would never reach the
  // service's bound, and the logged count would be below 25.
  for (std::size_t i = 0; i < MqttSessionConfig{}.maxHeld + over; ++i) {
    history_->RelayChanged(1799056800000, u"R100", i % 2 == 0);
  }
  service_->Update(true);
  EXPECT_NE(Log().find("mqtt: 25 oldest events dropped while the broker is away (25 so far)"), std::string::npos)
      << Log().substr(0, 2000);
  now_ += 1000;
  connection_.Tick();
  connection_.Accept();
  const auto events = Events(broker_.Serve());
  ASSERT_EQ(events.size(), MqttSessionConfig{}.maxHeld);
  // Entries 1 to 25 are gone, so the first one sent is 26 and exactly maxHeld remain.
  EXPECT_NE(events.front().payload.find("\"seq\":26,"), std::string::npos) << events.front().payload;
}

TEST_F(MqttEventsTest, AGapInTheHistoryIsTold) {
  // With room for 3 entries, the 5 changes leave 3, 4 and 5 in the history. The service finds 1
  // and 2 missing from the sequence numbers and logs them, although the broker was connected
  // throughout.
  Start(3);
  for (int i = 0; i < 5; ++i) history_->RelayChanged(1799056800000, u"R100", i % 2 == 0);
  service_->Update(true);
  const auto events = Events(broker_.Serve());
  ASSERT_EQ(events.size(), 3u);
  EXPECT_NE(events.front().payload.find("\"seq\":3,"), std::string::npos);
  EXPECT_NE(Log().find("mqtt: 2 changes dropped from the history before they were published"), std::string::npos)
      << Log();
}

}  // namespace
}  // namespace veldrix

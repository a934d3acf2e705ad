// The peers' turns on their own: fake peers with requests that wait, and a
// platform that records the turns asked for and lets the test deliver them.
#include "peers/peer_turns.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace veldrix {
namespace {

class FakePlatform : public TurnPlatform {
 public:
  bool input = false;
  std::vector<std::uint32_t> asked;  // each ScheduleTurn's delay
  bool UserInputWaiting() override { return input; }
  void ScheduleTurn(std::uint32_t delayMs) override { asked.push_back(delayMs); }
};

// A peer with `waiting` requests; each turn answers one and notes it.
class FakePeer : public TurnTaker {
 public:
  FakePeer(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}
  int waiting = 0;
  bool blocked = false;
  std::function<void()> during;  // runs inside its next turn
  bool HasWaiting() const override { return waiting > 0; }
  TurnResult TakeTurn() override {
    if (blocked) return TurnResult::Blocked;
    --waiting;
    journal_.push_back(name_);
    if (during) {
      auto once = std::move(during);
      during = nullptr;
      once();
    }
    return TurnResult::Answered;
  }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
};

struct Rig {
  FakePlatform platform;
  PeerTurns turns{platform};
  std::vector<std::string> journal;
  FakePeer serial{"serial", journal};
  FakePeer tcp{"tcp", journal};
  Rig() {
    turns.Join(serial);
    turns.Join(tcp);
  }
  // Delivers the turns asked for without delay until none is left.
  void RunAll() {
    for (int guard = 0; guard < 1000 && !platform.asked.empty(); ++guard) {
      platform.asked.clear();
      turns.OnTurn();
    }
  }
};

TEST(PeerTurns, ARequestWithNothingElseWaitingIsAnsweredAtOnce) {
  Rig rig;
  rig.serial.waiting = 1;
  rig.turns.Waiting();
  EXPECT_EQ(rig.journal, (std::vector<std::string>{"serial"}));
  EXPECT_TRUE(rig.platform.asked.empty()) << "no extra hop for a peer that asks and waits";
}

TEST(PeerTurns, PeersTakeOneRequestEachInTurn) {
  Rig rig;
  rig.serial.waiting = 4;
  rig.turns.Waiting();  // one answered at once, the next turn asked for
  rig.tcp.waiting = 2;
  rig.turns.Waiting();  // a turn is on its way: nothing more now
  EXPECT_EQ(rig.journal.size(), 1u);
  rig.RunAll();
  EXPECT_EQ(rig.journal, (std::vector<std::string>{"serial", "tcp", "serial", "tcp", "serial", "serial"}));
}

TEST(PeerTurns, TheUsersInputGoesFirst) {
  Rig rig;
  rig.platform.input = true;
  rig.serial.waiting = 2;
  rig.turns.Waiting();
  EXPECT_TRUE(rig.journal.empty()) << "not even the first request before the click";
  ASSERT_EQ(rig.platform.asked, (std::vector<std::uint32_t>{0}));
  // The turn comes while the input still waits: it waits again.
  rig.platform.asked.clear();
  rig.turns.OnTurn();
  EXPECT_TRUE(rig.journal.empty());
  EXPECT_EQ(rig.platform.asked, (std::vector<std::uint32_t>{0}));
  rig.platform.input = false;
  rig.RunAll();
  EXPECT_EQ(rig.journal.size(), 2u);
}

TEST(PeerTurns, ATurnNeverRunsInsideAnother) {
  Rig rig;
  rig.serial.waiting = 1;
  rig.tcp.waiting = 1;
  // A modal box inside the action pumps messages: a turn delivered then, and
  // new requests, only wait.
  rig.serial.during = [&] {
    rig.turns.OnTurn();
    rig.serial.waiting = 1;
    rig.turns.Waiting();
    EXPECT_EQ(rig.journal, (std::vector<std::string>{"serial"}));
  };
  rig.turns.Waiting();
  rig.RunAll();
  EXPECT_EQ(rig.journal, (std::vector<std::string>{"serial", "tcp", "serial"}));
}

TEST(PeerTurns, BlockedPeersAreLookedAtAgainLaterWhileOthersGoOn) {
  Rig rig;
  rig.serial.waiting = 2;
  rig.serial.blocked = true;  // its send queue is full
  rig.turns.Waiting();
  EXPECT_TRUE(rig.journal.empty());
  EXPECT_EQ(rig.platform.asked, (std::vector<std::uint32_t>{PeerTurns::kBlockedRetryMs}));

  rig.platform.asked.clear();
  rig.tcp.waiting = 1;
  rig.turns.Waiting();
  EXPECT_EQ(rig.journal, (std::vector<std::string>{"tcp"}));
  rig.serial.blocked = false;
  rig.RunAll();
  EXPECT_EQ(rig.journal, (std::vector<std::string>{"tcp", "serial", "serial"}));
}

TEST(PeerTurns, WorkBetweenTurnsRunsBeforeEachAndAnErrorDoesNotStopThem) {
  Rig rig;
  int between = 0;
  std::vector<std::string> errors;
  rig.turns.SetBetweenTurns([&] { ++between; });
  rig.turns.SetErrorSink([&](const std::string& e) { errors.push_back(e); });
  rig.serial.waiting = 3;
  rig.serial.during = [] { throw std::runtime_error("the action failed"); };
  rig.turns.Waiting();
  rig.RunAll();
  EXPECT_EQ(rig.journal.size(), 3u);
  EXPECT_EQ(between, 3);
  EXPECT_EQ(errors, (std::vector<std::string>{"the action failed"}));
}

TEST(PeerTurns, APeerThatLeavesInItsTurnDoesNotBreakTheRound) {
  Rig rig;
  FakePeer modbus{"modbus", rig.journal};
  rig.turns.Join(modbus);
  rig.serial.waiting = 2;
  rig.tcp.waiting = 2;
  modbus.waiting = 1;
  rig.tcp.during = [&] { rig.turns.Leave(rig.tcp); };
  rig.turns.Waiting();
  rig.RunAll();
  EXPECT_EQ(rig.journal, (std::vector<std::string>{"serial", "tcp", "modbus", "serial"}));
}

}  // namespace
}  // namespace veldrix

#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veldrix {

// What one turn of a peer came to.
enum class TurnResult {
  Answered,  // one request was answered (or its held reply went out)
  Blocked,   // something waits, but it cannot go on yet (no room to send)
  Idle,      // nothing waited
};

// A peer whose requests wait to be answered, one a turn: the serial line, a
// TCP client, a Modbus client.
class TurnTaker {
 public:
  virtual ~TurnTaker() = default;
  // A request (or a reply held back) waits.
  virtual bool HasWaiting() const = 0;
  // Answers the oldest waiting request, its monitor action run to its end.
  virtual TurnResult TakeTurn() = 0;
};

// What the turns need of the platform, on the UI thread.
class TurnPlatform {
 public:
  virtual ~TurnPlatform() = default;
  // A click or a key of the user waits to be handled.
  virtual bool UserInputWaiting() = 0;
  // PeerTurns::OnTurn is to be called once, `delayMs` from now at the
  // earliest, after the user's input, the timers and the repaints that wait
  // by then. Asking again before the call changes nothing.
  virtual void ScheduleTurn(std::uint32_t delayMs) = 0;
};

// The peers take turns, one request each, in a fixed round: a peer that
// floods can hold another's reply for one action at most, and between any
// two requests the user's click or key goes first, so STOP takes effect after
// the action in hand. I/O-free; runs on the UI thread.
//
// - A peer tells Waiting() when it has something new. With nothing else
//   waiting and no input of the user pending, the request is answered at once,
//   inside that call (a peer that asks and waits pays no extra hop); otherwise
//   a turn is scheduled.
// - Each OnTurn answers one request, of the next peer in the round that has
//   one, and schedules the next turn while anything waits.
// - When every waiting peer is blocked, the turns look again kBlockedRetryMs
//   later.
// - A turn never runs inside another (a modal box that pumps messages in the
//   middle of an action only schedules).
class PeerTurns {
 public:
  static constexpr std::uint32_t kBlockedRetryMs = 20;

  explicit PeerTurns(TurnPlatform& platform) : platform_(platform) {}
  PeerTurns(const PeerTurns&) = delete;
  PeerTurns& operator=(const PeerTurns&) = delete;

  // A peer takes part until it leaves (before it is destroyed).
  void Join(TurnTaker& peer);
  void Leave(TurnTaker& peer);

  // `peer` has something new to answer.
  void Waiting();
  // The platform's scheduled call.
  void OnTurn();

  // Runs between two turns while something waits; a place for the owner to
  // do what must not starve behind a flood (a sampling cycle that is due).
  void SetBetweenTurns(std::function<void()> work) { betweenTurns_ = std::move(work); }
  // An error that escaped a peer's turn (UTF-8): the turns go on.
  void SetErrorSink(std::function<void(const std::string&)> sink) { errorSink_ = std::move(sink); }

  bool AnyWaiting() const;

 private:
  // A turn now, unless the user's click or key waits: then one later, after it.
  void TurnAfterTheUser();
  // Runs one turn, and schedules the next while anything waits.
  void RunTurn();
  void Schedule(std::uint32_t delayMs);

  TurnPlatform& platform_;
  std::vector<TurnTaker*> peers_;
  std::size_t next_ = 0;  // where the round goes on
  bool inTurn_ = false;
  bool scheduled_ = false;
  std::function<void()> betweenTurns_;
  std::function<void(const std::string&)> errorSink_;
};

}  // namespace veldrix

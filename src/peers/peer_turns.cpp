#include "peers/peer_turns.h"

#include <algorithm>
#include <exception>

namespace veldrix {

void PeerTurns::Join(TurnTaker& peer) {
  if (std::find(peers_.begin(), peers_.end(), &peer) == peers_.end()) peers_.push_back(&peer);
}

void PeerTurns::Leave(TurnTaker& peer) {
  const auto at = std::find(peers_.begin(), peers_.end(), &peer);
  if (at == peers_.end()) return;
  const auto index = static_cast<std::size_t>(at - peers_.begin());
  peers_.erase(at);
  // The round goes on with the peer that came after the one that left.
  if (index < next_) --next_;
  if (next_ >= peers_.size()) next_ = 0;
}

bool PeerTurns::AnyWaiting() const {
  return std::any_of(peers_.begin(), peers_.end(), [](const TurnTaker* p) { return p->HasWaiting(); });
}

void PeerTurns::Waiting() {
  // The turn in hand, or the one on its way, takes it up.
  if (inTurn_ || scheduled_) return;
  TurnAfterTheUser();
}

void PeerTurns::OnTurn() {
  scheduled_ = false;
  // A modal box opened inside a turn pumps messages: the turn in hand
  // schedules the next when it ends.
  if (inTurn_) return;
  if (!AnyWaiting()) return;
  TurnAfterTheUser();
}

void PeerTurns::TurnAfterTheUser() {
  // The platform puts what the user does before a turn it schedules.
  if (platform_.UserInputWaiting()) {
    Schedule(0);
    return;
  }
  if (betweenTurns_) betweenTurns_();
  RunTurn();
}

void PeerTurns::RunTurn() {
  inTurn_ = true;
  bool answered = false;
  bool blocked = false;
  for (std::size_t tried = 0; tried < peers_.size() && !answered; ++tried) {
    if (next_ >= peers_.size()) next_ = 0;
    TurnTaker* peer = peers_[next_];
    next_ = (next_ + 1) % peers_.size();
    if (!peer->HasWaiting()) continue;
    TurnResult result = TurnResult::Idle;
    try {
      result = peer->TakeTurn();
    } catch (const std::exception& e) {
      result = TurnResult::Answered;  // that request is gone either way
      if (errorSink_) errorSink_(e.what());
    }
    if (result == TurnResult::Answered) answered = true;
    if (result == TurnResult::Blocked) blocked = true;
  }
  inTurn_ = false;
  if (!AnyWaiting()) return;
  if (answered) {
    Schedule(0);
  } else if (blocked) {
    // Only blocked peers left: they are looked at again a little later.
    Schedule(kBlockedRetryMs);
  }
}

void PeerTurns::Schedule(std::uint32_t delayMs) {
  if (delayMs == 0) {
    if (scheduled_) return;
    scheduled_ = true;
  }
  platform_.ScheduleTurn(delayMs);
}

}  // namespace veldrix

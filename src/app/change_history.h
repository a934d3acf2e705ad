#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace veldrix {

// What an entry of the change history tells.
enum class HistoryKind {
  RelayChange,   // a relay turned ON or OFF (device, on)
  HeadEntry,     // a new head device was entered (device: the new head)
  MonitorLost,   // the monitor window is gone: its rows are not read
  MonitorFound,  // the monitor window is there again
  RowsCovered,   // something covers the rows: they are not read
  RowsInView,    // the rows are in view again
};

struct HistoryEntry {
  std::uint64_t sequence = 0;  // 1 for the first entry, one more for each after it
  std::int64_t utcMs = 0;      // when: milliseconds since the Unix epoch (UTC), as passed in
  HistoryKind kind = HistoryKind::RelayChange;
  std::u16string device;  // RelayChange: the relay; HeadEntry: the new head; otherwise empty
  bool on = false;        // RelayChange: its new state

  bool operator==(const HistoryEntry& other) const {
    return sequence == other.sequence && utcMs == other.utcMs && kind == other.kind && device == other.device &&
           on == other.on;
  }
};

// The last changes of the relays, kept in memory with their times, for the
// readers that care when a relay changed and not only what it is now. The
// times when nothing could be seen (the monitor lost, its rows covered) and
// the head entries that change which relays are seen are entries too, so that
// a gap in what was seen is never read as "no change".
//
// It holds the last `capacity` entries: each new one beyond them drops the
// oldest. Sequence numbers are never reused, so a reader that keeps the last
// one it saw asks for what came after it and learns from the first number it
// gets whether some were dropped meanwhile. Times are taken as given: a clock
// set back makes them step back, while the sequence keeps the order.
class ChangeHistory {
 public:
  static constexpr std::size_t kCapacity = 100000;

  explicit ChangeHistory(std::size_t capacity = kCapacity);

  // Each adds one entry and returns it.
  const HistoryEntry& RelayChanged(std::int64_t utcMs, const std::u16string& device, bool on);
  const HistoryEntry& HeadEntered(std::int64_t utcMs, const std::u16string& head);
  const HistoryEntry& MonitorLost(std::int64_t utcMs);
  const HistoryEntry& MonitorFound(std::int64_t utcMs);
  const HistoryEntry& RowsCovered(std::int64_t utcMs);
  const HistoryEntry& RowsInView(std::int64_t utcMs);

  // The entries kept whose sequence number is above `sequence`, oldest first,
  // at most `limit` of them: EntriesAfter(0) is all that is kept. When the
  // first one returned is not `sequence` + 1, the ones between were dropped.
  std::vector<HistoryEntry> EntriesAfter(std::uint64_t sequence, std::size_t limit = SIZE_MAX) const;

  // The relay changes recorded since the start, dropped ones included, as a
  // 16-bit counter that wraps from 65535 to 0.
  std::uint16_t RelayChangeCount() const { return relayChanges_; }
  // How many entries were dropped to make room.
  std::uint64_t Dropped() const { return dropped_; }
  // The sequence number of the newest entry (0: none yet).
  std::uint64_t LastSequence() const { return nextSequence_ - 1; }
  std::size_t Size() const { return entries_.size(); }
  std::size_t Capacity() const { return capacity_; }

 private:
  const HistoryEntry& Add(std::int64_t utcMs, HistoryKind kind, const std::u16string& device = {}, bool on = false);

  std::size_t capacity_;
  std::deque<HistoryEntry> entries_;  // sequence numbers one after the other, oldest first
  std::uint64_t nextSequence_ = 1;
  std::uint64_t dropped_ = 0;
  std::uint16_t relayChanges_ = 0;
};

}  // namespace veldrix

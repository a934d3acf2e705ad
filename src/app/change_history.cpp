/*
 * Records events in a bounded deque and serves them by sequence number. The recording methods all
 * end in Add, which evicts, numbers and appends; EntriesAfter then turns a sequence number into a
 * deque index by subtraction. That works only while the kept numbers have no gaps, so entries may
 * leave only from the front.
 */
#include "app/change_history.h"

#include <algorithm>

namespace veldrix {

// Zero is raised to 1, because Add would otherwise pop from an empty deque on its first call.
ChangeHistory::ChangeHistory(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

const HistoryEntry& ChangeHistory::Add(std::int64_t utcMs, HistoryKind kind, const std::u16string& device, bool on) {
  if (entries_.size() == capacity_) {
    entries_.pop_front();
    ++dropped_;
  }
  HistoryEntry entry;
  entry.sequence = nextSequence_++;
  entry.utcMs = utcMs;
  entry.kind = kind;
  entry.device = device;
  entry.on = on;
  entries_.push_back(std::move(entry));
  // The reference holds until this entry is itself dropped: adding or removing at a deque's ends
  // leaves references to the other elements valid.
  return entries_.back();
}

const HistoryEntry& ChangeHistory::RelayChanged(std::int64_t utcMs, const std::u16string& device, bool on) {
  ++relayChanges_;  // unsigned: wraps at 65536
  return Add(utcMs, HistoryKind::RelayChange, device, on);
}

const HistoryEntry& ChangeHistory::HeadEntered(std::int64_t utcMs, const std::u16string& head) {
  return Add(utcMs, HistoryKind::HeadEntry, head);
}

const HistoryEntry& ChangeHistory::MonitorLost(std::int64_t utcMs) { return Add(utcMs, HistoryKind::MonitorLost); }

const HistoryEntry& ChangeHistory::MonitorFound(std::int64_t utcMs) { return Add(utcMs, HistoryKind::MonitorFound); }

const HistoryEntry& ChangeHistory::RowsCovered(std::int64_t utcMs) { return Add(utcMs, HistoryKind::RowsCovered); }

const HistoryEntry& ChangeHistory::RowsInView(std::int64_t utcMs) { return Add(utcMs, HistoryKind::RowsInView); }

std::vector<HistoryEntry> ChangeHistory::EntriesAfter(std::uint64_t sequence, std::size_t limit) const {
  std::vector<HistoryEntry> out;
  if (entries_.empty() || sequence >= entries_.back().sequence || limit == 0) return out;
  const std::uint64_t oldest = entries_.front().sequence;
  // With 5, 6 and 7 kept, asking after 5 starts at index 1 and asking after 2 starts at 0. The
  // early return keeps this index below the size, so the subtraction below cannot wrap.
  const std::size_t first = sequence < oldest ? 0 : static_cast<std::size_t>(sequence + 1 - oldest);
  const std::size_t count = std::min(limit, entries_.size() - first);
  out.assign(entries_.begin() + static_cast<std::ptrdiff_t>(first),
             entries_.begin() + static_cast<std::ptrdiff_t>(first + count));
  return out;
}

}  // namespace veldrix

/*
 * Keeps one pending reading per row between calls: Land starts, confirms or clears it, and
 * FirstSeen only looks at it.
 */
#include "control/point_agreement.h"

namespace veldrix {

std::vector<PointChange> PointAgreement::Land(const PointReads& reads, std::uint64_t atMs,
                                              const DeviceStateTable& table) {
  std::vector<PointChange> changes;
  for (std::size_t i = 0; i < reads.size(); ++i) {
    Pending& pending = pending_[i];
    if (reads[i] == PointRead::Unread) {
      pending = Pending{};
      continue;
    }
    const bool on = reads[i] == PointRead::On;
    if (on == (table.curBits[i] != 0)) {
      pending = Pending{};
    } else if (pending.waiting && pending.on == on) {
      // With the table off, On read at 100 and again at 150 gives a change stamped 100.
      changes.push_back(PointChange{i, on, pending.atMs});
      pending = Pending{};
    } else {
      // A row already waiting gets here only if its table bit changed since that read.
      pending = Pending{true, on, atMs};
    }
  }
  return changes;
}

std::optional<std::uint64_t> PointAgreement::FirstSeen(std::size_t row, bool on) const {
  const Pending& pending = pending_[row];
  if (!pending.waiting || pending.on != on) return std::nullopt;
  return pending.atMs;
}

}  // namespace veldrix

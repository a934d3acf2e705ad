#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "control/sampling_cycle.h"
#include "device/state_table.h"

namespace veldrix {

// A relay change that two point reads in a row agreed on.
struct PointChange {
  std::size_t row = 0;
  bool on = false;
  std::uint64_t atMs = 0;  // the first of the two reads (monotonic)
};

// Decides which point reads are changes: a row whose read differs from the
// table's state becomes a change once the next read of it says the same,
// with the time of the first. A half-drawn row, or a read between two
// repaints, is never one read alone; a row not read in between starts over.
class PointAgreement {
 public:
  // The reads of one point read taken at `atMs`, against the table's states:
  // the changes they confirm (the table is not touched).
  std::vector<PointChange> Land(const PointReads& reads, std::uint64_t atMs, const DeviceStateTable& table);
  // Nothing read so far counts (a head entry, another geometry, STOP).
  void Forget() { pending_.fill(Pending{}); }
  // When a first read saw `row` as `on` and waits for the next to agree.
  std::optional<std::uint64_t> FirstSeen(std::size_t row, bool on) const;

 private:
  struct Pending {
    bool waiting = false;
    bool on = false;
    std::uint64_t atMs = 0;
  };
  std::array<Pending, kDeviceRows> pending_{};
};

}  // namespace veldrix

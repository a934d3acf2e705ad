#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace veldrix {

// The devices VELDRIX reads from the head device on: rows 1 to 32 of the grid pane.
constexpr std::size_t kDeviceRows = 32;

// What is known of the 32 devices of the device window. One per process (the
// main window owns it); all zero at start, never stored.
struct DeviceStateTable {
  std::array<std::uint8_t, kDeviceRows> curBits{};   // latest decoded states, 1 = ON
  std::array<std::uint8_t, kDeviceRows> prevBits{};  // what the change display compares against

  // Head device entry: all OFF, then prevBits := curBits.
  void Clear();
  // Packs word w (0 or 1) of curBits: bit j set for every non-zero entry 16*w+j.
  std::uint16_t PackWord(int w) const;
  // End of a sampling cycle.
  void CommitCycle() { prevBits = curBits; }
};

}  // namespace veldrix

/*
 * Resets the device states and packs them into 16-bit words.
 */
#include "device/state_table.h"

#include "device/device_address.h"

namespace veldrix {

void DeviceStateTable::Clear() {
  curBits.fill(0);
  prevBits = curBits;
}

std::uint16_t DeviceStateTable::PackWord(int w) const {
  std::int32_t sum = 0;
  for (int j = 0; j < 16; ++j) {
    // With only entries 16 and 19 set, word 1 gives 1 + 8 = 9.
    if (curBits[static_cast<std::size_t>(16 * w + j)] != 0) sum += IntPower(2, j);
  }
  return static_cast<std::uint16_t>(sum);
}

}  // namespace veldrix

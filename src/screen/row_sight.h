#pragma once
#include <array>
#include <cstdint>

namespace veldrix {

// What a sampling cycle could see of one device row of the grid pane.
enum class RowSight : std::uint8_t {
  Seen,       // both sample points showed the grid pane before and after the copy: decoded
  Unsampled,  // the geometry puts a sample point outside the capture: never decoded
  OffScreen,  // a sample point lies on no screen: kept
  Covered,    // another window was shown at a sample point: kept
  Settling,   // seen, but not by the cycle before: it may still show what covered it; kept until the next cycle
};

using RowSights = std::array<RowSight, 32>;

// Every row seen: what is assumed before the first cycle.
inline RowSights AllRowsSeen() {
  RowSights rows;
  rows.fill(RowSight::Seen);
  return rows;
}

}  // namespace veldrix

#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "device/state_table.h"

namespace veldrix {

// Why READ's words are not the monitor as it is now, or Live when they are.
// The values are input register 3's numbers; HealthWord gives STAT's words.
enum class HealthReason : std::uint16_t {
  Live = 0,       // "OK": the last sampling cycle read every row
  Stopped = 1,    // the service is stopped
  Pending = 2,    // a head waits to be entered, or the rows have not repainted since they came back
  NoWindow = 3,   // no monitor window
  Hidden = 4,     // the grid pane is not visible
  Minimized = 5,  // the monitor window is minimized
  Capture = 6,    // the screen copy failed
  Covered = 7,    // rows under another window or off the screen
  Stale = 8,      // the last sample that read the monitor is too old
};
// "OK", "STOPPED", "PENDING", "NOWINDOW", "HIDDEN", "MINIMIZED", "CAPTURE", "COVERED", "STALE".
const char* HealthWord(HealthReason reason);

// Whether the words a READ gives come from the monitor as it is now.
struct SampleHealth {
  bool live = false;          // the last sampling cycle read the monitor
  std::uint64_t ageMs = 0;    // live: how long ago that was
  HealthReason reason = HealthReason::Stopped;  // Live when live
};

// What a look at the monitor gave of each row of the device window: its
// state (true = ON), or nothing when the row could not be read then.
using RowStates = std::array<std::optional<bool>, kDeviceRows>;

// What the commands ask of the rest of the program: the lines' (CommandProtocol)
// and the Modbus requests' (ModbusServer) alike. Every action acts on what the
// monitor shows at that moment, never on states an earlier action made stale.
class CommandHandler {
 public:
  virtual ~CommandHandler() = default;
  // STAT: how fresh the READ words are.
  virtual SampleHealth Health() = 0;
  // The head device the monitor took (the first field of a READ reply, the
  // head of every row clicked), not a text typed and not yet entered.
  virtual std::u16string HeadDevice() = 0;
  // DEVN: `device` becomes the head device and is entered into the monitor.
  // False, with nothing typed, for a text that is not a device address the
  // monitor shows back the same (CheckDeviceText); false too unless the
  // monitor got all of the input.
  virtual bool EnterHeadDevice(const std::u16string& device) = 0;
  // BTRV: `device`, a device of the device window, is inverted in the
  // monitor. True once a look shows its row the other way; false, with
  // nothing sent, for a text that is no device address, a device outside the
  // window or a row that cannot be read; false too when the monitor did not
  // take the input or did not show the row inverted within kConfirmMs.
  virtual bool InvertDevice(const std::u16string& device) = 0;
};

// How long after an inversion VELDRIX waits for the monitor to show it (and
// for a row that cannot be read to become readable) before it calls the
// write failed.
constexpr std::uint32_t kConfirmMs = 2000;
// How often the monitor is looked at meanwhile.
constexpr std::uint32_t kLookAgainMs = 100;

}  // namespace veldrix

#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "device/state_table.h"

namespace veldrix {

enum class CommandKind { Cpu, Read, Stat, EnterHead, Invert, Unknown };

struct Command {
  CommandKind kind = CommandKind::Unknown;
  std::u16string device;  // EnterHead, Invert: the device text after the command word
};

// A decoded line as a command: characters up to U+0020 are trimmed at both
// ends, then "CPU", "READ" and "STAT" must match exactly, and a line that begins with
// "DEVN" or "BTRV" carries the device from its sixth character on.
Command ParseCommand(const std::u16string& decodedLine);

// Whether the words a READ gives come from the monitor as it is now.
struct SampleHealth {
  bool live = false;          // the last sampling cycle read the monitor
  std::uint64_t ageMs = 0;    // live: how long ago that was
  // Not live: one word (STOPPED, PENDING, NOWINDOW, HIDDEN, MINIMIZED, COVERED, CAPTURE, STALE).
  std::string reason = "STOPPED";
};

// What a look at the monitor gave of each row of the device window: its
// state (true = ON), or nothing when the row could not be read then.
using RowStates = std::array<std::optional<bool>, kDeviceWindowSize>;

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

// The command protocol: one line in, its action run, its reply out. It keeps
// the words of the last READ its peer received, which the next READ reports
// as the previous pair: each link (the serial port, a TCP client) has its own.
class CommandProtocol {
 public:
  explicit CommandProtocol(const DeviceStateTable& table) : table_(table) {}

  // Answers one decoded line and returns the reply, CR LF included. An action
  // runs to its end before this returns; "OK" only when the monitor got its
  // input, "??" when it did not.
  std::u16string AnswerLine(const std::u16string& decodedLine, CommandHandler& handler);
  // Once the reply has gone to the port: after a READ its words become the
  // previous pair. A reply that could not be sent leaves them as they were,
  // so they stay what the peer last received.
  void ReplySent();
  // Another peer is at the other end (a new TCP client): its first READ
  // reports 0000 0000 as the previous pair, not the words someone else got.
  void ForgetPeer() {
    words_ = {};
    lastWasRead_ = false;
  }

  // [0], [1]: the words of the last READ answered; [2], [3]: those of the READ
  // before, as its peer received them.
  const std::array<std::uint16_t, 4>& ReadWords() const { return words_; }

 private:
  const DeviceStateTable& table_;
  std::array<std::uint16_t, 4> words_{};
  bool lastWasRead_ = false;
};

// Upper-case hex digits, at least 4: exactly 4 for 16-bit values.
std::u16string Hex4(unsigned value);

}  // namespace veldrix

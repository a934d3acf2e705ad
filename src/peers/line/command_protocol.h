#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "device/state_table.h"
#include "peers/command_handler.h"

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

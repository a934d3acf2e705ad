#pragma once
#include <string>

#include "device/state_table.h"

namespace veldrix {

enum class MonitorAction { None, HeadDeviceEntry, DeviceInversion };

struct Answer {
  MonitorAction action = MonitorAction::None;
  std::u16string reply;  // ends with CR LF
};

// Where the head device text (Edit5) and the target device text (Edit11) live.
class DeviceTexts {
 public:
  virtual ~DeviceTexts() = default;
  virtual std::u16string HeadDevice() = 0;
  virtual void SetHeadDevice(const std::u16string& text) = 0;
  virtual std::u16string TargetDevice() = 0;
  virtual void SetTargetDevice(const std::u16string& text) = 0;
};

// The command protocol: a line in, its changes made, a monitor action and a reply out.
class CommandProtocol {
 public:
  CommandProtocol(DeviceStateTable& table, DeviceTexts& texts) : table_(table), texts_(texts) {}

  // `decodedLine` is the received line already decoded from the ANSI code page.
  // Trims chars <= U+0020 at both ends, then matches CPU / READ / BTRV / DEVN.
  Answer AnswerLine(const std::u16string& decodedLine);
  // Once the reply has been sent: after a READ its words become the previous pair.
  void ReplySent();

 private:
  DeviceStateTable& table_;
  DeviceTexts& texts_;
  bool lastWasRead_ = false;
};

// Upper-case hex digits, at least 4 (IntToHex(v, 4)): exactly 4 for 16-bit values.
std::u16string Hex4(unsigned value);

}  // namespace veldrix

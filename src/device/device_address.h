#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace veldrix {

// A device address text is a letter followed by a decimal number packing
// channel (number div 100) and bit (number mod 100, 0..15 for real devices).
std::u16string DeviceLetter(const std::u16string& device);        // first char or ""
std::int32_t DeviceNumber(const std::u16string& device);          // rest by IntFromText, default 0
std::u16string DeviceText(const std::u16string& letter, std::int32_t number);  // letter + "%.3d"

// The largest device number a head or a target may have: channel 9999, bit 15.
constexpr std::int32_t kMaxDeviceNumber = 999915;

// Why a text is not a device address VELDRIX may type into the monitor.
enum class DeviceTextFault {
  None,
  Empty,         // nothing at all
  NoLetter,      // the first character is not a capital letter A-Z
  NotDecimal,    // after the letter: not only the digits 0-9 (a sign, a space, a point, a hex prefix)
  NotCanonical,  // fewer than three digits, or a leading zero beyond them: the monitor would show it otherwise
  BitOutOfRange, // the bit part (number mod 100) is above 15
  TooLarge,      // above kMaxDeviceNumber
};

// Whether `text` is a device address text that the monitor takes as typed and
// shows back the same: one capital letter, then the device number in decimal
// as DeviceText formats it (at least three digits), its bit part 0 to 15 and
// the number at most kMaxDeviceNumber. "R100", "R005", "R1000" pass; "", "R",
// "R1", "R-1", "R100.", "r100", "R$10", "R0100", "R120" do not.
DeviceTextFault CheckDeviceText(const std::u16string& text);
// For the log and the status bar: why it is not one ("" for None).
const char* DeviceTextFaultText(DeviceTextFault fault);

// Forward map: the device at index k (0..31) of the window that starts at `head`.
std::u16string DeviceAtIndex(const std::u16string& head, int k);
// Inverse map: index of `target` in the window of `head`; any signed value.
std::int32_t IndexOfDevice(const std::u16string& head, const std::u16string& target);

// Steppers; std::nullopt means "no change". Target steps: +1, +100, -1, -100.
std::optional<std::u16string> StepTarget(const std::u16string& head, const std::u16string& target, int step);
// Head steps: +100, +1000, -100, -1000.
std::optional<std::u16string> StepHead(const std::u16string& head, int step);

// Integer power by repeated multiplication; exponent <= 0 gives 1.
std::int32_t IntPower(std::int32_t base, std::int32_t exponent);

}  // namespace veldrix

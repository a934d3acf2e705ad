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

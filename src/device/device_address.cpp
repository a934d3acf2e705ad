#include "device/device_address.h"

#include "text/int_text.h"

namespace veldrix {

namespace {

// Device arithmetic runs in 64 bits; a result outside 32 bits wraps like the
// 32-bit arithmetic it stands for, but without undefined behaviour.
std::int32_t Wrap32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// C++ division already truncates toward zero and gives the remainder the sign
// of the dividend, which is what channel and bit need.
std::int64_t Channel(std::int64_t number) { return number / 100; }
std::int64_t Bit(std::int64_t number) { return number % 100; }

std::u16string DeviceTextOf(const std::u16string& letter, std::int64_t number) {
  return DeviceText(letter, Wrap32(number));
}

}  // namespace

std::u16string DeviceLetter(const std::u16string& device) {
  return device.substr(0, device.empty() ? 0 : 1);
}

std::int32_t DeviceNumber(const std::u16string& device) {
  if (device.empty()) return 0;
  return IntFromText(device.substr(1), 0);
}

std::u16string DeviceText(const std::u16string& letter, std::int32_t number) {
  // "%.3d": at least three digits, the sign ahead of the zero padding.
  const std::int64_t wide = number;
  std::u16string digits = IntToText(wide < 0 ? -wide : wide);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), u'0');
  return letter + (number < 0 ? u"-" : u"") + digits;
}

DeviceTextFault CheckDeviceText(const std::u16string& text) {
  if (text.empty()) return DeviceTextFault::Empty;
  if (text[0] < u'A' || text[0] > u'Z') return DeviceTextFault::NoLetter;
  const std::u16string digits = text.substr(1);
  if (digits.empty()) return DeviceTextFault::NotCanonical;
  for (char16_t c : digits)
    if (c < u'0' || c > u'9') return DeviceTextFault::NotDecimal;
  // More digits than the largest number has can only be too large or padded.
  if (digits.size() > 6) {
    return digits.find_first_not_of(u'0') < digits.size() - 6 ? DeviceTextFault::TooLarge
                                                                : DeviceTextFault::NotCanonical;
  }
  std::int32_t number = 0;
  for (char16_t c : digits) number = number * 10 + (c - u'0');
  if (DeviceText(text.substr(0, 1), number) != text) return DeviceTextFault::NotCanonical;
  if (number > kMaxDeviceNumber) return DeviceTextFault::TooLarge;
  if (number % 100 > 15) return DeviceTextFault::BitOutOfRange;
  return DeviceTextFault::None;
}

const char* DeviceTextFaultText(DeviceTextFault fault) {
  switch (fault) {
    case DeviceTextFault::None: return "";
    case DeviceTextFault::Empty: return "no device given";
    case DeviceTextFault::NoLetter: return "a device begins with a capital letter A-Z";
    case DeviceTextFault::NotDecimal: return "the number is not decimal digits only";
    case DeviceTextFault::NotCanonical: return "the number must have three digits or more, with no extra leading zero";
    case DeviceTextFault::BitOutOfRange: return "its bit part (the number's last two digits) is above 15";
    case DeviceTextFault::TooLarge: return "the number is too large";
  }
  return "";
}

std::u16string DeviceAtIndex(const std::u16string& head, int k) {
  const std::int64_t n = DeviceNumber(head);
  std::int64_t channel = Channel(n) + k / 16;
  std::int64_t bit = Bit(n) + k % 16;
  if (bit >= 16) {
    channel += bit / 16;
    bit %= 16;
  }
  return DeviceTextOf(DeviceLetter(head), channel * 100 + bit);
}

std::int32_t IndexOfDevice(const std::u16string& head, const std::u16string& target) {
  const std::int64_t h = DeviceNumber(head);
  const std::int64_t t = DeviceNumber(target);
  return Wrap32((Channel(t) - Channel(h)) * 16 + (Bit(t) - Bit(h)));
}

std::optional<std::u16string> StepTarget(const std::u16string& head, const std::u16string& target, int step) {
  const std::int64_t h = DeviceNumber(head);
  const std::int64_t t = DeviceNumber(target);
  if (t - h >= 200) return std::nullopt;

  std::int64_t channel = Channel(t);
  std::int64_t bit = Bit(t);
  const std::int64_t headChannel = Channel(h);
  switch (step) {
    case 1:
      if (++bit >= 16) {
        ++channel;
        bit = 0;
      }
      break;
    case 100:
      ++channel;
      break;
    case -1:
      if (--bit < 0) {
        --channel;
        bit = 15;
      }
      break;
    case -100:
      --channel;
      break;
    default:
      return std::nullopt;
  }

  if (step > 0) {
    if (channel - headChannel >= 2 || bit >= 16) return std::nullopt;
  } else {
    if (channel < headChannel || bit < 0) return std::nullopt;
  }
  return DeviceTextOf(DeviceLetter(head), channel * 100 + bit);
}

std::optional<std::u16string> StepHead(const std::u16string& head, int step) {
  const std::int64_t n = DeviceNumber(head);
  std::int64_t channel = Channel(n);
  const std::int64_t bit = Bit(n);
  switch (step) {
    case 100: channel += 1; break;
    case 1000: channel += 10; break;
    case -100: channel -= 1; break;
    case -1000: channel -= 10; break;
    default: return std::nullopt;
  }
  // Only the downward steps have a bound; the upward ones never refuse.
  if (step < 0 && (channel < 0 || bit < 0)) return std::nullopt;
  return DeviceTextOf(DeviceLetter(head), channel * 100 + bit);
}

std::int32_t IntPower(std::int32_t base, std::int32_t exponent) {
  // Square-and-multiply in unsigned 32 bits: the same value as repeated
  // multiplication with 32-bit wrap-around, in few steps even for huge exponents.
  std::uint32_t result = 1;
  if (exponent <= 0) return 1;
  std::uint32_t factor = static_cast<std::uint32_t>(base);
  auto e = static_cast<std::uint32_t>(exponent);
  while (e != 0) {
    if (e & 1u) result *= factor;
    factor *= factor;
    e >>= 1;
  }
  return static_cast<std::int32_t>(result);
}

}  // namespace veldrix

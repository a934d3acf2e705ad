#pragma once
#include <cstdint>
#include <string>

namespace veldrix {

// The one rule by which every integer text of the program is read (device
// numbers, the geometry fields, the port number, the settings file): leading
// U+0020 spaces, one optional sign, then decimal digits or a hex prefix and hex
// digits; nothing may follow. Kept: the prefixes "$", "x", "X", "0x" and "0X"
// all mean hex, and hex values that fit in 32 bits are two's complement, as
// settings files in use have them. Anything else, including out-of-range
// decimals, yields `def`.
std::int32_t IntFromText(const std::u16string& text, std::int32_t def);

// Plain decimal text of an integer ("-8", "0", "475"); used for display and saving.
std::u16string IntToText(std::int64_t value);

}  // namespace veldrix

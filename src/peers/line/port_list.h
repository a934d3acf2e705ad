#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "peers/byte_port.h"

namespace veldrix {

// The ports from `first` to `last` that can be opened now, in order.
std::vector<std::uint16_t> AvailablePorts(PortCatalog& catalog, std::uint16_t first, std::uint16_t last);

// The port list's entry for port n: "COM3." for 3.
std::u16string PortEntryText(std::uint16_t n);

// The port number in the port box's text: "COM12." gives 12. Kept: the first
// three characters and the last one are cut off whatever they are, so a typed
// "COM7" reads as "" and gives the default 4; the result keeps its low 16 bits.
std::uint16_t PortNumberFromText(const std::u16string& text);

}  // namespace veldrix

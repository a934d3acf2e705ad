/*
 * Probes a catalog for usable port numbers and turns a number into its list entry and back.
 */
#include "peers/line/port_list.h"

#include "text/int_text.h"

namespace veldrix {

std::vector<std::uint16_t> AvailablePorts(PortCatalog& catalog, std::uint16_t first, std::uint16_t last) {
  std::vector<std::uint16_t> ports;
  // The counter is wider than the port type, so with last = 65535 it reaches 65536 and the loop
  // ends.
  for (std::uint32_t n = first; n <= last; ++n) {
    if (catalog.IsAvailable(static_cast<std::uint16_t>(n))) ports.push_back(static_cast<std::uint16_t>(n));
  }
  return ports;
}

std::u16string PortEntryText(std::uint16_t n) { return u"COM" + IntToText(n) + u"."; }

std::uint16_t PortNumberFromText(const std::u16string& text) {
  std::u16string digits;
  if (text.size() > 4) digits = text.substr(3, text.size() - 4);
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(IntFromText(digits, 4)) & 0xFFFFu);
}

}  // namespace veldrix

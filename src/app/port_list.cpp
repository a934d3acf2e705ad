#include <string>

#include "app/form4.h"
#include "device/int_text.h"

namespace veldrix {

std::uint16_t PortNumberFromText(const std::u16string& text) {
  // "COM12." -> "12": the prefix and the entry's full stop go; a typed text
  // loses its last character whatever it is.
  std::u16string digits;
  if (text.size() > 4) digits = text.substr(3, text.size() - 4);
  return static_cast<std::uint16_t>(static_cast<std::uint32_t>(StrToIntDef(digits, 4)) & 0xFFFFu);
}

std::u16string PortEntryText(std::uint16_t n) { return u"COM" + IntToText(n) + u"."; }

void TForm4::FillPortList() {
  // Port 0 is never a real port, but the scan starts there all the same.
  for (std::uint16_t n = 0; n <= 32; ++n) {
    if (port_.PortAvailable(n)) view_.AddComboItem(PortEntryText(n));
  }
}

}  // namespace veldrix

// Modbus requests and responses as the traffic log shows them.
#include <cstdio>
#include <string>

#include "peers/modbus/modbus_server.h"

namespace veldrix {

namespace {

constexpr std::uint8_t kReadDeviceId = 14;

// High byte first, as Modbus sends its 16-bit fields: 0x01 0x2C gives 300. Nothing is checked
// here, so at + 1 must lie inside the bytes.
std::uint16_t WordAt(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) | static_cast<std::uint8_t>(bytes[at + 1]));
}

// Plain char may be signed; without the cast a byte such as 0xFF could come out as -1 once
// widened.
std::uint8_t ByteAt(const std::string& bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

std::string Number(unsigned value) { return std::to_string(value); }

std::string TwoDigits(unsigned value) { return (value < 10 ? "0" : "") + Number(value); }

// "coil 5", "coils 0..31"; a quantity of 0 says so.
std::string Range(const char* one, const char* many, unsigned start, unsigned quantity) {
  if (quantity == 1) return std::string(one) + " " + Number(start);
  // Handled apart because start + quantity - 1 would name the address before start, and at start 0
  // would wrap to the largest unsigned value.
  if (quantity == 0) return std::string(many) + " from " + Number(start) + ", quantity 0";
  // The sum is taken in unsigned, not in 16 bits, so a request past the address space shows as it
  // was asked: start 65535 with quantity 2 gives 65535..65536.
  return std::string(many) + " " + Number(start) + ".." + Number(start + quantity - 1);
}

// A log line shows at least as many values as the table has (a request that
// carries more is refused): the rest is cut to "...".
constexpr unsigned kShownBits = 32;
constexpr unsigned kShownWords = 8;

// Bits in address order, in groups of four: "1001 0000".
std::string BitsText(const std::string& bytes, std::size_t from, unsigned quantity) {
  std::string text;
  // Stops at the quantity or at the end of the bytes, whichever comes first, so a PDU cut short
  // shows just the bits it holds.
  for (unsigned i = 0; i < quantity && from + i / 8 < bytes.size(); ++i) {
    // Tested before bit 33 is added: exactly 32 bits get no "...", and neither does a larger
    // quantity whose bytes end there.
    if (i == kShownBits) return text + " ...";
    if (i > 0 && i % 4 == 0) text.push_back(' ');
    // The lowest bit of a byte is its first address, so 0x09 reads "1001 0000", the reverse of how
    // the byte is usually written.
    text.push_back(((ByteAt(bytes, from + i / 8) >> (i % 8)) & 1u) ? '1' : '0');
  }
  return text;
}

// Register values in decimal, as most Modbus tools show them.
std::string WordsText(const std::string& bytes, std::size_t from, unsigned quantity) {
  std::string text;
  // Both bytes of a register must be present: with three value bytes, one register is shown and
  // the odd byte is left out.
  for (unsigned i = 0; i < quantity && from + 2 * i + 1 < bytes.size(); ++i) {
    if (i == kShownWords) return text + " ...";
    if (i > 0) text.push_back(' ');
    text += Number(WordAt(bytes, from + 2 * i));
  }
  return text;
}

// A device identification value, quoted; bytes beyond printable ASCII as \xNN.
std::string Quoted(const std::string& bytes) {
  std::string text = "\"";
  for (const char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    // The quote and the backslash are escaped as well, so a quote inside a value can't be taken
    // for the closing one: a"b is shown as "a\x22b".
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      text.push_back(c);
    } else {
      // An escape takes four characters and the terminating zero, because b is at most 0xFF.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      text += hex;
    }
  }
  return text + "\"";
}

// Gives null for a function without a name here. Malformed builds a string straight from the
// result, so a function passed to it needs an entry in this switch.
const char* FunctionName(std::uint8_t function) {
  switch (static_cast<ModbusFunction>(function)) {
    case ModbusFunction::ReadCoils: return "read coils";
    case ModbusFunction::ReadDiscreteInputs: return "read discrete inputs";
    case ModbusFunction::ReadHoldingRegisters: return "read holding registers";
    case ModbusFunction::ReadInputRegisters: return "read input registers";
    case ModbusFunction::WriteSingleCoil: return "write coil";
    case ModbusFunction::WriteSingleRegister: return "write holding register";
    case ModbusFunction::WriteMultipleCoils: return "write coils";
    case ModbusFunction::WriteMultipleRegisters: return "write holding registers";
    case ModbusFunction::EncapsulatedInterface: return "read device identification";
  }
  return nullptr;
}

// The function code is not counted as data: a read coils PDU of 4 bytes gives "read coils,
// malformed: 3 data bytes". pduSize must be at least 1, or the subtraction wraps.
std::string Malformed(std::uint8_t function, std::size_t pduSize) {
  return std::string(FunctionName(function)) + ", malformed: " + Number(static_cast<unsigned>(pduSize - 1)) +
         " data bytes";
}

// The names start with a space because they are put right after the number; an unknown code adds
// nothing and leaves the number alone.
const char* ExceptionName(std::uint8_t code) {
  switch (static_cast<ModbusException>(code)) {
    case ModbusException::IllegalFunction: return " illegal function";
    case ModbusException::IllegalDataAddress: return " illegal data address";
    case ModbusException::IllegalDataValue: return " illegal data value";
    case ModbusException::ServerDeviceFailure: return " server device failure";
  }
  return "";
}

// Null tells the caller to show the object by its number instead.
const char* ObjectName(std::uint8_t id) {
  switch (id) {
    case 0: return "VendorName";
    case 1: return "ProductCode";
    case 2: return "MajorMinorRevision";
  }
  return nullptr;
}

// "write coils 0..7 = 1001 0000" and "write holding registers 0..1 = 100 200",
// with what does not add up said after it.
std::string DescribeMultipleWrite(const std::string& pdu) {
  // The caller has made sure of the six fixed bytes: function, start (2), quantity (2) and byte
  // count. The values start at 6.
  const std::uint8_t function = ByteAt(pdu, 0);
  const bool coils = function == static_cast<std::uint8_t>(ModbusFunction::WriteMultipleCoils);
  const unsigned start = WordAt(pdu, 1);
  const unsigned quantity = WordAt(pdu, 3);
  const std::size_t byteCount = ByteAt(pdu, 5);
  std::string text = "write " + (coils ? Range("coil", "coils", start, quantity)
                                       : Range("holding register", "holding registers", start, quantity));
  // How many values are shown depends on the quantity and the bytes present, not on the byte
  // count, so a wrong count doesn't hide them.
  const std::string values = coils ? BitsText(pdu, 6, quantity) : WordsText(pdu, 6, quantity);
  if (!values.empty()) text += " = " + values;
  // Coils are packed eight to a byte and rounded up, so 10 coils need 2 bytes; 3 registers need 6.
  const std::size_t wantedBytes = coils ? (quantity + 7) / 8 : 2 * quantity;
  // The byte count is held against both the quantity and the bytes that came. Two registers from 0
  // with count 4 but three value bytes, the first two holding 100, give "write holding registers
  // 0..1 = 100 (byte count 4, 3 value bytes)".
  if (byteCount != wantedBytes || pdu.size() != 6 + byteCount) {
    text += " (byte count " + Number(static_cast<unsigned>(byteCount)) + ", " +
            Number(static_cast<unsigned>(pdu.size() - 6)) + " value bytes)";
  }
  return text;
}

std::string DescribeDeviceIdRequest(const std::string& pdu) {
  const std::uint8_t code = ByteAt(pdu, 2);
  const std::uint8_t object = ByteAt(pdu, 3);
  static const char* const kCategories[] = {"basic", "regular", "extended"};
  // Codes 1 to 3 ask for a category of objects starting at the given one, while 4 asks for that
  // single object. The bounds also keep code - 1 inside the table.
  if (code >= 1 && code <= 3) {
    return "read device identification, " + std::string(kCategories[code - 1]) + ", from object " + Number(object);
  }
  if (code == 4) return "read device identification, object " + Number(object);
  return "read device identification, code " + Number(code) + ", object " + Number(object);
}

std::string DescribeDeviceIdResponse(const std::string& pdu) {
  // Function, MEI type, code, conformity level, more follows, next object id, number of objects.
  if (pdu.size() < 7) return "device identification, malformed";
  // This is what the response claims to hold; the size checks in the loop decide how far it can be
  // followed.
  const unsigned count = ByteAt(pdu, 6);
  std::string text = "device identification:";
  std::size_t at = 7;
  for (unsigned i = 0; i < count; ++i) {
    // The id and length bytes must be there before they are read, and then the value they
    // announce. Objects already read stay in the text when either check fails.
    if (at + 2 > pdu.size()) return text + " (cut short)";
    const std::uint8_t id = ByteAt(pdu, at);
    const std::size_t length = ByteAt(pdu, at + 1);
    if (at + 2 + length > pdu.size()) return text + " (cut short)";
    const char* name = ObjectName(id);
    text += (i > 0 ? ", " : " ") + (name ? std::string(name) : "object " + Number(id)) + " " +
            Quoted(pdu.substr(at + 2, length));
    // Objects vary in length, so the next one is found from this one: at 7 with a 5-byte value, it
    // starts at 14.
    at += 2 + length;
  }
  return text;
}

}  // namespace

// Picks the wording by function code. Each case checks the PDU size before it reads fields, since
// the byte helpers don't.
std::string DescribeModbusRequest(const ModbusAdu& request) {
  const std::string& pdu = request.pdu;
  if (pdu.empty()) return "no function code";
  const std::uint8_t function = ByteAt(pdu, 0);
  switch (static_cast<ModbusFunction>(function)) {
    case ModbusFunction::ReadCoils:
    case ModbusFunction::ReadDiscreteInputs:
    case ModbusFunction::ReadHoldingRegisters:
    case ModbusFunction::ReadInputRegisters: {
      // One function byte and two words, address and quantity; any other size is not read further.
      if (pdu.size() != 5) return Malformed(function, pdu.size());
      static const char* const kOne[] = {"coil", "discrete input", "holding register", "input register"};
      static const char* const kMany[] = {"coils", "discrete inputs", "holding registers", "input registers"};
      // Functions 1 to 4 are in the order of both tables, so function - 1 picks the name.
      return "read " + Range(kOne[function - 1], kMany[function - 1], WordAt(pdu, 1), WordAt(pdu, 3));
    }
    case ModbusFunction::WriteSingleCoil: {
      if (pdu.size() != 5) return Malformed(function, pdu.size());
      const std::uint16_t value = WordAt(pdu, 3);
      // 0xFF00 and 0 are the two values Modbus defines for a coil; another one is shown as a
      // number, so 1 reads "value 1".
      const std::string state = value == 0xFF00 ? "ON" : value == 0 ? "OFF" : "value " + Number(value);
      return "write coil " + Number(WordAt(pdu, 1)) + " " + state;
    }
    case ModbusFunction::WriteSingleRegister:
      if (pdu.size() != 5) return Malformed(function, pdu.size());
      return "write holding register " + Number(WordAt(pdu, 1)) + " = " + Number(WordAt(pdu, 3));
    case ModbusFunction::WriteMultipleCoils:
    case ModbusFunction::WriteMultipleRegisters:
      // Only the fixed part is required here; missing or surplus value bytes are reported by
      // DescribeMultipleWrite.
      if (pdu.size() < 6) return Malformed(function, pdu.size());
      return DescribeMultipleWrite(pdu);
    case ModbusFunction::EncapsulatedInterface:
      // Another MEI type has its own layout, so it is named before the size is checked. A lone
      // function byte has no type and falls to the malformed case.
      if (pdu.size() >= 2 && ByteAt(pdu, 1) != kReadDeviceId) return "function 43, MEI type " + Number(ByteAt(pdu, 1));
      if (pdu.size() != 4) return Malformed(function, pdu.size());
      return DescribeDeviceIdRequest(pdu);
  }
  return "function " + TwoDigits(function) + ", " + Number(static_cast<unsigned>(pdu.size() - 1)) + " data bytes";
}

std::string DescribeModbusResponse(const ModbusAdu& request, const std::string& response) {
  // The response is a whole ADU with its header. Needing more than the header also guarantees the
  // function byte read below.
  if (response.size() <= ModbusAdu::kHeaderSize) return "no response";
  const std::string pdu = response.substr(ModbusAdu::kHeaderSize);
  const std::uint8_t function = ByteAt(pdu, 0);
  // An exception returns the function code with its high bit set, so a refused function 3 comes
  // back as 0x83. This must precede the comparison with the request, which would call it unasked.
  if ((function & 0x80) != 0) {
    if (pdu.size() < 2) return "exception without a code";
    const std::uint8_t code = ByteAt(pdu, 1);
    return "exception " + TwoDigits(code) + ExceptionName(code);
  }
  const std::string& asked = request.pdu;
  // What the response holds is read by the request it answers.
  if (asked.empty() || ByteAt(asked, 0) != function) return "function " + TwoDigits(function) + ", unasked";
  switch (static_cast<ModbusFunction>(function)) {
    case ModbusFunction::ReadCoils:
    case ModbusFunction::ReadDiscreteInputs: {
      // Without address and quantity in the request the values can't be placed, so the general
      // text at the end is used.
      if (asked.size() < 5) break;
      const unsigned quantity = WordAt(asked, 3);
      const char* one = function == 1 ? "coil" : "discrete input";
      const char* many = function == 1 ? "coils" : "discrete inputs";
      // Values start after the function and byte count. The requested quantity leaves out padding
      // bits: 10 coils come in 2 bytes, and the last 6 bits are not shown.
      return Range(one, many, WordAt(asked, 1), quantity) + " = " + BitsText(pdu, 2, quantity);
    }
    case ModbusFunction::ReadHoldingRegisters:
    case ModbusFunction::ReadInputRegisters: {
      if (asked.size() < 5) break;
      const unsigned quantity = WordAt(asked, 3);
      const bool holding = function == 3;
      return Range(holding ? "holding register" : "input register", holding ? "holding registers" : "input registers",
                   WordAt(asked, 1), quantity) +
             " = " + WordsText(pdu, 2, quantity);
    }
    case ModbusFunction::WriteSingleCoil:
    case ModbusFunction::WriteSingleRegister:
    case ModbusFunction::WriteMultipleCoils:
    case ModbusFunction::WriteMultipleRegisters: {
      // A write's response repeats the request's address (and value or quantity).
      const std::string written = DescribeModbusRequest(request);
      // The request's text begins with "write" for these four functions, malformed ones included,
      // so cutting that word works: "write coil 5 ON" becomes "wrote coil 5 ON". The values shown
      // are the request's, not read from the response.
      return "wrote" + written.substr(std::string("write").size());
    }
    case ModbusFunction::EncapsulatedInterface:
      return DescribeDeviceIdResponse(pdu);
  }
  // Reached by functions without a case and by reads whose request was too short.
  return "function " + TwoDigits(function) + ", " + Number(static_cast<unsigned>(pdu.size() - 1)) + " data bytes";
}

}  // namespace veldrix

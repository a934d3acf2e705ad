#include "peers/modbus/modbus_server.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "device/device_address.h"

namespace veldrix {

namespace {

// Quantities the Modbus application protocol allows in one request.
constexpr int kMaxReadBits = 2000;
constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteCoils = 1968;
constexpr int kMaxWriteRegisters = 123;

constexpr std::uint16_t kCoilOn = 0xFF00;
constexpr std::uint16_t kCoilOff = 0x0000;

// Read device identification (MEI type 14).
constexpr std::uint8_t kReadDeviceId = 14;
constexpr std::uint8_t kBasicObjects = 3;             // VendorName, ProductCode, MajorMinorRevision
constexpr std::uint8_t kIndividualAccess = 4;        // read device id code: one object
constexpr std::uint8_t kBasicWithIndividual = 0x81;  // conformity level: basic, stream and individual access
// The response's fixed part (function, MEI type, code, conformity level, more
// follows, next object id, number of objects), the two fixed objects with
// their id and length bytes, and the revision's id and length bytes.
constexpr std::size_t kMaxRevision = ModbusAdu::kMaxPdu - 7 - 2 * (2 + 7) - 2;

const char kProductName[] = "VELDRIX";

std::uint16_t WordAt(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) | static_cast<std::uint8_t>(bytes[at + 1]));
}

void PutWord(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

std::string Exception(const std::string& pdu, ModbusException code) {
  return ModbusExceptionPdu(static_cast<std::uint8_t>(pdu[0]), code);
}

// The head's number as a register holds it.
std::uint16_t HeadNumberRegister(ModbusHandler& handler) {
  const std::int32_t number = DeviceNumber(handler.HeadDevice());
  return (number < 0 || number > 0xFFFF) ? kModbusNoHead : static_cast<std::uint16_t>(number);
}

}  // namespace

std::uint16_t ModbusHealthRegister(const SampleHealth& health) {
  return health.live ? 0 : static_cast<std::uint16_t>(health.reason);
}

std::string ModbusExceptionPdu(std::uint8_t function, ModbusException code) {
  std::string pdu;
  pdu.push_back(static_cast<char>(function | 0x80));
  pdu.push_back(static_cast<char>(code));
  return pdu;
}

ModbusServer::ModbusServer(const DeviceStateTable& table, ModbusServerConfig config)
    : table_(table), config_(std::move(config)) {
  if (config_.revision.size() > kMaxRevision) config_.revision.resize(kMaxRevision);
}

std::optional<std::string> ModbusServer::Step(const ModbusAdu& request, ModbusProgress& progress,
                                              ModbusHandler& handler) {
  std::optional<std::string> pdu = StepPdu(request.pdu, progress, handler);
  if (!pdu) return std::nullopt;
  ModbusAdu response;
  response.transactionId = request.transactionId;
  response.unitId = request.unitId;
  response.pdu = std::move(*pdu);
  return EncodeModbusAdu(response);
}

std::string ModbusServer::Answer(const ModbusAdu& request, ModbusHandler& handler) {
  ModbusProgress progress;
  for (;;) {
    if (std::optional<std::string> response = Step(request, progress, handler)) return *response;
  }
}

std::string ModbusServer::Abandoned(const ModbusAdu& request) {
  ModbusAdu response;
  response.transactionId = request.transactionId;
  response.unitId = request.unitId;
  response.pdu = ModbusExceptionPdu(request.pdu.empty() ? 0 : static_cast<std::uint8_t>(request.pdu[0]),
                                    ModbusException::ServerDeviceFailure);
  return EncodeModbusAdu(response);
}

std::optional<std::string> ModbusServer::StepPdu(const std::string& pdu, ModbusProgress& progress,
                                                 ModbusHandler& handler) {
  // The framer never hands over an empty PDU; should one come, it has no function.
  if (pdu.empty()) return ModbusExceptionPdu(0, ModbusException::IllegalFunction);
  switch (static_cast<ModbusFunction>(pdu[0])) {
    case ModbusFunction::ReadCoils:
    case ModbusFunction::ReadDiscreteInputs:
      return ReadBits(pdu);
    case ModbusFunction::ReadHoldingRegisters:
    case ModbusFunction::ReadInputRegisters:
      return ReadRegisters(pdu, handler);
    case ModbusFunction::WriteSingleCoil:
    case ModbusFunction::WriteMultipleCoils:
      if (!config_.writesEnabled) return Exception(pdu, ModbusException::IllegalFunction);
      return WriteCoils(pdu, progress, handler);
    case ModbusFunction::WriteSingleRegister:
    case ModbusFunction::WriteMultipleRegisters:
      if (!config_.writesEnabled) return Exception(pdu, ModbusException::IllegalFunction);
      return WriteHoldingRegister(pdu, handler);
    case ModbusFunction::EncapsulatedInterface:
      return ReadDeviceIdentification(pdu);
  }
  return Exception(pdu, ModbusException::IllegalFunction);
}

std::string ModbusServer::ReadBits(const std::string& pdu) {
  if (pdu.size() != 5) return Exception(pdu, ModbusException::IllegalDataValue);
  const int start = WordAt(pdu, 1);
  const int quantity = WordAt(pdu, 3);
  if (quantity < 1 || quantity > kMaxReadBits) return Exception(pdu, ModbusException::IllegalDataValue);
  if (start + quantity > kModbusBits) return Exception(pdu, ModbusException::IllegalDataAddress);

  std::string response(2 + (quantity + 7) / 8, '\0');
  response[0] = pdu[0];
  response[1] = static_cast<char>((quantity + 7) / 8);
  for (int i = 0; i < quantity; ++i) {
    if (table_.curBits[static_cast<std::size_t>(start + i)] != 0) {
      response[static_cast<std::size_t>(2 + i / 8)] |= static_cast<char>(1 << (i % 8));
    }
  }
  return response;
}

std::string ModbusServer::ReadRegisters(const std::string& pdu, ModbusHandler& handler) {
  if (pdu.size() != 5) return Exception(pdu, ModbusException::IllegalDataValue);
  const bool holding = pdu[0] == static_cast<char>(ModbusFunction::ReadHoldingRegisters);
  const int start = WordAt(pdu, 1);
  const int quantity = WordAt(pdu, 3);
  if (quantity < 1 || quantity > kMaxReadRegisters) return Exception(pdu, ModbusException::IllegalDataValue);
  if (start + quantity > (holding ? kModbusHoldingRegisters : kModbusInputRegisters)) {
    return Exception(pdu, ModbusException::IllegalDataAddress);
  }

  std::string response;
  response.push_back(pdu[0]);
  response.push_back(static_cast<char>(2 * quantity));
  std::optional<SampleHealth> health;  // asked once, for registers 3 and 4 alike
  for (int address = start; address < start + quantity; ++address) {
    std::uint16_t value = 0;
    if (holding) {
      value = HeadNumberRegister(handler);
    } else if (address < 2) {
      value = table_.PackWord(address);
    } else if (address == 2) {
      value = HeadNumberRegister(handler);
    } else if (address == 5) {
      value = handler.RelayChanges();
    } else {
      if (!health) health = handler.Health();
      if (address == 3) {
        value = ModbusHealthRegister(*health);
      } else {
        // Only a live sample has an age; any other reads as old as a register can say.
        value = health->live ? static_cast<std::uint16_t>(std::min<std::uint64_t>(health->ageMs, 0xFFFF)) : 0xFFFF;
      }
    }
    PutWord(response, value);
  }
  return response;
}

std::optional<std::string> ModbusServer::WriteCoils(const std::string& pdu, ModbusProgress& progress,
                                                    ModbusHandler& handler) {
  int start = 0;
  std::vector<bool> wanted;
  std::string response;
  if (pdu[0] == static_cast<char>(ModbusFunction::WriteSingleCoil)) {
    if (pdu.size() != 5) return Exception(pdu, ModbusException::IllegalDataValue);
    start = WordAt(pdu, 1);
    const std::uint16_t value = WordAt(pdu, 3);
    if (value != kCoilOn && value != kCoilOff) return Exception(pdu, ModbusException::IllegalDataValue);
    if (start >= kModbusBits) return Exception(pdu, ModbusException::IllegalDataAddress);
    wanted.push_back(value == kCoilOn);
    response = pdu;
  } else {
    if (pdu.size() < 6) return Exception(pdu, ModbusException::IllegalDataValue);
    start = WordAt(pdu, 1);
    const int quantity = WordAt(pdu, 3);
    const std::size_t byteCount = static_cast<std::uint8_t>(pdu[5]);
    if (quantity < 1 || quantity > kMaxWriteCoils || byteCount != static_cast<std::size_t>((quantity + 7) / 8) ||
        pdu.size() != 6 + byteCount) {
      return Exception(pdu, ModbusException::IllegalDataValue);
    }
    if (start + quantity > kModbusBits) return Exception(pdu, ModbusException::IllegalDataAddress);
    for (int i = 0; i < quantity; ++i) {
      wanted.push_back(((static_cast<std::uint8_t>(pdu[static_cast<std::size_t>(6 + i / 8)]) >> (i % 8)) & 1u) != 0);
    }
    response = pdu.substr(0, 5);
  }

  std::uint32_t needed = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i) needed |= 1u << (start + static_cast<int>(i));
  // The first coil, in address order, whose row does not show its value;
  // -1 when every one does.
  const auto firstDiffering = [&](const RowStates& rows, bool& unread) {
    unread = false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const int k = start + static_cast<int>(i);
      const std::optional<bool>& shown = rows[static_cast<std::size_t>(k)];
      if (!shown) {
        unread = true;
        return k;
      }
      if (*shown != wanted[i]) return k;
    }
    return -1;
  };

  // What the monitor shows now decides, not the table: an action (a head
  // entry, an inversion, another master's write) may have changed it since
  // the last cycle, and inverting a row that already shows the value would
  // turn it the wrong way.
  bool unread = false;
  const int k = firstDiffering(handler.LookAtRows(needed), unread);
  if (k < 0) return response;
  if (unread) return Exception(pdu, ModbusException::ServerDeviceFailure);
  const std::uint32_t bit = 1u << k;
  // Inverted once already and back again (the program behind the monitor
  // set it): inverting again could go on for ever.
  if ((progress.inverted & bit) != 0) return Exception(pdu, ModbusException::ServerDeviceFailure);
  progress.inverted |= bit;
  const bool shownOn = !wanted[static_cast<std::size_t>(k - start)];
  const std::optional<RowStates> after = handler.InvertRow(k, shownOn);
  if (!after) return Exception(pdu, ModbusException::ServerDeviceFailure);
  // The look that confirmed it saw the other rows too: when they all show
  // their values the write is done; otherwise the next step looks again.
  if (firstDiffering(*after, unread) < 0) return response;
  return std::nullopt;
}

std::string ModbusServer::WriteHoldingRegister(const std::string& pdu, ModbusHandler& handler) {
  int start = 0;
  std::uint16_t value = 0;
  std::string response;
  if (pdu[0] == static_cast<char>(ModbusFunction::WriteSingleRegister)) {
    if (pdu.size() != 5) return Exception(pdu, ModbusException::IllegalDataValue);
    start = WordAt(pdu, 1);
    value = WordAt(pdu, 3);
    if (start >= kModbusHoldingRegisters) return Exception(pdu, ModbusException::IllegalDataAddress);
    response = pdu;
  } else {
    if (pdu.size() < 6) return Exception(pdu, ModbusException::IllegalDataValue);
    start = WordAt(pdu, 1);
    const int quantity = WordAt(pdu, 3);
    const std::size_t byteCount = static_cast<std::uint8_t>(pdu[5]);
    if (quantity < 1 || quantity > kMaxWriteRegisters || byteCount != static_cast<std::size_t>(2 * quantity) ||
        pdu.size() != 6 + byteCount) {
      return Exception(pdu, ModbusException::IllegalDataValue);
    }
    if (start + quantity > kModbusHoldingRegisters) return Exception(pdu, ModbusException::IllegalDataAddress);
    value = WordAt(pdu, 6);
    response = pdu.substr(0, 5);
  }
  const std::u16string head = handler.HeadDevice();
  const std::u16string device = DeviceText(DeviceLetter(head), value);
  if (CheckDeviceText(device) != DeviceTextFault::None) return Exception(pdu, ModbusException::IllegalDataValue);
  // A master that writes the head cyclically: the head the monitor shows
  // already is not entered again.
  if (device == head && handler.HeadIsShown()) return response;
  if (!handler.EnterHeadDevice(device)) return Exception(pdu, ModbusException::ServerDeviceFailure);
  return response;
}

std::string ModbusServer::ReadDeviceIdentification(const std::string& pdu) {
  // Function 43 carries other interfaces too (MEI types); only 14 is served.
  if (pdu.size() < 2) return Exception(pdu, ModbusException::IllegalDataValue);
  if (static_cast<std::uint8_t>(pdu[1]) != kReadDeviceId) return Exception(pdu, ModbusException::IllegalFunction);
  if (pdu.size() != 4) return Exception(pdu, ModbusException::IllegalDataValue);
  const std::uint8_t code = static_cast<std::uint8_t>(pdu[2]);
  const std::uint8_t object = static_cast<std::uint8_t>(pdu[3]);
  if (code < 1 || code > kIndividualAccess) return Exception(pdu, ModbusException::IllegalDataValue);

  const std::array<std::string, kBasicObjects> values = {kProductName, kProductName, config_.revision};
  std::uint8_t first = 0;
  std::uint8_t last = kBasicObjects - 1;
  if (code == kIndividualAccess) {
    if (object >= kBasicObjects) return Exception(pdu, ModbusException::IllegalDataAddress);
    first = last = object;
  } else {
    // Stream access (codes 2 and 3 ask for more than the basic objects, and
    // get what this server has: the basic ones). An object id it does not
    // know starts the stream at object 0.
    first = object < kBasicObjects ? object : 0;
  }

  std::string response = pdu.substr(0, 3);
  response.push_back(static_cast<char>(kBasicWithIndividual));
  response.push_back('\0');  // more follows: no, everything fits in this response
  response.push_back('\0');  // next object id: 0 when nothing follows
  response.push_back(static_cast<char>(last - first + 1));
  for (std::uint8_t id = first; id <= last; ++id) {
    response.push_back(static_cast<char>(id));
    response.push_back(static_cast<char>(values[id].size()));
    response += values[id];
  }
  return response;
}

}  // namespace veldrix

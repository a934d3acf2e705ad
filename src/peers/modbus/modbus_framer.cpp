#include "peers/modbus/modbus_framer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace veldrix {

namespace {

// Where the MBAP header's fields end.
constexpr std::size_t kProtocolIdEnd = 4;
constexpr std::size_t kLengthEnd = 6;
// The length field counts the unit id and the PDU.
constexpr std::uint16_t kMinLength = 2;
constexpr std::uint16_t kMaxLength = 1 + ModbusAdu::kMaxPdu;

std::uint16_t Word(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void PutWord(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

}  // namespace

std::string EncodeModbusAdu(const ModbusAdu& adu) {
  std::string bytes;
  bytes.reserve(ModbusAdu::kHeaderSize + adu.pdu.size());
  PutWord(bytes, adu.transactionId);
  PutWord(bytes, 0);
  PutWord(bytes, static_cast<std::uint16_t>(1 + adu.pdu.size()));
  bytes.push_back(static_cast<char>(adu.unitId));
  bytes += adu.pdu;
  return bytes;
}

ModbusFramer::ModbusFramer(Sink sink) : sink_(std::move(sink)) {}

std::size_t ModbusFramer::Needed() const {
  if (filled_ < kProtocolIdEnd) return kProtocolIdEnd;
  if (filled_ < kLengthEnd) return kLengthEnd;
  return kLengthEnd + Word(&buffer_[4]);
}

std::size_t ModbusFramer::Feed(const char* data, std::size_t size) {
  if (handling_ || stopped_ || Failed()) return 0;
  std::size_t taken = 0;
  while (taken < size && !stopped_) {
    const std::size_t need = Needed();
    const std::size_t count = std::min(need - filled_, size - taken);
    std::memcpy(&buffer_[filled_], data + taken, count);
    filled_ += count;
    taken += count;
    if (filled_ < need) break;

    if (filled_ == kProtocolIdEnd) {
      const std::uint16_t protocolId = Word(&buffer_[2]);
      if (protocolId != 0) {
        error_ = Error::ProtocolId;
        badValue_ = protocolId;
        return taken;
      }
      continue;
    }
    if (filled_ == kLengthEnd) {
      const std::uint16_t length = Word(&buffer_[4]);
      if (length < kMinLength || length > kMaxLength) {
        error_ = Error::Length;
        badValue_ = length;
        return taken;
      }
      continue;
    }

    ModbusAdu adu;
    adu.transactionId = Word(&buffer_[0]);
    adu.unitId = buffer_[6];
    adu.pdu.assign(reinterpret_cast<const char*>(&buffer_[ModbusAdu::kHeaderSize]), filled_ - ModbusAdu::kHeaderSize);
    filled_ = 0;
    handling_ = true;
    try {
      sink_(adu);
    } catch (...) {
      handling_ = false;
      throw;
    }
    handling_ = false;
  }
  return taken;
}

std::string ModbusFramer::FailureText() const {
  switch (error_) {
    case Error::ProtocolId:
      return "protocol id " + std::to_string(badValue_) + ", not 0";
    case Error::Length:
      return "length " + std::to_string(badValue_) + ", not " + std::to_string(kMinLength) + " to " +
             std::to_string(kMaxLength);
    case Error::None:
      break;
  }
  return std::string();
}

}  // namespace veldrix

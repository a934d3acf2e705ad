#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace veldrix {

// One Modbus TCP request or response: the MBAP header's transaction and unit
// identifiers (the protocol identifier is always 0, the length follows from
// the PDU), and the PDU itself.
struct ModbusAdu {
  static constexpr std::size_t kHeaderSize = 7;   // transaction id, protocol id, length, unit id
  static constexpr std::size_t kMaxPdu = 253;     // function code and up to 252 data bytes
  static constexpr std::size_t kMaxSize = kHeaderSize + kMaxPdu;

  std::uint16_t transactionId = 0;
  std::uint8_t unitId = 0;
  std::string pdu;  // function code, then its data: 1 to kMaxPdu bytes

  bool operator==(const ModbusAdu& other) const {
    return transactionId == other.transactionId && unitId == other.unitId && pdu == other.pdu;
  }
};

// The ADU as it goes on the wire, its length field counting the unit id and
// the PDU. The PDU must hold 1 to ModbusAdu::kMaxPdu bytes.
std::string EncodeModbusAdu(const ModbusAdu& adu);

// Turns the bytes of one Modbus TCP connection, cut anywhere, into ADUs. No
// I/O and no clock: a connection feeds what it received and answers each ADU
// the sink is handed.
//
// - A complete ADU goes to the sink before Feed returns; the sink returns when
//   it has been answered. Feed then goes on with the bytes after it.
// - It holds at most one unfinished ADU (ModbusAdu::kMaxSize bytes, in place:
//   no heap), however many bytes come and however they are cut.
// - A header that cannot begin a Modbus TCP frame is fatal: a protocol id
//   other than 0, or a length field below 2 (no function code) or above 254
//   (unit id and the largest PDU). There is no way to find the next frame
//   after it, so the connection must be closed: Failed() says so and Feed
//   takes nothing any more. The check is made as soon as the field is in.
// - Feed called from inside the sink takes nothing (returns 0): the caller
//   keeps those bytes and offers them again once the sink has returned.
// - Stop(), also from inside the sink, makes Feed take nothing more: the
//   connection is closing.
class ModbusFramer {
 public:
  enum class Error { None, ProtocolId, Length };
  using Sink = std::function<void(const ModbusAdu&)>;

  explicit ModbusFramer(Sink sink);

  // Bytes received, any number. Returns how many were taken: all of them,
  // unless the framer failed or was stopped part-way (then the bytes up to
  // the end of the bad field, or of the ADU whose sink stopped it), or Feed
  // was called from inside the sink (none).
  std::size_t Feed(const char* data, std::size_t size);
  void Stop() { stopped_ = true; }

  // A fatal framing error: close the connection.
  bool Failed() const { return error_ != Error::None; }
  Error FailedOn() const { return error_; }
  // What was wrong, for the traffic log: "protocol id 1, not 0",
  // "length 300, not 2 to 254". Empty when nothing failed.
  std::string FailureText() const;

  // Bytes of the unfinished ADU (for tests and memory bounds).
  std::size_t BufferedBytes() const { return filled_; }
  // An ADU is in the sink right now.
  bool Handling() const { return handling_; }

 private:
  std::size_t Needed() const;

  Sink sink_;
  std::array<std::uint8_t, ModbusAdu::kMaxSize> buffer_{};
  std::size_t filled_ = 0;
  Error error_ = Error::None;
  std::uint16_t badValue_ = 0;  // the field that failed
  bool stopped_ = false;
  bool handling_ = false;
};

}  // namespace veldrix

#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "device/state_table.h"
#include "peers/modbus/modbus_framer.h"
#include "peers/line/command_protocol.h"

namespace veldrix {

// The Modbus functions VELDRIX serves.
enum class ModbusFunction : std::uint8_t {
  ReadCoils = 1,
  ReadDiscreteInputs = 2,
  ReadHoldingRegisters = 3,
  ReadInputRegisters = 4,
  WriteSingleCoil = 5,
  WriteSingleRegister = 6,
  WriteMultipleCoils = 15,
  WriteMultipleRegisters = 16,
  EncapsulatedInterface = 43,  // with MEI type 14: read device identification
};

enum class ModbusException : std::uint8_t {
  IllegalFunction = 1,
  IllegalDataAddress = 2,
  IllegalDataValue = 3,
  ServerDeviceFailure = 4,
};

// The table a client sees, address k being device index k of the device window:
constexpr int kModbusBits = static_cast<int>(kDeviceRows);  // coils and discrete inputs: the 32 states
// input registers: READ word 0, READ word 1, head number, health, sample age, relay changes
constexpr int kModbusInputRegisters = 6;
constexpr int kModbusHoldingRegisters = 1;   // the head number
// Registers are 16-bit unsigned, and a head number is read and written as
// such: 40015 is R40015 (channel 400, bit 15), not a negative number. A head
// whose number a register cannot hold (below 0, above 65535) reads as
// kModbusNoHead, which is no device at all (its bit part is 35).
constexpr std::uint16_t kModbusNoHead = 65535;

// Health (input register 3): STAT's word as a number (HealthReason's value):
// 0 OK, 1 STOPPED, 2 PENDING, 3 NOWINDOW, 4 HIDDEN, 5 MINIMIZED, 6 CAPTURE,
// 7 COVERED, 8 STALE. A word added later takes a new number.
std::uint16_t ModbusHealthRegister(const SampleHealth& health);

// What a Modbus master asks of the rest of the program beyond the lines'
// commands: its writes set states, so they act on the rows as the monitor
// shows them at that moment.
class ModbusHandler : public CommandHandler {
 public:
  // A fresh look at the monitor's rows. While a row of `needed` (bit k for
  // row k) cannot be read because the monitor is repainting, it is looked at
  // again for up to kConfirmMs.
  virtual RowStates LookAtRows(std::uint32_t needed) = 0;
  // Inverts row `index` (0..31) of the device window, which the monitor
  // showed as `shown`; returns the look that showed it the other way, or
  // nothing when the input did not go through or the monitor did not follow
  // within kConfirmMs (told in the status bar and the log).
  virtual std::optional<RowStates> InvertRow(int index, bool shown) = 0;
  // The head device is the one entered into the monitor window shown now,
  // and no other head waits to be entered.
  virtual bool HeadIsShown() = 0;
  // How many relay changes sampling has seen since the start, wrapping from
  // 65535 to 0: a master that polls it learns that it missed some.
  virtual std::uint16_t RelayChanges() { return 0; }
};

struct ModbusServerConfig {
  // Writes (functions 05, 06, 15, 16) drive the monitor; off, each of them is
  // answered with exception 01 and nothing is asked of the handler.
  bool writesEnabled = false;
  // Read device identification's MajorMinorRevision (the program's version),
  // cut to what fits in one response.
  std::string revision;
};

// The Modbus TCP server without I/O: one request ADU in, the action run, the
// response ADU out. It reads the states from the table (as the app sees them)
// and asks the handler, as the line protocol does, for the head device, the
// sample health and the monitor actions:
//   01, 02  read coils / discrete inputs 0..31: the 32 states
//   04      read input registers 0..5: the READ words (bit k%16 of word k/16),
//           the head device's number, health, the sample's age in ms (65535
//           at most, and 65535 when no sample is live), the relay changes
//           seen since the start (wrapping at 65536)
//   03      read holding register 0: the head device's number
//   06, 16  write holding register 0: the head device entry, as DEVN with the
//           head's letter; a number whose bit part (mod 100) is over 15 is
//           exception 03; the head already entered and shown is only answered
//   05, 15  write coils 0..31: device k made ON or OFF. A fresh look at the
//           monitor decides: only a coil whose row shows the other state is
//           inverted, one coil a step, and the response comes once a look
//           shows every asked coil at its value (04 when a row cannot be
//           read, the input is refused, or the monitor does not follow)
//   43/14   read device identification: the basic objects
// Any unit id is answered and echoed, as is the transaction id.
//
// The checks come in the order the Modbus application protocol gives:
// function (01; every write with writes off), then quantity and value (03,
// also for a PDU whose length does not fit its function), then the address
// range (02), then the action (04 when the handler returns false). Holding
// register 0's meaning, a device number, is checked after its address: at
// any other address the number would mean nothing.
// Where a request that takes several steps stands: a coil write inverts one
// coil a step, so that between two inversions the other peers are served.
struct ModbusProgress {
  std::uint32_t inverted = 0;  // bit k: coil k was inverted by this request
};

class ModbusServer {
 public:
  ModbusServer(const DeviceStateTable& table, ModbusServerConfig config);

  // One step of answering `request`: at most one monitor action, run to its
  // end. Returns the response ADU as it goes on the wire once the request is
  // answered, or nothing when it needs another step (`progress`, which starts
  // default, says how far it got). A coil inverted once that does not stay at
  // its value is not inverted again: the write fails with 04.
  std::optional<std::string> Step(const ModbusAdu& request, ModbusProgress& progress, ModbusHandler& handler);
  // All the steps of `request` at once.
  std::string Answer(const ModbusAdu& request, ModbusHandler& handler);
  // The response to a request left part-way (the service stopped): 04.
  static std::string Abandoned(const ModbusAdu& request);

  const ModbusServerConfig& Config() const { return config_; }

 private:
  std::optional<std::string> StepPdu(const std::string& pdu, ModbusProgress& progress, ModbusHandler& handler);
  std::string ReadBits(const std::string& pdu);
  std::string ReadRegisters(const std::string& pdu, ModbusHandler& handler);
  std::optional<std::string> WriteCoils(const std::string& pdu, ModbusProgress& progress, ModbusHandler& handler);
  std::string WriteHoldingRegister(const std::string& pdu, ModbusHandler& handler);
  std::string ReadDeviceIdentification(const std::string& pdu);

  const DeviceStateTable& table_;
  ModbusServerConfig config_;
};

// The exception response PDU for a request's function code.
std::string ModbusExceptionPdu(std::uint8_t function, ModbusException code);

// Requests and responses as the traffic log shows them, one line of
// printable ASCII each: "read coils 0..31", "write coil 5 ON",
// "coils 0..31 = 1001 0000 ...", "exception 02 illegal data address".
// `response` is the whole ADU as ModbusServer::Answer returns it.
std::string DescribeModbusRequest(const ModbusAdu& request);
std::string DescribeModbusResponse(const ModbusAdu& request, const std::string& response);

}  // namespace veldrix

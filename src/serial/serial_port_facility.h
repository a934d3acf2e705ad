#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace veldrix {

// Raised by the facility (open failures, a full send queue).
class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Parity { None, Odd, Even, Mark, Space };

// The serial port and its line framer, as the serial link uses them. The Win32
// implementation reads on a background thread and hands each complete line to
// the UI thread synchronously; the simulated one is driven by the test.
class SerialPortFacility {
 public:
  using LineHandler = std::function<void(const std::string& line, bool truncated)>;
  virtual ~SerialPortFacility() = default;

  // Port availability: true when port n opens now for exclusive read/write; leaves nothing open.
  virtual bool PortAvailable(std::uint16_t n) = 0;
  // When false, ports that another program holds open count as not available.
  virtual void SetShowPortsInUse(bool show) = 0;

  // Line settings; they take effect at the next open.
  virtual void SetComNumber(std::uint16_t n) = 0;
  virtual void SetBaud(std::int32_t baud) = 0;
  virtual void SetDataBits(int bits) = 0;
  virtual void SetParity(Parity p) = 0;
  virtual void SetStopBits(int bits) = 0;
  virtual void SetSWFlowNone() = 0;

  // Open := true opens with the stored settings or throws SerialError, leaving it closed.
  // Open := false drops queued bytes, closes and returns after the port's threads ended.
  virtual void SetOpen(bool open) = 0;
  virtual bool Open() const = 0;
  // ANSI-converts and queues the reply; throws SerialError("Output buffer too small
  // for block") when it does not fit; does nothing while the port is closing.
  virtual void PutString(const std::u16string& text) = 0;

  // The line framer: settings are stored and take effect at the next arm.
  virtual void SetFramerEnabled(bool enabled) = 0;
  virtual void SetFramerEndString(const std::string& end) = 0;
  virtual void SetFramerTimeOutTicks(std::uint32_t ticks) = 0;
  // Called on the UI thread, one line at a time, in order of arrival.
  virtual void SetOnStringPacket(LineHandler handler) = 0;
};

}  // namespace veldrix

#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "serial/line_framer.h"
#include "serial/serial_port_facility.h"

namespace veldrix {

// A serial port driven by the test: byte chunks in through Deliver, a virtual
// millisecond clock, every facility call logged in order and the reply bytes
// recorded. Lines are framed by the real LineFramer and handed to the line
// handler on the caller's thread, as the synchronous hand-over would.
class SimSerialPort : public SerialPortFacility {
 public:
  SimSerialPort();

  // --- the machine's ports ---
  // Ports that exist; `held` ones are open in another program.
  void SetPorts(std::set<std::uint16_t> existing, std::set<std::uint16_t> held = {});
  // Every open fails (settings refused, device gone...).
  void SetOpenFails(bool fails) { openFails_ = fails; }

  // --- the peer and the clock ---
  // Bytes arriving from the peer; ignored while the port is closed.
  void Deliver(const std::string& chunk);
  // Moves the clock on, polling the framer's time-out every 50 ms and at the end.
  void Advance(std::uint64_t ms);
  std::uint64_t Now() const { return now_; }
  // A line that is being handed over when the port is closed: SetOpen(false)
  // lets it be handled first, with replies dropped as during a real close.
  void DeliverDuringClose(const std::string& chunk) { chunkAtClose_ = chunk; }

  // --- the send side ---
  // The send queue has no room: PutString throws SerialError.
  void SetSendQueueFull(bool full) { sendQueueFull_ = full; }
  const std::string& Sent() const { return sent_; }
  // Replies dropped because the port was closing.
  int DroppedReplies() const { return droppedReplies_; }

  // --- what the link did ---
  const std::vector<std::string>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  // Also told of every logged call, e.g. to merge it into another journal.
  std::function<void(const std::string&)> onCall;
  std::uint16_t ComNumber() const { return comNumber_; }
  bool FramerArmed() const { return framer_.Enabled(); }
  std::size_t PendingBytes() const { return framer_.PendingBytes(); }

  // --- SerialPortFacility ---
  bool PortAvailable(std::uint16_t n) override;
  void SetShowPortsInUse(bool show) override;
  void SetComNumber(std::uint16_t n) override;
  void SetBaud(std::int32_t baud) override;
  void SetDataBits(int bits) override;
  void SetParity(Parity p) override;
  void SetStopBits(int bits) override;
  void SetSWFlowNone() override;
  void SetOpen(bool open) override;
  bool Open() const override { return open_; }
  void PutString(const std::u16string& text) override;
  void SetFramerEnabled(bool enabled) override;
  void SetFramerEndString(const std::string& end) override;
  void SetFramerTimeOutTicks(std::uint32_t ticks) override;
  void SetOnStringPacket(LineHandler handler) override { handler_ = std::move(handler); }

 private:
  void Log(std::string call) {
    if (onCall) onCall(call);
    calls_.push_back(std::move(call));
  }

  std::set<std::uint16_t> existing_;
  std::set<std::uint16_t> held_;
  bool showPortsInUse_ = true;
  bool openFails_ = false;
  std::uint16_t comNumber_ = 0;
  bool open_ = false;
  bool closing_ = false;
  bool sendQueueFull_ = false;
  std::string chunkAtClose_;
  std::string sent_;
  int droppedReplies_ = 0;
  std::uint64_t now_ = 1000000;  // arbitrary boot time; ticks are counted from arming
  std::vector<std::string> calls_;
  LineHandler handler_;
  LineFramer framer_;
};

}  // namespace veldrix

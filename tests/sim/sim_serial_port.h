#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "peers/byte_port.h"

namespace veldrix {

// The machine's COM ports as a test drives them: which exist and which another
// program holds, one port that can be opened, the peer's byte chunks in, the
// bytes written out, and a millisecond clock that only moves when told.
class SimSerialPort : public BytePort, public PortCatalog {
 public:
  // --- the machine's ports ---
  void SetPorts(std::set<std::uint16_t> existing, std::set<std::uint16_t> held = {});
  // Every open fails (settings refused, device gone...).
  void SetOpenFails(bool fails) { openFails_ = fails; }

  // --- the peer and the clock ---
  // Bytes arriving from the peer, delivered at once; ignored while closed.
  // Then `afterDelivery` runs (a test lets the lines' turns come there).
  void Deliver(const std::string& chunk);
  std::function<void()> afterDelivery;
  // The device vanishes: reading fails for good.
  void FailReads();
  void Advance(std::uint64_t ms) { now_ += ms; }
  std::uint64_t Now() const { return now_; }

  // --- the send side ---
  // The send queue has no room: writes are refused.
  void SetSendQueueFull(bool full) { sendQueueFull_ = full; }
  // Every byte written while the port was open, in order.
  const std::string& Sent() const { return sent_; }
  void ClearSent() { sent_.clear(); }

  // --- what was done to the port ---
  // The port and the settings of the last successful open.
  std::optional<std::uint16_t> OpenedPort() const { return openedPort_; }
  const LineSettings& OpenedWith() const { return openedWith_; }
  int Opens() const { return opens_; }
  int Closes() const { return closes_; }

  // --- BytePort ---
  // Failed as a COM port is: "COM7: CreateFileW failed (error 5)" for one held
  // by another program, error 2 for one that is not there.
  IoResult Open(std::uint16_t n, const LineSettings& settings) override;
  bool IsOpen() const override { return open_; }
  WriteResult Write(const std::string& bytes) override;
  void Close() override;
  void SetReceiver(PortReceiver* receiver) override { receiver_ = receiver; }

  // --- PortCatalog ---
  bool IsAvailable(std::uint16_t n) override;

 private:
  std::set<std::uint16_t> existing_;
  std::set<std::uint16_t> held_;
  bool openFails_ = false;
  bool open_ = false;
  bool sendQueueFull_ = false;
  std::string sent_;
  std::optional<std::uint16_t> openedPort_;
  LineSettings openedWith_;
  int opens_ = 0;
  int closes_ = 0;
  std::uint64_t now_ = 1000000;  // arbitrary boot time; the framer counts from arming
  PortReceiver* receiver_ = nullptr;
};

}  // namespace veldrix

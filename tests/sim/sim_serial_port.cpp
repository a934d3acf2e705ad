#include "sim/sim_serial_port.h"

#include <string>
#include <utility>

namespace veldrix {

void SimSerialPort::SetPorts(std::set<std::uint16_t> existing, std::set<std::uint16_t> held) {
  existing_ = std::move(existing);
  held_ = std::move(held);
}

void SimSerialPort::Deliver(const std::string& chunk) {
  if (open_ && receiver_) receiver_->OnBytes(chunk.data(), chunk.size());
  if (afterDelivery) afterDelivery();
}

void SimSerialPort::FailReads() {
  if (open_ && receiver_) receiver_->OnPortFailed();
}

IoResult SimSerialPort::Open(std::uint16_t n, const LineSettings& settings) {
  if (open_) return IoResult::Failed("the port is open already");
  const std::string port = "COM" + std::to_string(n);
  if (openFails_ || n == 0 || existing_.count(n) == 0 || held_.count(n) != 0) {
    const std::uint32_t error = held_.count(n) != 0 ? 5 : 2;  // access denied, or the file is not found
    return IoResult::Failed(port + ": CreateFileW", error);
  }
  open_ = true;
  openedPort_ = n;
  openedWith_ = settings;
  ++opens_;
  return IoResult::Done();
}

WriteResult SimSerialPort::Write(const std::string& bytes) {
  if (!open_) return WriteResult::Closed;
  if (sendQueueFull_) return WriteResult::NoRoom;
  sent_ += bytes;
  return WriteResult::Queued;
}

void SimSerialPort::Close() {
  // Closing a closed port is not counted, so closes_ cannot exceed opens_.
  if (!open_) return;
  open_ = false;
  ++closes_;
}

bool SimSerialPort::IsAvailable(std::uint16_t n) { return existing_.count(n) != 0 && held_.count(n) == 0; }

}  // namespace veldrix

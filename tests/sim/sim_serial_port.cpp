#include "sim/sim_serial_port.h"

#include <cstdio>
#include <utility>

#include "device/int_text.h"

namespace veldrix {

namespace {

std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[3];
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

const char* ParityName(Parity p) {
  switch (p) {
    case Parity::None: return "None";
    case Parity::Odd: return "Odd";
    case Parity::Even: return "Even";
    case Parity::Mark: return "Mark";
    case Parity::Space: return "Space";
  }
  return "?";
}

}  // namespace

SimSerialPort::SimSerialPort()
    : framer_([this] { return now_; },
              [this](const std::string& line, bool truncated) {
                if (handler_) handler_(line, truncated);
              }) {}

void SimSerialPort::SetPorts(std::set<std::uint16_t> existing, std::set<std::uint16_t> held) {
  existing_ = std::move(existing);
  held_ = std::move(held);
}

void SimSerialPort::Deliver(const std::string& chunk) {
  if (open_) framer_.Feed(chunk.data(), chunk.size());
}

void SimSerialPort::Advance(std::uint64_t ms) {
  const std::uint64_t end = now_ + ms;
  while (now_ + 50 <= end) {
    now_ += 50;
    framer_.Poll();
  }
  now_ = end;
  framer_.Poll();
}

bool SimSerialPort::PortAvailable(std::uint16_t n) {
  Log("PortAvailable " + std::to_string(n));
  if (n == 0 || existing_.count(n) == 0) return false;
  return showPortsInUse_ || held_.count(n) == 0;
}

void SimSerialPort::SetShowPortsInUse(bool show) {
  Log(std::string("SetShowPortsInUse ") + (show ? "true" : "false"));
  showPortsInUse_ = show;
}

void SimSerialPort::SetComNumber(std::uint16_t n) {
  Log("SetComNumber " + std::to_string(n));
  comNumber_ = n;
}

void SimSerialPort::SetBaud(std::int32_t baud) { Log("SetBaud " + std::to_string(baud)); }
void SimSerialPort::SetDataBits(int bits) { Log("SetDataBits " + std::to_string(bits)); }
void SimSerialPort::SetParity(Parity p) { Log(std::string("SetParity ") + ParityName(p)); }
void SimSerialPort::SetStopBits(int bits) { Log("SetStopBits " + std::to_string(bits)); }
void SimSerialPort::SetSWFlowNone() { Log("SetSWFlowNone"); }

void SimSerialPort::SetOpen(bool open) {
  Log(std::string("SetOpen ") + (open ? "true" : "false"));
  if (open) {
    if (open_) return;
    // Port 0 would ask the user for a port; this build has no such dialog.
    if (openFails_ || comNumber_ == 0 || existing_.count(comNumber_) == 0 || held_.count(comNumber_) != 0) {
      throw SerialError("Unable to open port COM" + std::to_string(comNumber_));
    }
    open_ = true;
    return;
  }
  if (!open_) return;
  closing_ = true;
  if (!chunkAtClose_.empty()) {
    const std::string chunk = std::move(chunkAtClose_);
    chunkAtClose_.clear();
    framer_.Feed(chunk.data(), chunk.size());
  }
  framer_.SetEnabled(false);  // closing the port disarms the framer
  open_ = false;
  closing_ = false;
}

void SimSerialPort::PutString(const std::u16string& text) {
  if (closing_) {
    ++droppedReplies_;
    return;
  }
  if (!open_) throw SerialError("Port not open");
  if (sendQueueFull_) throw SerialError("Output buffer too small for block");
  sent_ += U16ToLatin1(text);
}

void SimSerialPort::SetFramerEnabled(bool enabled) {
  Log(std::string("SetFramerEnabled ") + (enabled ? "true" : "false"));
  framer_.SetEnabled(enabled);
}

void SimSerialPort::SetFramerEndString(const std::string& end) {
  Log("SetFramerEndString " + Hex(end));
  framer_.SetEndString(end);
}

void SimSerialPort::SetFramerTimeOutTicks(std::uint32_t ticks) {
  Log("SetFramerTimeOutTicks " + std::to_string(ticks));
  framer_.SetTimeOutTicks(ticks);
}

}  // namespace veldrix

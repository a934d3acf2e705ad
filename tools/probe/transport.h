#pragma once
// Where the probe's lines go and its replies come from: a serial port or a TCP
// connection. main.cpp speaks only to this; each platform file implements one.
#include <cstdint>
#include <memory>
#include <string>

namespace probe {

class Transport {
 public:
  virtual ~Transport() = default;

  // Drops whatever arrived before the first command.
  virtual void DiscardInput() = 0;
  // Sends every byte; false with `error` set when it cannot.
  virtual bool Write(const std::string& bytes, std::string& error) = 0;
  // Appends what arrives within `waitMs` (at least one byte when any comes).
  // Returns true when nothing came in time too; false on a read error or when
  // the peer closed the connection, with `error` set.
  virtual bool ReadSome(std::string& into, int waitMs, std::string& error) = 0;
};

// A serial port, 9600 8N1, raw, no flow control: a device path (/dev/pts/3, a
// pty link) or, on Windows, COMn. Null with `error` set when it cannot be opened.
std::unique_ptr<Transport> OpenSerial(const std::string& name, std::string& error);

// A TCP connection to host:port (a name, an IPv4 or an IPv6 address), made
// within `connectMs`. Null with `error` set when it is refused or not made in time.
std::unique_ptr<Transport> OpenTcp(const std::string& host, std::uint16_t port, int connectMs, std::string& error);

}  // namespace probe

#pragma once
// The probe's view of a serial port: 9600 8N1, raw, no flow control.
#include <string>

namespace probe {

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // `name` is a device path (/dev/pts/3, a pty link) or, on Windows, COMn.
  bool Open(const std::string& name, std::string& error);
  void Close();
  // Drops whatever arrived before the first command.
  void DiscardInput();
  bool Write(const std::string& bytes, std::string& error);
  // Appends what arrives within `waitMs` (at least one byte when any comes);
  // returns false on a read error, true otherwise (also when nothing came).
  bool ReadSome(std::string& into, int waitMs, std::string& error);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace probe

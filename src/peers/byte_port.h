#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace veldrix {

enum class Parity { None, Odd, Even, Mark, Space };

// How the line is driven. VELDRIX always uses the defaults: 9600 baud, 8 data
// bits, no parity, 1 stop bit, no flow control, DTR and RTS on.
struct LineSettings {
  std::int32_t baud = 9600;
  int dataBits = 8;
  Parity parity = Parity::None;
  int stopBits = 1;
};

// Where a port delivers what it receives. Always called on the UI thread, one
// call at a time, in the order the bytes arrived.
class PortReceiver {
 public:
  virtual ~PortReceiver() = default;
  virtual void OnBytes(const char* data, std::size_t size) = 0;
  // Reading failed for good (the adapter was pulled, the driver gave up): no
  // more bytes will come until the port is closed and opened again.
  virtual void OnPortFailed() = 0;
  // The peer at the other end is another one now (a TCP client replaced or
  // gone): what the one before sent of an unfinished line is not this one's.
  virtual void OnPeerChanged() {}
  // False while the receiver has more waiting than it takes: a port that can
  // hold bytes back (TCP) stops reading until ResumeReading; one that cannot
  // (a serial line) delivers them all the same.
  virtual bool Accepting() const { return true; }
  // Nothing it was given waits to be answered any more.
  virtual bool Idle() const { return true; }
};

enum class WriteResult {
  Queued,  // the bytes go out in order, in the background
  NoRoom,  // the send queue lacks room for all of them: nothing was queued
  Closed,  // the port is not open: nothing was queued
};

// A serial port that moves bytes and nothing else: no framing, no protocol,
// no dialog. The Win32 build drives a COM port with overlapped I/O; tests use
// a simulated one that takes byte chunks and records what was written.
// What an attempt of a port or a listener came to: done, or why not, with the
// system's error code where there is one. The one result of every seam that
// meets the system (COM ports, TCP listeners): a driver's or a socket's
// refusal is only ever understood from its code.
class IoResult {
 public:
  static IoResult Done() { return IoResult(); }
  // `what`: what was asked and the call that failed ("COM7: CreateFileW");
  // `systemError`: GetLastError or WSAGetLastError, 0 when there is none.
  static IoResult Failed(std::string what, std::uint32_t systemError = 0) {
    IoResult r;
    r.done_ = false;
    r.what_ = std::move(what);
    r.systemError_ = systemError;
    return r;
  }
  bool Ok() const { return done_; }
  explicit operator bool() const { return done_; }
  std::uint32_t SystemError() const { return systemError_; }
  // "COM7: CreateFileW failed (error 5)", "" when done.
  std::string Text() const {
    if (done_) return std::string();
    return systemError_ == 0 ? what_ : what_ + " failed (error " + std::to_string(systemError_) + ")";
  }

 private:
  bool done_ = true;
  std::string what_;
  std::uint32_t systemError_ = 0;
};

class BytePort {
 public:
  static constexpr std::size_t kSendQueueSize = 4096;

  virtual ~BytePort() = default;
  // Opens COMn with these settings and starts delivering received bytes to the
  // receiver. False, with the port left closed, when it cannot be opened (it
  // does not exist, another program holds it, the settings are refused).
  virtual IoResult Open(std::uint16_t n, const LineSettings& settings) = 0;
  virtual bool IsOpen() const = 0;
  // Never blocks.
  virtual WriteResult Write(const std::string& bytes) = 0;
  // Drops what is still queued either way, closes, and returns once nothing of
  // the port runs any more; bytes not yet delivered are dropped. Safe to call
  // from inside OnBytes. Nothing happens when the port is closed.
  virtual void Close() = 0;
  virtual void SetReceiver(PortReceiver* receiver) = 0;
  // The receiver takes bytes again (see PortReceiver::Accepting), or has
  // answered all it was given (Idle): reading goes on, or a peer that closed
  // its end is let go, on the UI thread, after the call in hand has returned.
  virtual void ResumeReading() {}
};

// Which COM ports exist and are free right now.
class PortCatalog {
 public:
  virtual ~PortCatalog() = default;
  // True when COMn can be opened for exclusive use now; leaves nothing open.
  // A port that another program holds counts as not available.
  virtual bool IsAvailable(std::uint16_t n) = 0;
};

}  // namespace veldrix

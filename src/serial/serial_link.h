#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "device/state_table.h"
#include "serial/byte_port.h"
#include "serial/line_framer.h"
#include "serial/protocol.h"
#include "text/encoding.h"

namespace veldrix {

// What the link tells the program besides the commands themselves.
class LinkEvents {
 public:
  virtual ~LinkEvents() = default;
  // A line could not be answered as it should (its reply found no room in the
  // send queue). The user is told; the link goes on with the next line.
  virtual void OnLinkError(const std::u16string& message) = 0;
  // A whole line has arrived (its CR LF included), before it is answered.
  virtual void OnLineReceived(const std::string& line) { (void)line; }
  // The line time-out discarded an unfinished line of this many bytes.
  virtual void OnLineTimedOut(std::size_t discarded) { (void)discarded; }
  // A line has been answered: `reply` went to the port (or was dropped
  // because the port closed meanwhile). Both are bytes as on the wire.
  virtual void OnLineAnswered(const std::string& line, const std::string& reply) {
    (void)line;
    (void)reply;
  }
  // The open port failed for good; the link has closed it.
  virtual void OnPortLost() {}
  // Another peer is at the other end now (a TCP client came or went).
  virtual void OnPeerChanged() {}
  // The bytes that came are framed and every whole line among them answered,
  // and no line is being answered now: a good time to tell the user things.
  virtual void OnLinesDone() {}
};

// The serial service between a byte port and the command protocol: it opens
// the port with the fixed line settings, frames the bytes it receives into CR
// LF lines, answers each line through the protocol and writes the reply once
// the line's action has run. It does no I/O of its own and runs on the UI
// thread: the port delivers bytes there, one chunk at a time.
//
// - Lines are answered one at a time in order of arrival. Bytes that arrive
//   while a line is being handled (a modal box pumps messages) are framed
//   after it.
// - A line's time-out (27.5 s from the moment the framer was armed) discards
//   the partial line; it is paused while a line is handled.
// - A line longer than LineFramer::kMaxLine bytes is answered "??" when its
//   CR LF arrives, without reaching the protocol.
// - Close() may come from inside a line's handling (STOP or exit from a modal
//   box): that line's reply is dropped and the bytes after it with it.
class SerialLink : public PortReceiver {
 public:
  using Clock = LineFramer::Clock;

  SerialLink(BytePort& port, const DeviceStateTable& table, CommandHandler& commands, LinkEvents& events, Clock clock,
             AnsiCodec codec = {});
  ~SerialLink() override;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Opens COMn at 9600 8N1 and arms the framer; false when the port cannot be
  // opened (the link stays closed).
  bool Open(std::uint16_t portNumber);
  void Close();
  bool IsOpen() const { return port_.IsOpen(); }
  std::uint16_t PortNumber() const { return portNumber_; }

  // --- PortReceiver ---
  void OnBytes(const char* data, std::size_t size) override;
  void OnPortFailed() override;
  void OnPeerChanged() override;

 private:
  void HandleLine(const std::string& line, bool truncated);
  std::u16string Decode(const std::string& bytes) const;
  std::string Encode(const std::u16string& text) const;

  BytePort& port_;
  CommandHandler& commands_;
  LinkEvents& events_;
  AnsiCodec codec_;  // received lines to text, replies to bytes
  CommandProtocol protocol_;
  LineFramer framer_;
  std::uint16_t portNumber_ = 0;
};

}  // namespace veldrix

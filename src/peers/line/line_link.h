#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "device/state_table.h"
#include "peers/byte_port.h"
#include "peers/line/line_framer.h"
#include "peers/peer_turns.h"
#include "peers/line/command_protocol.h"
#include "text/encoding.h"

namespace veldrix {

// Why lines were never answered.
enum class LinesDropped {
  TooMany,   // more came than may wait (a serial line: no flow control)
  Closed,    // the port closed with them waiting (STOP, the port gone)
  PeerGone,  // the peer that sent them is gone or replaced, or does not read
};

// What the link tells the program besides the commands themselves.
class LinkEvents {
 public:
  virtual ~LinkEvents() = default;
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
  // Lines that were never answered, and why. Too many are told once the
  // burst is over (or every 10 s while it lasts), not line by line.
  virtual void OnLinesDropped(std::size_t count, LinesDropped why) {
    (void)count;
    (void)why;
  }
  // A TCP client's replies find no room: it does not read them. The link has
  // dropped what it sent; the client is to be closed.
  virtual void OnPeerNotReading() {}
  // The open port failed for good; the link has closed it.
  virtual void OnPortLost() {}
  // Another peer is at the other end now (a TCP client came or went).
  virtual void OnPeerChanged() {}
};

// Who is at the other end, which decides what happens when lines come faster
// than they are answered.
enum class LinkPeer {
  // A serial line has no flow control: lines beyond kMaxWaitingBytes are
  // dropped (and told); a reply that finds the send queue full waits for room
  // and the lines after it wait behind it.
  SerialLine,
  // TCP has: beyond kMaxWaitingBytes the link stops taking bytes until it has
  // caught up; a client whose reply finds no room does not read, and is dropped.
  TcpClient,
};

// The line protocol between a byte port (a COM port, or a TCP client) and the
// command protocol: it opens the port with the fixed line settings, frames the bytes it receives into CR
// LF lines, and answers them one a turn (PeerTurns), each reply written once
// the line's action has run. It does no I/O of its own and runs on the UI
// thread: the port delivers bytes there, one chunk at a time.
//
// - Lines are answered in order of arrival, one a turn, taking turns with the
//   other peers. Framed lines wait (kMaxWaitingBytes at most).
// - A line's time-out (27.5 s from the moment the framer was armed) discards
//   the partial line; it does not run while lines wait to be answered.
// - A line longer than LineFramer::kMaxLine bytes is answered "??" when its
//   CR LF arrives, without reaching the protocol.
// - Close() may come from inside a line's handling (STOP or exit from a modal
//   box): that line's reply is dropped and the lines waiting with it.
// - A new peer (OnPeerChanged) drops what the one before left waiting, and
//   its first READ has no previous words but zeros.
class LineLink : public PortReceiver, public TurnTaker {
 public:
  using Clock = LineFramer::Clock;
  static constexpr std::size_t kMaxWaitingBytes = 64 * 1024;

  LineLink(BytePort& port, const DeviceStateTable& table, CommandHandler& commands, LinkEvents& events,
             PeerTurns& turns, Clock clock, AnsiCodec codec = {}, LinkPeer peer = LinkPeer::SerialLine);
  ~LineLink() override;
  LineLink(const LineLink&) = delete;
  LineLink& operator=(const LineLink&) = delete;

  // Opens COMn at 9600 8N1 and arms the framer; false when the port cannot be
  // opened (the link stays closed).
  IoResult Open(std::uint16_t portNumber);
  void Close();
  bool IsOpen() const { return port_.IsOpen(); }
  std::uint16_t PortNumber() const { return portNumber_; }
  // Bytes of the lines waiting to be answered.
  std::size_t WaitingBytes() const { return waitingBytes_; }

  // --- PortReceiver ---
  void OnBytes(const char* data, std::size_t size) override;
  bool Accepting() const override;
  bool Idle() const override { return !HasWaiting(); }
  void OnPortFailed() override;
  void OnPeerChanged() override;

  // --- TurnTaker ---
  bool HasWaiting() const override { return !waiting_.empty() || held_; }
  TurnResult TakeTurn() override;

 private:
  struct Line {
    std::string bytes;
    bool truncated = false;
  };
  void Queue(const std::string& line, bool truncated);
  // The reply went out (or was dropped by a close).
  void Answered(const Line& line, const std::string& reply, bool answersRead);
  // After a turn: reading resumed when there is room again, the time-out and
  // the drops told once nothing waits.
  void CaughtUp();
  // Drops every waiting line and a held reply, and tells how many and why.
  void DropWaiting(LinesDropped why, std::size_t alsoDropped = 0);
  // Tells the lines dropped as too many, if any.
  void TellDropped();
  std::u16string Decode(const std::string& bytes) const;
  std::string Encode(const std::u16string& text) const;

  BytePort& port_;
  CommandHandler& commands_;
  LinkEvents& events_;
  PeerTurns& turns_;
  AnsiCodec codec_;  // received lines to text, replies to bytes
  LinkPeer peer_;
  CommandProtocol protocol_;
  LineFramer framer_;
  std::uint16_t portNumber_ = 0;
  std::deque<Line> waiting_;
  std::size_t waitingBytes_ = 0;
  Clock clock_;
  std::size_t dropped_ = 0;  // lines dropped, not yet told
  std::uint64_t droppedSinceMs_ = 0;
  bool readingHeld_ = false;  // TcpClient: the port holds bytes back until the link catches up
  // A reply that found no room (SerialLine), with its line; the next turn
  // writes it first.
  bool held_ = false;
  Line heldLine_;
  std::string heldReply_;
  bool heldRead_ = false;
  std::uint64_t peerEpoch_ = 0;  // counts closes and peer changes, to see one inside a line
};

}  // namespace veldrix

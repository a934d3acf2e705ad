#include "peers/line/line_link.h"

#include <utility>

#include "text/encoding.h"

namespace veldrix {

namespace {

// Kept: 500 ticks of 55 ms, so the line time-out is 27.5 s, not 500 ms: a
// slow peer that has always been served still is.
constexpr std::uint32_t kLineTimeOutTicks = 500;
const std::u16string kTooLongReply = u"??\r\n";
// A flood that goes on is told this often, not line by line.
constexpr std::uint64_t kDropReportMs = 10000;

}  // namespace

LineLink::LineLink(BytePort& port, const DeviceStateTable& table, CommandHandler& commands, LinkEvents& events,
                       PeerTurns& turns, Clock clock, AnsiCodec codec, LinkPeer peer)
    : port_(port),
      commands_(commands),
      events_(events),
      turns_(turns),
      codec_(std::move(codec)),
      peer_(peer),
      protocol_(table),
      framer_(clock, [this](const std::string& line, bool truncated) { Queue(line, truncated); }),
      clock_(std::move(clock)) {
  framer_.SetEndString("\r\n");
  framer_.SetTimeOutTicks(kLineTimeOutTicks);
  framer_.SetTimeOutSink([this](std::size_t discarded) { events_.OnLineTimedOut(discarded); });
  port_.SetReceiver(this);
  turns_.Join(*this);
}

LineLink::~LineLink() {
  turns_.Leave(*this);
  port_.SetReceiver(nullptr);
}

IoResult LineLink::Open(std::uint16_t portNumber) {
  if (port_.IsOpen()) Close();
  framer_.SetEnabled(false);
  portNumber_ = portNumber;
  IoResult opened = port_.Open(portNumber, LineSettings{});
  if (!opened) return opened;
  framer_.SetEnabled(true);
  return opened;
}

void LineLink::Close() {
  ++peerEpoch_;
  // Disarmed first: a line being handled right now keeps no bytes after it.
  framer_.SetEnabled(false);
  port_.Close();
  DropWaiting(LinesDropped::Closed);
}

void LineLink::OnBytes(const char* data, std::size_t size) {
  framer_.Feed(data, size);
  if (HasWaiting()) turns_.Waiting();
}

bool LineLink::Accepting() const { return peer_ != LinkPeer::TcpClient || waitingBytes_ < kMaxWaitingBytes; }

void LineLink::OnPortFailed() {
  Close();
  events_.OnPortLost();
}

void LineLink::OnPeerChanged() {
  ++peerEpoch_;
  // What the peer before left waiting is not this one's to be answered, and
  // a fresh peer starts a fresh line, with a fresh time-out.
  DropWaiting(LinesDropped::PeerGone);
  protocol_.ForgetPeer();
  if (framer_.Enabled()) {
    framer_.SetEnabled(false);
    framer_.SetEnabled(true);
  }
  events_.OnPeerChanged();
}

void LineLink::Queue(const std::string& line, bool truncated) {
  if (peer_ == LinkPeer::SerialLine && waitingBytes_ + line.size() > kMaxWaitingBytes) {
    // No flow control on a serial line: the newest lines go.
    if (dropped_ == 0) droppedSinceMs_ = clock_ ? clock_() : 0;
    ++dropped_;
    if (clock_ && clock_() - droppedSinceMs_ >= kDropReportMs) TellDropped();
    return;
  }
  waiting_.push_back(Line{line, truncated});
  waitingBytes_ += line.size();
  // The time-out is for a peer that stopped half-way, not for lines that wait their turn.
  framer_.HoldTimeOut(true);
  if (!Accepting()) readingHeld_ = true;
}

TurnResult LineLink::TakeTurn() {
  if (held_) {
    const WriteResult result = port_.Write(heldReply_);
    if (result == WriteResult::NoRoom) return TurnResult::Blocked;
    held_ = false;
    Answered(heldLine_, heldReply_, heldRead_);
    CaughtUp();
    return TurnResult::Answered;
  }
  if (waiting_.empty()) return TurnResult::Idle;
  const Line line = std::move(waiting_.front());
  waiting_.pop_front();
  waitingBytes_ -= line.bytes.size();
  const std::uint64_t epoch = peerEpoch_;

  events_.OnLineReceived(line.bytes);
  // An over-long line is no command: answered, but it neither changes a text
  // nor counts as a READ.
  const std::string reply = Encode(line.truncated ? kTooLongReply : protocol_.AnswerLine(Decode(line.bytes), commands_));
  const bool answersRead = !line.truncated;
  if (epoch != peerEpoch_ && port_.IsOpen()) {
    // Another client came while the action ran: the reply is not its.
    CaughtUp();
    return TurnResult::Answered;
  }
  // Kept: the action may have closed the port (STOP or exit from a modal
  // box); the reply is then dropped, and a READ's words still count as sent.
  const WriteResult result = port_.Write(reply);
  if (result == WriteResult::NoRoom) {
    if (peer_ == LinkPeer::TcpClient) {
      // It does not read: what it sent is dropped with it.
      DropWaiting(LinesDropped::PeerGone, 1);
      events_.OnPeerNotReading();
      return TurnResult::Answered;
    }
    // The line is slower than the peer: the reply waits for room, and the
    // lines after it wait behind it.
    held_ = true;
    heldLine_ = line;
    heldReply_ = reply;
    heldRead_ = answersRead;
    return TurnResult::Answered;
  }
  Answered(line, reply, answersRead);
  CaughtUp();
  return TurnResult::Answered;
}

void LineLink::Answered(const Line& line, const std::string& reply, bool answersRead) {
  // A reply that never went out leaves the previous READ words what the peer last received.
  if (answersRead) protocol_.ReplySent();
  events_.OnLineAnswered(line.bytes, reply);
}

void LineLink::CaughtUp() {
  if (readingHeld_ && waitingBytes_ <= kMaxWaitingBytes / 2) {
    readingHeld_ = false;
    port_.ResumeReading();
  }
  if (HasWaiting()) return;
  framer_.HoldTimeOut(false);
  TellDropped();
  // A TCP client that closed its end is let go once it has its replies.
  if (peer_ == LinkPeer::TcpClient) port_.ResumeReading();
}

void LineLink::DropWaiting(LinesDropped why, std::size_t alsoDropped) {
  TellDropped();
  const std::size_t count = waiting_.size() + (held_ ? 1 : 0) + alsoDropped;
  waiting_.clear();
  waitingBytes_ = 0;
  held_ = false;
  heldReply_.clear();
  framer_.HoldTimeOut(false);
  if (count > 0) events_.OnLinesDropped(count, why);
  if (readingHeld_) {
    readingHeld_ = false;
    port_.ResumeReading();
  }
}

void LineLink::TellDropped() {
  if (dropped_ == 0) return;
  const std::size_t count = dropped_;
  dropped_ = 0;
  droppedSinceMs_ = clock_ ? clock_() : 0;
  events_.OnLinesDropped(count, LinesDropped::TooMany);
}

std::u16string LineLink::Decode(const std::string& bytes) const {
  return codec_.decode ? codec_.decode(bytes) : Latin1ToU16(bytes);
}

std::string LineLink::Encode(const std::u16string& text) const {
  return codec_.encode ? codec_.encode(text) : U16ToLatin1(text);
}

}  // namespace veldrix

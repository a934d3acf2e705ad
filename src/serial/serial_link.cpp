#include "serial/serial_link.h"

#include <utility>

#include "text/encoding.h"

namespace veldrix {

namespace {

// Kept: 500 ticks of 55 ms, so the line time-out is 27.5 s, not 500 ms: a
// slow peer that has always been served still is.
constexpr std::uint32_t kLineTimeOutTicks = 500;
const std::u16string kTooLongReply = u"??\r\n";

}  // namespace

SerialLink::SerialLink(BytePort& port, const DeviceStateTable& table, CommandHandler& commands, LinkEvents& events,
                       Clock clock, AnsiCodec codec)
    : port_(port),
      commands_(commands),
      events_(events),
      codec_(std::move(codec)),
      protocol_(table),
      framer_(std::move(clock), [this](const std::string& line, bool truncated) { HandleLine(line, truncated); }) {
  framer_.SetEndString("\r\n");
  framer_.SetTimeOutTicks(kLineTimeOutTicks);
  framer_.SetTimeOutSink([this](std::size_t discarded) { events_.OnLineTimedOut(discarded); });
  port_.SetReceiver(this);
}

SerialLink::~SerialLink() { port_.SetReceiver(nullptr); }

bool SerialLink::Open(std::uint16_t portNumber) {
  if (port_.IsOpen()) Close();
  framer_.SetEnabled(false);
  portNumber_ = portNumber;
  if (!port_.Open(portNumber, LineSettings{})) return false;
  framer_.SetEnabled(true);
  return true;
}

void SerialLink::Close() {
  // Disarmed first: a line being handled right now keeps no bytes after it.
  framer_.SetEnabled(false);
  port_.Close();
}

void SerialLink::OnBytes(const char* data, std::size_t size) {
  framer_.Feed(data, size);
  if (!framer_.Handling()) events_.OnLinesDone();
}

void SerialLink::OnPortFailed() {
  Close();
  events_.OnPortLost();
}

void SerialLink::OnPeerChanged() {
  // A fresh peer starts a fresh line, with a fresh time-out.
  if (framer_.Enabled()) {
    framer_.SetEnabled(false);
    framer_.SetEnabled(true);
  }
  events_.OnPeerChanged();
}

void SerialLink::HandleLine(const std::string& line, bool truncated) {
  events_.OnLineReceived(line);
  // An over-long line is no command: answered, but it neither changes a text
  // nor counts as a READ.
  const std::string reply = Encode(truncated ? kTooLongReply : protocol_.AnswerLine(Decode(line), commands_));
  // Kept: the action may have closed the port (STOP or exit from a modal
  // box); the reply is then dropped, and a READ's words still count as sent.
  if (port_.Write(reply) == WriteResult::NoRoom) {
    // The previous READ words stay what the peer last received.
    events_.OnLinkError(u"Output buffer too small for block");
    return;
  }
  if (!truncated) protocol_.ReplySent();
  events_.OnLineAnswered(line, reply);
}

std::u16string SerialLink::Decode(const std::string& bytes) const {
  return codec_.decode ? codec_.decode(bytes) : Latin1ToU16(bytes);
}

std::string SerialLink::Encode(const std::u16string& text) const {
  return codec_.encode ? codec_.encode(text) : U16ToLatin1(text);
}

}  // namespace veldrix

#include "peers/line/command_protocol.h"

#include <algorithm>

#include "text/encoding.h"
#include "text/int_text.h"

namespace veldrix {

namespace {

const std::u16string kCrLf = u"\r\n";
const std::u16string kUnknownReply = u"??\r\n";
const std::u16string kDoneReply = u"OK\r\n";

std::u16string Trim(const std::u16string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  return text.substr(begin, end - begin);
}

bool BeginsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Kept: the fifth character separates command and device whatever it is, so
// "DEVN_R100" enters R100 as "DEVN R100" does.
std::u16string DeviceOf(const std::u16string& command) {
  return command.size() >= 6 ? command.substr(5) : std::u16string();
}

}  // namespace

std::u16string Hex4(unsigned value) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xFu]);
    value >>= 4;
  } while (value != 0);
  if (text.size() < 4) text.insert(0, 4 - text.size(), u'0');
  return text;
}

Command ParseCommand(const std::u16string& decodedLine) {
  const std::u16string text = Trim(decodedLine);
  Command command;
  if (text == u"CPU") {
    command.kind = CommandKind::Cpu;
  } else if (text == u"READ") {
    command.kind = CommandKind::Read;
  } else if (text == u"STAT") {
    command.kind = CommandKind::Stat;
  } else if (BeginsWith(text, u"BTRV")) {
    command.kind = CommandKind::Invert;
    command.device = DeviceOf(text);
  } else if (BeginsWith(text, u"DEVN")) {
    command.kind = CommandKind::EnterHead;
    command.device = DeviceOf(text);
  }
  return command;
}

std::u16string CommandProtocol::AnswerLine(const std::u16string& decodedLine, CommandHandler& handler) {
  const Command command = ParseCommand(decodedLine);
  lastWasRead_ = false;
  switch (command.kind) {
    case CommandKind::Cpu:
      return u"KV" + kCrLf;
    case CommandKind::Read: {
      std::u16string current;
      std::u16string previous;
      for (std::size_t w = 0; w < 2; ++w) {
        words_[w] = table_.PackWord(static_cast<int>(w));
        current += Hex4(words_[w]);
        previous += Hex4(words_[w + 2]);
      }
      const std::u16string headField = (handler.HeadDevice() + u"        ").substr(0, 8);
      lastWasRead_ = true;
      return headField + current + previous + kCrLf;
    }
    case CommandKind::Stat: {
      // "OK nnnnn": the age of the sample behind the READ words in ms, 99999 at most.
      const SampleHealth health = handler.Health();
      if (!health.live) return u"NG " + Latin1ToU16(HealthWord(health.reason)) + kCrLf;
      std::u16string age = IntToText(static_cast<std::int64_t>(std::min<std::uint64_t>(health.ageMs, 99999)));
      return u"OK " + std::u16string(5 - age.size(), u'0') + age + kCrLf;
    }
    case CommandKind::EnterHead:
      return handler.EnterHeadDevice(command.device) ? kDoneReply : kUnknownReply;
    case CommandKind::Invert:
      return handler.InvertDevice(command.device) ? kDoneReply : kUnknownReply;
    case CommandKind::Unknown:
      break;
  }
  return kUnknownReply;
}

void CommandProtocol::ReplySent() {
  if (!lastWasRead_) return;
  words_[2] = words_[0];
  words_[3] = words_[1];
}

}  // namespace veldrix

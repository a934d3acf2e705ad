#include "serial/protocol.h"

namespace veldrix {

namespace {

const std::u16string kCrLf = u"\r\n";

std::u16string Trim(const std::u16string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text[begin] <= u' ') ++begin;
  while (end > begin && text[end - 1] <= u' ') --end;
  return text.substr(begin, end - begin);
}

bool BeginsWith(const std::u16string& text, const std::u16string& prefix) {
  // A text shorter than the prefix compares unequal, so short lines need no length check.
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The 5th character separates command and argument, whatever it is.
std::u16string Argument(const std::u16string& command) {
  return command.size() >= 6 ? command.substr(5) : std::u16string();
}

}  // namespace

std::u16string Hex4(unsigned value) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  // Runs at least once, so 0 still yields a digit. 0x1A3 gives 3, A, 1, each put in front, then is
  // padded to "01A3".
  do {
    text.insert(text.begin(), kDigits[value & 0xFu]);
    value >>= 4;
  } while (value != 0);
  if (text.size() < 4) text.insert(0, 4 - text.size(), u'0');
  return text;
}

Answer CommandProtocol::AnswerLine(const std::u16string& decodedLine) {
  const std::u16string command = Trim(decodedLine);
  lastWasRead_ = false;
  Answer answer;

  if (command == u"CPU") {
    answer.reply = u"KV" + kCrLf;
  } else if (command == u"READ") {
    std::u16string current;
    std::u16string previous;
    for (int w = 0; w < 2; ++w) {
      table_.readWords[static_cast<std::size_t>(w)] = table_.PackWord(w);
      current += Hex4(table_.readWords[static_cast<std::size_t>(w)]);
      previous += Hex4(table_.readWords[static_cast<std::size_t>(w + 2)]);
    }
    const std::u16string headField = (texts_.HeadDevice() + u"        ").substr(0, 8);
    answer.reply = headField + current + previous + kCrLf;
    lastWasRead_ = true;
  } else if (BeginsWith(command, u"BTRV")) {
    texts_.SetTargetDevice(Argument(command));
    answer.action = MonitorAction::DeviceInversion;
    answer.reply = u"OK" + kCrLf;
  } else if (BeginsWith(command, u"DEVN")) {
    texts_.SetHeadDevice(Argument(command));
    answer.action = MonitorAction::HeadDeviceEntry;
    answer.reply = u"OK" + kCrLf;
  } else {
    answer.reply = u"??" + kCrLf;
  }
  return answer;
}

void CommandProtocol::ReplySent() {
  if (!lastWasRead_) return;
  table_.readWords[2] = table_.readWords[0];
  table_.readWords[3] = table_.readWords[1];
}

}  // namespace veldrix

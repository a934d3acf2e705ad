/*
 * Turns each event into one stamped line, appends it and flushes it at once, so that a failure
 * shows on the line that met it. Write is the common path: it builds the line, has Open make the
 * file ready, rotates when the line would pass the limit, then writes. Open and Write share the
 * file's size, the retry time and whether the file ends inside a line. The calendar functions
 * serve events that are stamped earlier than they are logged.
 */
#include "app/traffic_log.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "text/encoding.h"

namespace veldrix {

namespace {

// After a failed write the log waits this long before it tries again.
constexpr std::uint64_t kRetryMs = 5000;

// A four-digit year gives 23 characters, and snprintf cuts anything longer than the buffer.
std::string Stamp(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return text;
}

}  // namespace

std::string EscapeLineBytes(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + 8);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\r') {
      out += "\\r";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\\') {
      // The backslash is doubled so that a received backslash and "r" cannot be mistaken for an
      // escaped CR.
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

TrafficLog::TrafficLog(std::filesystem::path path, Clock clock, std::function<std::uint64_t()> monotonicMs,
                       FileReplacer replaceFile)
    : path_(std::move(path)),
      clock_(std::move(clock)),
      monotonicMs_(std::move(monotonicMs)),
      replaceFile_(std::move(replaceFile)) {}

void TrafficLog::Received(const std::string& lineBytes) { Write('>', EscapeLineBytes(lineBytes)); }

void TrafficLog::Replied(const std::string& replyBytes) { Write('<', EscapeLineBytes(replyBytes)); }

void TrafficLog::ReceivedText(const std::string& utf8Text) { Write('>', utf8Text); }

void TrafficLog::RepliedText(const std::string& utf8Text) { Write('<', utf8Text); }

void TrafficLog::Event(const std::string& utf8Text) { Write('!', utf8Text); }

// The stamp is moved back but the line is still appended last, so stamps in the file need not be
// in order.
void TrafficLog::StateChange(const std::u16string& device, bool on, std::uint64_t agoMs) {
  Write('*', U16ToUtf8(device) + (on ? " ON" : " OFF"), agoMs);
}

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // The year is counted from March, which puts the leap day at its end: January and February
  // become months 10 and 11 of the year before. 1970-01-01 gives era 4, yoe 369, doy 306 and doe
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  // Division truncates toward zero, so a negative value is shifted first to round down to its
  // 400-year era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

}  // namespace

LocalTime EarlierBy(const LocalTime& time, std::uint64_t ms) {
  if (ms == 0) return time;
  constexpr std::int64_t kDayMs = 86400000;
  std::int64_t at = DaysFromCivil(time.year, time.month, time.day) * kDayMs +
                    ((time.hour * 60LL + time.minute) * 60 + time.second) * 1000 + time.millisecond;
  at -= static_cast<std::int64_t>(ms);
  std::int64_t days = at / kDayMs;
  std::int64_t rest = at % kDayMs;
  // Negative only before 1970: one millisecond before the epoch gives days 0 and rest -1, which
  // become day -1 and 86399999, or 1969-12-31 23:59:59.999.
  if (rest < 0) {
    rest += kDayMs;
    --days;
  }
  LocalTime out;
  CivilFromDays(days, out.year, out.month, out.day);
  out.hour = static_cast<int>(rest / 3600000);
  out.minute = static_cast<int>(rest / 60000 % 60);
  out.second = static_cast<int>(rest / 1000 % 60);
  out.millisecond = static_cast<int>(rest % 1000);
  return out;
}

bool TrafficLog::Open() {
  if (out_.is_open()) return true;
  const std::uint64_t now = monotonicMs_ ? monotonicMs_() : 0;
  // failed_ outlives a successful open; only a line that was written clears it, at the end of
  // Write.
  if (failed_ && now < retryAt_) return false;
  out_.clear();
  out_.open(path_, std::ios::binary | std::ios::app);
  if (!out_) {
    failed_ = true;
    retryAt_ = now + kRetryMs;
    return false;
  }
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path_, ec);
  size_ = ec ? 0 : size;
  // A write that failed part-way (a full disk) leaves the start of a line at
  // the end: the next line must not be glued onto it.
  lineOpen_ = false;
  if (size_ > 0) {
    std::ifstream in(path_, std::ios::binary);
    char last = '\n';
    if (in.seekg(-1, std::ios::end) && in.get(last)) lineOpen_ = last != '\n';
  }
  return true;
}

void TrafficLog::Write(char mark, const std::string& text, std::uint64_t agoMs) {
  const std::string line = Stamp(EarlierBy(clock_ ? clock_() : LocalTime{}, agoMs)) + ' ' + mark + ' ' + text + "\r\n";
  if (!Open()) return;
  // An empty file is never rotated, so a line longer than the limit still gets written.
  if (size_ > 0 && size_ + line.size() > rotateAt_) {
    // Closed first, since Windows does not rename a file held open this way; Open below then
    // measures whichever file is at the path.
    out_.close();
    std::filesystem::path older = path_;
    older += ".1";
    bool rotated = true;
    try {
      if (replaceFile_) {
        replaceFile_(path_, older);
      } else {
        std::error_code ec;
        std::filesystem::rename(path_, older, ec);
        rotated = !ec;
      }
    } catch (const std::exception&) {
      rotated = false;
    }
    if (!Open()) return;
    // A file that could not be renamed grows on rather than lose lines; the
    // next try comes a megabyte later.
    rotateAt_ = rotated ? kMaxBytes : size_ + kMaxBytes;
  }
  const std::string bytes = lineOpen_ ? "\r\n" + line : line;
  out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out_.flush();
  if (!out_) {
    // Closing makes the next Open look at the file's end again, where a piece of this line may
    // have been left.
    out_.close();
    failed_ = true;
    retryAt_ = (monotonicMs_ ? monotonicMs_() : 0) + kRetryMs;
    return;
  }
  size_ += bytes.size();
  lineOpen_ = false;
  failed_ = false;
}

}  // namespace veldrix

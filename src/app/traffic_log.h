#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "settings/ini_file.h"

namespace veldrix {

// A moment in local time, to the millisecond.
struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The traffic log: one UTF-8 line per event, the local time with milliseconds,
// a mark and the text:
//   2026-12-16 09:30:01.250 > READ\r\n          a line received
//   2026-12-16 09:30:01.251 < R000    0009...\r\n a reply sent
//   2026-12-16 09:30:05.000 ! port COM7 gone      an error or a port event
//   2026-12-16 09:30:05.500 * R003 ON             a state change that sampling found
// A Modbus request and its response go in as readable text with the same
// marks (ReceivedText, RepliedText):
//   2026-12-16 09:30:06.000 > modbus 127.0.0.1:50123 #7 unit 1: read discrete inputs 0..31
//   2026-12-16 09:30:06.001 < modbus 127.0.0.1:50123 #7: discrete inputs 0..31 = 1001 0000 ...
// Line bytes are escaped: \r, \n, \\ and \xNN for every other byte that is not
// printable ASCII. At 1 MB the file is renamed with ".1" (replacing the older
// one) and a new one begun. A log that can't be written never stops the
// service: Failed() tells, and writing is tried again now and then; a line
// after a write that failed part-way starts on a line of its own.
class TrafficLog {
 public:
  static constexpr std::uintmax_t kMaxBytes = 1024 * 1024;

  using Clock = std::function<LocalTime()>;
  // `monotonicMs` paces the retries after a failure.
  TrafficLog(std::filesystem::path path, Clock clock, std::function<std::uint64_t()> monotonicMs,
             FileReplacer replaceFile = {});
  TrafficLog(const TrafficLog&) = delete;
  TrafficLog& operator=(const TrafficLog&) = delete;

  void Received(const std::string& lineBytes);
  void Replied(const std::string& replyBytes);
  // A request and a response told as printable text (not escaped).
  void ReceivedText(const std::string& utf8Text);
  void RepliedText(const std::string& utf8Text);
  void Event(const std::string& utf8Text);
  // A state change stamped with its own time, `agoMs` before now (a change
  // that two point reads agreed on is logged when the second lands).
  void StateChange(const std::u16string& device, bool on, std::uint64_t agoMs = 0);

  const std::filesystem::path& Path() const { return path_; }
  // The last write failed (the folder is gone, the disk is full...).
  bool Failed() const { return failed_; }

 private:
  void Write(char mark, const std::string& text, std::uint64_t agoMs = 0);
  bool Open();

  std::filesystem::path path_;
  Clock clock_;
  std::function<std::uint64_t()> monotonicMs_;
  FileReplacer replaceFile_;
  std::ofstream out_;
  std::uintmax_t size_ = 0;
  std::uintmax_t rotateAt_ = kMaxBytes;
  bool failed_ = false;
  bool lineOpen_ = false;  // the file ends inside a line (a write failed part-way)
  std::uint64_t retryAt_ = 0;
};

// `time` moved back by `ms` milliseconds on the calendar.
LocalTime EarlierBy(const LocalTime& time, std::uint64_t ms);

// Line bytes as the log shows them.
std::string EscapeLineBytes(const std::string& bytes);

}  // namespace veldrix

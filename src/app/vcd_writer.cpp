/*
 * Turns relay states into VCD text that waits in memory, and moves it to disk when Flush or Close
 * calls Write. Set, InView and Unseen all go through Change, which drops repeats and adds time
 * marks. Write appends while the header on disk still declares each wire, and otherwise replaces
 * the whole file with a new header, the old body and what waits. Two sets of states are kept for
 * this: values_ and time_ include what waits, fileValues_ and fileTime_ describe the file after
 * its last good write. A recording that has stopped or closed takes no more changes.
 */
#include "app/vcd_writer.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

#include "build_info.h"
#include "device/device_address.h"
#include "text/encoding.h"

namespace veldrix {

namespace {

// The rows of the monitor that follow its head device.
constexpr int kRowsInView = 32;

// A VCD name is one token: every byte that is not printable ASCII (a space,
// a control, a byte of UTF-8) becomes '_'.
std::string WireName(const std::u16string& device) {
  std::string name = U16ToUtf8(device);
  for (char& c : name) {
    const auto b = static_cast<unsigned char>(c);
    // Works byte by byte, so a letter of two UTF-8 bytes becomes "__".
    if (b < 33 || b > 126) c = '_';
  }
  return name.empty() ? "_" : name;
}

}  // namespace

VcdFiles PortableVcdFiles(AtomicFileWriter replace) {
  VcdFiles files;
  files.append = [](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the result is read, so that an error in writing buffered bytes is not missed.
    out.flush();
    return static_cast<bool>(out);
  };
  files.replace = replace ? std::move(replace) : AtomicFileWriter(WriteFileAtomically);
  files.read = [](const std::filesystem::path& path) -> std::optional<std::string> {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
  };
  return files;
}

VcdWriter::VcdWriter(std::filesystem::path path, VcdFiles files, const LocalTime& startLocal,
                     std::int64_t startUtcMs)
    : path_(std::move(path)), files_(std::move(files)), startUtcMs_(startUtcMs) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", startLocal.year, startLocal.month,
                startLocal.day, startLocal.hour, startLocal.minute, startLocal.second);
  date_ = text;
}

// Ends at the last time recorded, so no later time mark is added; after an earlier Close it does
// nothing.
VcdWriter::~VcdWriter() { Close(startUtcMs_ + time_); }

std::string VcdWriter::WireId(std::size_t index) {
  // Bijective base 94 over '!'..'~': "!" .. "~", then "!!", "\"!", ...
  std::string id;
  for (;;) {
    id.push_back(static_cast<char>(33 + index % 94));
    if (index < 94) break;
    // The minus one makes the longer names start without a gap: index 93 is "~", 94 is "!!", and
    // 8930 is the first of three characters.
    index = index / 94 - 1;
  }
  return id;
}

std::size_t VcdWriter::WireOf(const std::u16string& device) {
  const auto found = wires_.find(device);
  if (found != wires_.end()) return found->second;
  // A wire's index is its place in devices_ and values_ and also gives its identifier; wires are
  // never removed, so it holds for the whole recording.
  const std::size_t wire = devices_.size();
  devices_.push_back(device);
  values_.push_back('x');
  wires_.emplace(device, wire);
  return wire;
}

void VcdWriter::Change(std::int64_t utcMs, std::size_t wire, char value) {
  // A new wire starts as 'x', as the header's $dumpvars says, so setting it to 'x' writes nothing.
  if (values_[wire] == value) return;
  values_[wire] = value;
  // Times only go forward in a VCD: a clock set back holds at the last one.
  const std::int64_t t = utcMs - startUtcMs_;
  // With the last mark at #5000, a change at 4200 is written under #5000, and so is another at
  // 5000.
  if (t > time_) {
    time_ = t;
    waiting_ += '#' + std::to_string(t) + '\n';
  }
  waiting_ += value + WireId(wire) + '\n';
  if (waiting_.size() > kMaxWaitingBytes) {
    stopped_ = true;
    // What waited is given up, not written: the file stays as its last write left it.
    waiting_.clear();
    waiting_.shrink_to_fit();
    problem_ = kStopped;
  }
}

void VcdWriter::InView(std::int64_t utcMs, const std::vector<std::u16string>& devices) {
  if (stopped_ || closed_) return;
  try {
    std::vector<bool> inView(devices_.size(), false);
    for (const std::u16string& device : devices) {
      const std::size_t wire = WireOf(device);
      // WireOf may just have added a wire, which lies past the end of the vector sized before the
      // loop.
      if (wire >= inView.size()) inView.resize(wire + 1, false);
      inView[wire] = true;
    }
    for (std::size_t wire = 0; wire < devices_.size() && !stopped_; ++wire) {
      if (!inView[wire]) Change(utcMs, wire, 'x');
    }
  } catch (const std::exception&) {
    stopped_ = true;
    problem_ = kStopped;
  }
}

void VcdWriter::Set(std::int64_t utcMs, const std::u16string& device, bool on) {
  if (stopped_ || closed_) return;
  try {
    Change(utcMs, WireOf(device), on ? '1' : '0');
  } catch (const std::exception&) {
    stopped_ = true;
    problem_ = kStopped;
  }
}

void VcdWriter::Unseen(std::int64_t utcMs) {
  if (stopped_ || closed_) return;
  try {
    for (std::size_t wire = 0; wire < devices_.size() && !stopped_; ++wire) Change(utcMs, wire, 'x');
  } catch (const std::exception&) {
    stopped_ = true;
    problem_ = kStopped;
  }
}

void VcdWriter::Record(const HistoryEntry& entry) {
  switch (entry.kind) {
    case HistoryKind::RelayChange:
      Set(entry.utcMs, entry.device, entry.on);
      break;
    case HistoryKind::HeadEntry: {
      std::vector<std::u16string> rows;
      for (int k = 0; k < kRowsInView; ++k) rows.push_back(DeviceAtIndex(entry.device, k));
      InView(entry.utcMs, rows);
      break;
    }
    case HistoryKind::MonitorLost:
    case HistoryKind::RowsCovered:
      Unseen(entry.utcMs);
      break;
    case HistoryKind::MonitorFound:
    case HistoryKind::RowsInView:
      break;
  }
}

std::string VcdWriter::Header() const {
  std::string h = "$date\n\t" + date_ + "\n$end\n$version\n\tVELDRIX " + kReleaseVersion +
                  "\n$end\n$timescale 1 ms $end\n$scope module veldrix $end\n";
  for (std::size_t wire = 0; wire < devices_.size(); ++wire) {
    h += "$var wire 1 " + WireId(wire) + ' ' + WireName(devices_[wire]) + " $end\n";
  }
  h += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  // Each wire starts unknown at #0, also one first seen much later; the body that follows brings
  // the states.
  for (std::size_t wire = 0; wire < devices_.size(); ++wire) h += 'x' + WireId(wire) + '\n';
  h += "$end\n";
  return h;
}

std::string VcdWriter::RecordedBody() const {
  const std::optional<std::string> content = files_.read ? files_.read(path_) : std::nullopt;
  // What was written whole: a write that failed part-way may have left a
  // piece of a line after it.
  if (content && content->size() >= fileSize_ && fileSize_ >= header_.size() &&
      content->compare(0, header_.size(), header_) == 0) {
    return content->substr(header_.size(), fileSize_ - header_.size());
  }
  std::string body;
  if (fileTime_ > 0) body += '#' + std::to_string(fileTime_) + '\n';
  // Uses the states of the last write, not values_, since the waiting changes follow this body.
  // With fileTime_ 7000 and only the first wire on, it is "#7000" and then "1!".
  for (std::size_t wire = 0; wire < fileValues_.size(); ++wire) {
    if (fileValues_[wire] != 'x') body += fileValues_[wire] + WireId(wire) + '\n';
  }
  return body;
}

void VcdWriter::Write() {
  try {
    if (!written_ || declared_ < devices_.size() || failed_) {
      // After a failure the file is written whole again: a part-way append
      // must not be followed by more.
      if (!files_.replace) throw IniWriteError("no writer");
      std::string header = Header();
      // RecordedBody still needs the old header_ to find where the body starts, so header_ is
      // replaced only after the file has been.
      const std::string whole = header + (written_ ? RecordedBody() : std::string()) + waiting_;
      files_.replace(path_, whole);
      header_ = std::move(header);
      fileSize_ = whole.size();
      declared_ = devices_.size();
      written_ = true;
    } else if (!waiting_.empty()) {
      if (!files_.append || !files_.append(path_, waiting_)) throw IniWriteError("append failed");
      fileSize_ += waiting_.size();
    }
    // Reached only after a successful write: on a failure the waiting text and the record of the
    // file stay as they were, ready for the next try.
    waiting_.clear();
    fileValues_ = values_;
    fileTime_ = time_;
    failed_ = false;
    problem_.clear();
  } catch (...) {
    failed_ = true;
    problem_ = kCannotWrite;
  }
}

void VcdWriter::Flush(std::uint64_t nowMs) {
  if (stopped_ || closed_) return;
  if (failed_ && nowMs < retryAt_) return;
  // Nothing to do when the file exists, declares all wires and no text waits; the first Flush
  // therefore makes the file even without a change.
  if (written_ && !failed_ && declared_ == devices_.size() && waiting_.empty()) return;
  Write();
  if (failed_) retryAt_ = nowMs + kRetryMs;
}

void VcdWriter::Close(std::int64_t utcMs) {
  if (closed_) return;
  // Set before writing, so the destructor does not write again; this last write does not wait for
  // retryAt_.
  closed_ = true;
  if (stopped_) return;
  // The end of the recording, so that a viewer shows how long the last states held.
  const std::int64_t t = utcMs - startUtcMs_;
  if (t > time_) {
    time_ = t;
    waiting_ += '#' + std::to_string(t) + '\n';
  }
  Write();
}

}  // namespace veldrix

// Serial input path: received bytes, cut into chunks with clock jumps between
// them, go through the core LineLink (framer, protocol, replies, one line a
// turn) over an in-memory port, with a command handler that plays the main
// window and a turn platform that runs every turn scheduled. A separate
// byte-by-byte model of the framer and the protocol says, before the link
// runs, which lines must come out, what each reply must be, what the handler
// must be asked and what the peer must get.
//
// Input layout:
//   byte 0           bits 0-2: number of chunk control bytes - 1
//                    bits 3-4: how long a BTRV/DEVN line keeps the handler busy
//                    bits 5-7: clock value when the link opens
//   control bytes    one per chunk, used in turn: bits 0-3 chunk size,
//                    bits 4-6 clock advance before the chunk, bit 7: the chunk
//                    arrives while the handler of a BTRV/DEVN line runs (a
//                    modal box pumps messages), with its clock advance inside
//                    the handling, if such a line is handled when it is due
//   the rest         the received bytes
//
// The handler and the port follow fixed rules the model knows:
//   - a BTRV/DEVN whose device is "STOP" closes the link from inside the
//     handling (STOP pressed in a modal box); the link is opened again before
//     the next chunk;
//   - a BTRV/DEVN whose device ends in '!' fails part-way;
//   - after every reply a sampling cycle runs (new states in the table); on a
//     schedule drawn from the sampled states, a reply other than "??" finds no
//     room in the send queue at its first write (it is held, and goes out at a
//     later turn, before any line after it is answered), and the sample is
//     live or not (and how old) for STAT.
// After the input, 16 KiB without a line end and then CR LF arrive: the link's
// heap must stay bounded while the unfinished line grows past the 4096-byte
// cap, and the line is answered "??" once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define VELDRIX_FUZZ_HEAP_BOUND 1
#endif
#endif

#include "device/state_table.h"
#include "fuzz_check.h"
#include "peers/byte_port.h"
#include "peers/peer_turns.h"
#include "peers/line/command_protocol.h"
#include "peers/line/line_link.h"
#include "text/encoding.h"

namespace {

using fuzzcheck::Printable;

constexpr std::size_t kCap = 4096;
constexpr std::uint64_t kTick = 55;
constexpr std::uint64_t kTimeOutTicks = 500;
constexpr std::uint16_t kPortNumber = 3;

constexpr std::size_t kChunkSizes[16] = {1, 2, 3, 4, 5, 7, 8, 16, 31, 64, 100, 255, 1000, 4095, 4096, 5000};
constexpr std::uint64_t kAdvanceMs[8] = {0, 1, 50, 55, 1000, 27500, 27555, 60000};
constexpr std::uint64_t kActionMs[4] = {0, 700, 27600, 55};
constexpr std::uint64_t kStartMs[8] = {0, 54, 55, 27499, 1000000, 1000054, 123456789, 0xFFFFFFFFull};

constexpr std::size_t kTailPiece = 4096;
constexpr std::size_t kTailPieces = 4;
// What the link may hold on the heap, between chunks, beyond what it held when
// it opened: the line being collected is capped at 4096 bytes, and nothing
// else of a line outlives its handling. Well below the tail's 16 KiB.
constexpr long kHeapBound = 8 * 1024;

// ---- The environment: sampling cycles and the send queue -------------------

std::uint32_t NextSample(std::uint32_t s) { return s * 1664525u + 1013904223u; }

// The send queue has no room now and then (not for "??": see the report).
bool QueueIsFull(std::uint32_t sampled, const std::string& reply) { return (sampled >> 29) == 7 && reply != "??\r\n"; }

// How fresh the sampled states are, as the program would tell STAT.
struct Sampled {
  veldrix::SampleHealth health;
  std::string word;  // what STAT must say when it is not live
};
Sampled HealthOf(std::uint32_t sampled) {
  struct Reason {
    veldrix::HealthReason reason;
    const char* word;
  };
  static const Reason kReasons[6] = {{veldrix::HealthReason::Stopped, "STOPPED"},
                                     {veldrix::HealthReason::NoWindow, "NOWINDOW"},
                                     {veldrix::HealthReason::Hidden, "HIDDEN"},
                                     {veldrix::HealthReason::Minimized, "MINIMIZED"},
                                     {veldrix::HealthReason::Capture, "CAPTURE"},
                                     {veldrix::HealthReason::Pending, "PENDING"}};
  Sampled s;
  veldrix::SampleHealth& h = s.health;
  h.live = (sampled & 0x100u) != 0;
  h.ageMs = h.live ? (sampled >> 12) : 0;  // up to a million ms: past the 99999 a reply can show
  h.reason = h.live ? veldrix::HealthReason::Live : kReasons[sampled % 6].reason;
  s.word = h.live ? "" : kReasons[sampled % 6].word;
  return s;
}

// ---- Independent model of the command protocol, on bytes ------------------

enum class Kind { Cpu, Read, Stat, Btrv, Devn, Other };

struct Command {
  Kind kind = Kind::Other;
  std::string device;  // BTRV / DEVN
};

Command Classify(const std::string& line) {
  std::size_t b = 0;
  std::size_t e = line.size();
  while (b < e && static_cast<unsigned char>(line[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(line[e - 1]) <= 0x20) --e;
  const std::string text = line.substr(b, e - b);
  Command c;
  if (text == "CPU") {
    c.kind = Kind::Cpu;
  } else if (text == "READ") {
    c.kind = Kind::Read;
  } else if (text == "STAT") {
    c.kind = Kind::Stat;
  } else if (text.rfind("BTRV", 0) == 0 || text.rfind("DEVN", 0) == 0) {
    c.kind = text[0] == 'B' ? Kind::Btrv : Kind::Devn;
    if (text.size() >= 6) c.device = text.substr(5);
  }
  return c;
}

bool IsAction(const Command& c) { return c.kind == Kind::Btrv || c.kind == Kind::Devn; }
bool Stops(const Command& c) { return IsAction(c) && c.device == "STOP"; }
bool Fails(const Command& c) { return IsAction(c) && !c.device.empty() && c.device.back() == '!'; }

std::string Hex4(unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
    v >>= 4;
  }
  return s;
}

// "OK nnnnn" or "NG WORD".
bool IsHealthReply(const std::string& r) {
  if (r.size() < 6 || r.compare(r.size() - 2, 2, "\r\n") != 0) return false;
  const std::string body = r.substr(0, r.size() - 2);
  if (body.compare(0, 3, "OK ") == 0) {
    return body.size() == 8 && body.find_first_not_of("0123456789", 3) == std::string::npos;
  }
  return body.compare(0, 3, "NG ") == 0 && body.size() > 3 &&
         body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 3) == std::string::npos;
}

bool IsStatusReply(const std::string& r) {
  if (r.size() != 26 || r.compare(24, 2, "\r\n") != 0) return false;
  for (std::size_t i = 8; i < 24; ++i) {
    const char c = r[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

struct Chunk {
  const char* data;
  std::size_t size;
  std::uint64_t advanceMs;
  bool duringHandling;
};

// One line as it must reach the link, and everything that must follow from it.
struct Expected {
  std::string line;  // as the framer delivers it: at most kCap bytes, CR LF included unless cut
  bool truncated = false;
  Command command;
  std::string reply;
  bool portOpen = true;  // when the reply is written
  bool queueFull = false;
  std::uint32_t sampled = 0;     // the states in the table while the line is answered
  std::size_t nestedChunk = 0;   // chunk index delivered during its handling, or SIZE_MAX
};

// A partial line the time-out discarded: after how many lines, and how many of
// its bytes the link held.
struct TimeOut {
  std::size_t linesBefore;
  std::size_t discarded;
};

// Framer, protocol, handler and port rules, byte by byte, with the same clock.
class Model {
 public:
  Model(const std::vector<Chunk>& chunks, std::uint64_t startMs, std::uint64_t actionMs, std::uint32_t seed)
      : chunks_(chunks), now_(startMs), actionMs_(actionMs), sampled_(seed) {}

  std::vector<Expected> Run(const std::string& tail) {
    Arm();
    while (next_ < chunks_.size()) {
      const Chunk& c = chunks_[next_++];
      if (closed_) Reopen();
      now_ += c.advanceMs;
      Feed(std::string(c.data, c.size));
    }
    if (closed_) Reopen();
    Feed(tail);
    return std::move(lines_);
  }
  std::uint64_t Now() const { return now_; }
  const std::vector<TimeOut>& TimeOuts() const { return timeOuts_; }

 private:
  void Arm() {
    armTick_ = now_ / kTick;
    partial_.clear();
  }
  void Reopen() {
    closed_ = false;
    Arm();
  }
  void Feed(const std::string& bytes) {
    if (now_ / kTick - armTick_ > kTimeOutTicks) {
      if (!partial_.empty()) timeOuts_.push_back(TimeOut{lines_.size(), std::min(partial_.size(), kCap)});
      Arm();
    }
    std::string run = bytes;  // grows by the chunks that arrive during a handling
    for (std::size_t i = 0; i < run.size(); ++i) {
      partial_.push_back(run[i]);
      const std::size_t n = partial_.size();
      if (n < 2 || partial_[n - 2] != '\r' || partial_[n - 1] != '\n') continue;
      Expected e;
      e.truncated = n > kCap;
      e.line = partial_.substr(0, kCap);
      e.command = e.truncated ? Command{} : Classify(e.line);
      e.sampled = sampled_;
      e.nestedChunk = SIZE_MAX;
      Answer(e);
      if (IsAction(e.command) && !e.truncated && !Stops(e.command) && next_ < chunks_.size() &&
          chunks_[next_].duringHandling) {
        // Framed after the rest of this run, once the line has been handled.
        const Chunk& c = chunks_[next_];
        e.nestedChunk = next_++;
        run.append(c.data, c.size);
        now_ += c.advanceMs;
      }
      if (IsAction(e.command) && !e.truncated && !Stops(e.command)) now_ += actionMs_;
      const bool stopped = !e.truncated && Stops(e.command);
      e.portOpen = !stopped;
      e.queueFull = e.portOpen && QueueIsFull(sampled_, e.reply);
      if (e.command.kind == Kind::Read && !e.truncated) {
        prevWords_[0] = sampled_ & 0xFFFFu;
        prevWords_[1] = sampled_ >> 16;
      }
      sampled_ = NextSample(sampled_);
      lines_.push_back(e);
      if (stopped) {
        // Closed from inside the handling: the bytes after the line go with it.
        closed_ = true;
        partial_.clear();
        return;
      }
      Arm();
    }
  }
  void Answer(Expected& e) {
    if (e.truncated) {
      e.reply = "??\r\n";
      return;
    }
    const Command& c = e.command;
    switch (c.kind) {
      case Kind::Cpu:
        e.reply = "KV\r\n";
        break;
      case Kind::Stat: {
        const Sampled s = HealthOf(sampled_);
        const veldrix::SampleHealth& h = s.health;
        const std::string age = std::to_string(std::min<std::uint64_t>(h.ageMs, 99999));
        e.reply = h.live ? "OK " + std::string(5 - age.size(), '0') + age + "\r\n" : "NG " + s.word + "\r\n";
        break;
      }
      case Kind::Read:
        e.reply = (head_ + std::string(8, ' ')).substr(0, 8) + Hex4(sampled_ & 0xFFFFu) + Hex4(sampled_ >> 16) +
                  Hex4(prevWords_[0]) + Hex4(prevWords_[1]) + "\r\n";
        break;
      case Kind::Devn:
      case Kind::Btrv:
        if (c.kind == Kind::Devn) head_ = c.device;
        e.reply = Fails(c) ? "??\r\n" : "OK\r\n";
        break;
      case Kind::Other:
        e.reply = "??\r\n";
        break;
    }
  }

  const std::vector<Chunk>& chunks_;
  std::size_t next_ = 0;
  std::uint64_t now_;
  std::uint64_t actionMs_;
  std::uint32_t sampled_;
  std::uint64_t armTick_ = 0;
  std::string partial_;  // every byte of the line being collected, uncapped
  bool closed_ = false;
  std::string head_ = "R000";
  unsigned prevWords_[2] = {0, 0};
  std::vector<Expected> lines_;
  std::vector<TimeOut> timeOuts_;
};

// ---- The real link with its port and handler --------------------------------

struct Run;

class MemoryPort : public veldrix::BytePort {
 public:
  explicit MemoryPort(Run& run) : run_(run) {}
  veldrix::IoResult Open(std::uint16_t n, const veldrix::LineSettings& settings) override;
  bool IsOpen() const override { return open_; }
  veldrix::WriteResult Write(const std::string& bytes) override;
  void Close() override { open_ = false; }
  void SetReceiver(veldrix::PortReceiver* receiver) override { receiver_ = receiver; }
  veldrix::PortReceiver* Receiver() const { return receiver_; }

 private:
  Run& run_;
  bool open_ = false;
  veldrix::PortReceiver* receiver_ = nullptr;
};

class Handler : public veldrix::CommandHandler {
 public:
  explicit Handler(Run& run) : run_(run) {
    // The texts never need more room than a line's, so the heap check sees
    // only the link's own.
    head_.reserve(kCap);
    target_.reserve(kCap);
  }
  veldrix::SampleHealth Health() override;
  std::u16string HeadDevice() override;
  bool EnterHeadDevice(const std::u16string& device) override;
  bool InvertDevice(const std::u16string& device) override;

 private:
  bool Act(Kind kind, const std::u16string& device);
  Run& run_;
  std::u16string head_ = u"R000";
  std::u16string target_ = u"R000";
};

class Events : public veldrix::LinkEvents {
 public:
  explicit Events(Run& run) : run_(run) {}
  void OnLineReceived(const std::string& line) override;
  void OnLineTimedOut(std::size_t discarded) override;
  void OnLineAnswered(const std::string& line, const std::string& reply) override;
  void OnPortLost() override { FUZZ_CHECK(false, "port lost without a port failure"); }
  void OnPeerNotReading() override { FUZZ_CHECK(false, "a serial line taken for a client that does not read"); }

 private:
  Run& run_;
};

// The turns' platform: no user input ever waits; a turn asked for is run by
// the harness, delayed or not.
class Platform : public veldrix::TurnPlatform {
 public:
  bool scheduled = false;
  bool UserInputWaiting() override { return false; }
  void ScheduleTurn(std::uint32_t) override { scheduled = true; }
};

struct Run {
  Run(const std::vector<Chunk>& chunks, const std::vector<Expected>& expected, std::uint64_t startMs,
      std::uint64_t actionMs, std::uint32_t seed)
      : chunks(chunks), expected(expected), now(startMs), actionMs(actionMs), sampled(seed) {
    for (std::size_t j = 0; j < 32; ++j) table.curBits[j] = (sampled >> j) & 1u;
  }

  // The line being answered: one reply is written per line, after its handling.
  const Expected& Current(const char* what) const {
    FUZZ_CHECK(written < expected.size(), std::string(what) + " after the " + std::to_string(expected.size()) +
                                              " lines the model delivers");
    return expected[written];
  }
  std::string Where() const {
    if (written >= expected.size()) return " past the last line";
    const Expected& e = expected[written];
    return " at line " + std::to_string(written) + " \"" + Printable(e.line) + "\"";
  }

  const std::vector<Chunk>& chunks;
  const std::vector<Expected>& expected;
  std::size_t next = 0;  // next chunk to deliver
  std::uint64_t now;
  std::uint64_t actionMs;
  std::uint32_t sampled;
  veldrix::DeviceStateTable table;
  std::size_t written = 0;  // replies written (one per line)
  std::size_t answered = 0;
  std::size_t refused = 0;  // writes that found no room (and were held)
  bool refusedCurrent = false;  // the reply of line `written` found no room once
  std::size_t received = 0;
  std::size_t timeOuts = 0;
  const std::vector<TimeOut>* expectedTimeOuts = nullptr;
  std::size_t handlerCalls = 0;
  MemoryPort port{*this};
  Handler handler{*this};
  Events events{*this};
  Platform platform;
  veldrix::PeerTurns turns{platform};
  veldrix::LineLink link{port, table, handler, events, turns, [this] { return now; }};

  // Every turn scheduled, as a message loop would run them.
  void RunTurns() {
    for (int guard = 0; platform.scheduled; ++guard) {
      FUZZ_CHECK(guard < 100000, "turns scheduled without end" + Where());
      platform.scheduled = false;
      turns.OnTurn();
    }
  }
};

veldrix::IoResult MemoryPort::Open(std::uint16_t n, const veldrix::LineSettings& settings) {
  FUZZ_CHECK(n == kPortNumber, "opened COM" + std::to_string(n));
  FUZZ_CHECK(settings.baud == 9600 && settings.dataBits == 8 && settings.parity == veldrix::Parity::None &&
                 settings.stopBits == 1,
             "line settings other than 9600 8N1");
  open_ = true;
  return veldrix::IoResult::Done();
}

veldrix::WriteResult MemoryPort::Write(const std::string& bytes) {
  const Expected& e = run_.Current("reply written");
  FUZZ_CHECK(bytes.size() >= 2 && bytes.compare(bytes.size() - 2, 2, "\r\n") == 0,
             "reply without CR LF: \"" + Printable(bytes) + "\"" + run_.Where());
  FUZZ_CHECK(run_.received == run_.written + 1, "a reply without its line received first" + run_.Where());
  FUZZ_CHECK(bytes == "KV\r\n" || bytes == "OK\r\n" || bytes == "??\r\n" || IsStatusReply(bytes) ||
                 IsHealthReply(bytes),
             "reply of unknown form: \"" + Printable(bytes) + "\"" + run_.Where());
  FUZZ_CHECK(bytes == e.reply, "reply \"" + Printable(bytes) + "\", want \"" + Printable(e.reply) + "\"" + run_.Where());
  FUZZ_CHECK(open_ == e.portOpen, std::string("port ") + (open_ ? "open" : "closed") + " at the reply" + run_.Where());
  FUZZ_CHECK(run_.sampled == e.sampled, "states out of step with the model" + run_.Where());
  if (open_ && e.queueFull && !run_.refusedCurrent) {
    // Held by the link; written again at a later turn.
    run_.refusedCurrent = true;
    ++run_.refused;
    return veldrix::WriteResult::NoRoom;
  }
  const veldrix::WriteResult result = open_ ? veldrix::WriteResult::Queued : veldrix::WriteResult::Closed;
  run_.refusedCurrent = false;
  ++run_.written;
  // A sampling cycle runs before the next line.
  run_.sampled = NextSample(run_.sampled);
  for (std::size_t j = 0; j < 32; ++j) run_.table.curBits[j] = (run_.sampled >> j) & 1u;
  return result;
}

veldrix::SampleHealth Handler::Health() {
  const Expected& e = run_.Current("sample health asked");
  FUZZ_CHECK(!e.truncated && e.command.kind == Kind::Stat, "sample health asked" + run_.Where());
  return HealthOf(run_.sampled).health;
}

std::u16string Handler::HeadDevice() {
  const Expected& e = run_.Current("head device asked");
  FUZZ_CHECK(!e.truncated && e.command.kind == Kind::Read, "head device asked" + run_.Where());
  return head_;
}

bool Handler::EnterHeadDevice(const std::u16string& device) {
  head_ = device;
  return Act(Kind::Devn, device);
}

bool Handler::InvertDevice(const std::u16string& device) {
  target_ = device;
  return Act(Kind::Btrv, device);
}

bool Handler::Act(Kind kind, const std::u16string& device) {
  const Expected& e = run_.Current("monitor action");
  FUZZ_CHECK(!e.truncated && e.command.kind == kind, std::string("unexpected ") +
                                                         (kind == Kind::Devn ? "DEVN" : "BTRV") + run_.Where());
  FUZZ_CHECK(veldrix::U16ToLatin1(device) == e.command.device,
             "device \"" + Printable(veldrix::U16ToLatin1(device)) + "\", want \"" + Printable(e.command.device) +
                 "\"" + run_.Where());
  ++run_.handlerCalls;
  if (Stops(e.command)) {
    run_.link.Close();
    return true;
  }
  if (e.nestedChunk != SIZE_MAX) {
    FUZZ_CHECK(run_.next == e.nestedChunk, "chunk order out of step with the model" + run_.Where());
    const Chunk& c = run_.chunks[run_.next++];
    run_.port.Receiver()->OnBytes(c.data, c.size);
    run_.now += c.advanceMs;
  }
  run_.now += run_.actionMs;
  return !Fails(e.command);
}

void Events::OnLineReceived(const std::string& line) {
  const Expected& e = run_.Current("line received");
  FUZZ_CHECK(run_.received == run_.written, "line received twice, or before the last one was answered" + run_.Where());
  FUZZ_CHECK(line == e.line, "received line \"" + Printable(line) + "\", want \"" + Printable(e.line) + "\"");
  ++run_.received;
}

void Events::OnLineTimedOut(std::size_t discarded) {
  const std::vector<TimeOut>& want = *run_.expectedTimeOuts;
  FUZZ_CHECK(run_.timeOuts < want.size(), "a time-out the model does not have, after line " +
                                              std::to_string(run_.written) + ", " + std::to_string(discarded) +
                                              " bytes discarded");
  const TimeOut& t = want[run_.timeOuts];
  FUZZ_CHECK(t.linesBefore == run_.written && t.discarded == discarded,
             "time-out after " + std::to_string(run_.written) + " lines discarding " + std::to_string(discarded) +
                 " bytes, want after " + std::to_string(t.linesBefore) + " lines, " + std::to_string(t.discarded) +
                 " bytes");
  ++run_.timeOuts;
}

void Events::OnLineAnswered(const std::string& line, const std::string& reply) {
  FUZZ_CHECK(run_.written > 0, "line answered before any reply");
  const Expected& e = run_.expected[run_.written - 1];
  FUZZ_CHECK(line == e.line, "answered line \"" + Printable(line) + "\", want \"" + Printable(e.line) + "\"");
  FUZZ_CHECK(reply == e.reply, "answered with \"" + Printable(reply) + "\", want \"" + Printable(e.reply) + "\"");
  ++run_.answered;
}

long HeapInUse() {
#ifdef VELDRIX_FUZZ_HEAP_BOUND
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  return 0;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t header = data[0];
  const std::size_t controlCount = (header & 0x07u) + 1;
  const std::uint64_t actionMs = kActionMs[(header >> 3) & 0x03u];
  const std::uint64_t startMs = kStartMs[header >> 5];
  const std::uint32_t seed = 0x9E3779B9u ^ header;
  std::size_t pos = 1;
  std::vector<std::uint8_t> controls;
  for (std::size_t i = 0; i < controlCount && pos < size; ++i) controls.push_back(data[pos++]);
  if (controls.empty()) controls.push_back(0);

  std::vector<Chunk> chunks;
  const char* stream = reinterpret_cast<const char*>(data) + pos;
  const std::size_t streamSize = size - pos;
  for (std::size_t offset = 0, i = 0; offset < streamSize; ++i) {
    const std::uint8_t c = controls[i % controls.size()];
    const std::size_t n = std::min(kChunkSizes[c & 0x0Fu], streamSize - offset);
    chunks.push_back(Chunk{stream + offset, n, kAdvanceMs[(c >> 4) & 0x07u], (c & 0x80u) != 0});
    offset += n;
  }
  const std::string tail = std::string(kTailPiece * kTailPieces, 'A') + "\r\n";

  Model model(chunks, startMs, actionMs, seed);
  const std::vector<Expected> expected = model.Run(tail);
  FUZZ_CHECK(!expected.empty() && expected.back().truncated, "the model lost the tail line");

  Run run(chunks, expected, startMs, actionMs, seed);
  run.expectedTimeOuts = &model.TimeOuts();
  FUZZ_CHECK(run.link.Open(kPortNumber), "the link did not open");
  const long baseline = HeapInUse();
  auto checkHeap = [&](const char* when) {
    const long grown = HeapInUse() - baseline;
    FUZZ_CHECK(grown <= kHeapBound, "the link holds " + std::to_string(grown) + " more heap bytes " + when);
  };
  auto reopenIfClosed = [&] {
    if (run.link.IsOpen()) return;
    FUZZ_CHECK(run.written > 0 && !expected[run.written - 1].portOpen, "the link closed by itself" + run.Where());
    FUZZ_CHECK(run.link.Open(kPortNumber), "the link did not open again");
  };

  while (run.next < chunks.size()) {
    const Chunk& c = chunks[run.next++];
    reopenIfClosed();
    run.now += c.advanceMs;
    run.port.Receiver()->OnBytes(c.data, c.size);
    run.RunTurns();
    FUZZ_CHECK(run.port.Receiver() == &run.link, "the link no longer receives the port's bytes");
    FUZZ_CHECK(!run.link.HasWaiting(), "lines left waiting once every turn has run" + run.Where());
    checkHeap("after a chunk");
  }
  reopenIfClosed();
  for (std::size_t i = 0; i < kTailPieces; ++i) {
    run.port.Receiver()->OnBytes(tail.data() + i * kTailPiece, kTailPiece);
    run.RunTurns();
    checkHeap("while an unfinished line grows");
  }
  run.port.Receiver()->OnBytes(tail.data() + kTailPiece * kTailPieces, 2);
  run.RunTurns();

  FUZZ_CHECK(run.now == model.Now(), "clock " + std::to_string(run.now) + ", model " + std::to_string(model.Now()));
  FUZZ_CHECK(run.written == expected.size(), std::to_string(run.written) + " replies for " +
                                                 std::to_string(expected.size()) + " lines");
  std::size_t full = 0;
  std::size_t actions = 0;
  for (const Expected& e : expected) {
    full += e.queueFull ? 1 : 0;
    actions += (!e.truncated && IsAction(e.command)) ? 1 : 0;
  }
  FUZZ_CHECK(run.refused == full, std::to_string(run.refused) + " replies held for no room, want " +
                                      std::to_string(full));
  FUZZ_CHECK(run.answered == run.written, "not every line answered once");
  FUZZ_CHECK(run.timeOuts == model.TimeOuts().size(), std::to_string(run.timeOuts) + " time-outs, want " +
                                                          std::to_string(model.TimeOuts().size()));
  FUZZ_CHECK(run.handlerCalls == actions, std::to_string(run.handlerCalls) + " monitor actions, want " +
                                              std::to_string(actions));
  return 0;
}

// Serial input path: received bytes, cut into chunks with clock jumps between
// them, go through LineFramer into CommandProtocol the way the main window wires
// them. A separate byte-by-byte model of the framer says which lines must come
// out; a small model of the protocol says what each reply must be.
//
// Input layout:
//   byte 0           bits 0-2: number of chunk control bytes - 1
//                    bits 3-4: how long a BTRV/DEVN line keeps the handler busy
//                    bits 5-7: clock value when the framer is armed
//   control bytes    one per chunk, used in turn: bits 0-3 chunk size,
//                    bits 4-6 clock advance before the chunk, bit 7 Poll() first
//   the rest         the received bytes
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/int_text.h"
#include "device/state_table.h"
#include "fuzz_check.h"
#include "serial/line_framer.h"
#include "serial/protocol.h"

namespace {

using veldrix::CommandProtocol;
using veldrix::DeviceStateTable;
using veldrix::LineFramer;
using fuzzcheck::Printable;

constexpr std::size_t kCap = 4096;
constexpr std::uint64_t kTick = 55;
constexpr std::uint64_t kTimeOutTicks = 500;

constexpr std::size_t kChunkSizes[16] = {1, 2, 3, 4, 5, 7, 8, 16, 31, 64, 100, 255, 1000, 4095, 4096, 5000};
constexpr std::uint64_t kAdvanceMs[8] = {0, 1, 50, 55, 1000, 27500, 27555, 60000};
constexpr std::uint64_t kActionMs[4] = {0, 700, 27600, 55};
constexpr std::uint64_t kStartMs[8] = {0, 54, 55, 27499, 1000000, 1000054, 123456789, 0xFFFFFFFFull};

// ---- Independent model of the command protocol, on bytes ------------------

enum class Kind { Cpu, Read, Btrv, Devn, Other };

struct Command {
  Kind kind = Kind::Other;
  std::string argument;  // BTRV / DEVN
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
  } else if (text.rfind("BTRV", 0) == 0 || text.rfind("DEVN", 0) == 0) {
    c.kind = text[0] == 'B' ? Kind::Btrv : Kind::Devn;
    if (text.size() >= 6) c.argument = text.substr(5);
  }
  return c;
}

// ---- Independent model of the framer ---------------------------------------

struct ModelLine {
  std::string bytes;
  bool truncated;
};

struct FramerModel {
  std::uint64_t armTick = 0;
  std::string partial;  // every byte of the line being collected, uncapped
  std::vector<ModelLine> lines;

  void Arm(std::uint64_t nowMs) {
    armTick = nowMs / kTick;
    partial.clear();
  }
  void Poll(std::uint64_t nowMs) {
    if (nowMs / kTick - armTick > kTimeOutTicks) Arm(nowMs);
  }
  // `handlingMs` tells how long the handler keeps a delivered line.
  template <typename HandlingMs>
  void Feed(const std::string& chunk, std::uint64_t& nowMs, HandlingMs handlingMs) {
    Poll(nowMs);
    for (const char c : chunk) {
      partial.push_back(c);
      const std::size_t n = partial.size();
      if (n >= 2 && partial[n - 2] == '\r' && partial[n - 1] == '\n') {
        ModelLine line{partial.substr(0, kCap), n > kCap};
        lines.push_back(line);
        nowMs += handlingMs(line);
        Arm(nowMs);
      }
    }
  }
};

// ---- The pieces the main window owns ---------------------------------------

class MemoryTexts : public veldrix::DeviceTexts {
 public:
  std::u16string head = u"R000";
  std::u16string target = u"R000";
  std::u16string HeadDevice() override { return head; }
  void SetHeadDevice(const std::u16string& text) override { head = text; }
  std::u16string TargetDevice() override { return target; }
  void SetTargetDevice(const std::u16string& text) override { target = text; }
};

std::string Hex4(unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
    v >>= 4;
  }
  return s;
}

bool IsStatusReply(const std::string& r) {
  if (r.size() != 26 || r.compare(24, 2, "\r\n") != 0) return false;
  for (std::size_t i = 8; i < 24; ++i) {
    const char c = r[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t header = data[0];
  const std::size_t controlCount = (header & 0x07u) + 1;
  const std::uint64_t actionMs = kActionMs[(header >> 3) & 0x03u];
  std::size_t pos = 1;
  std::vector<std::uint8_t> controls;
  for (std::size_t i = 0; i < controlCount && pos < size; ++i) controls.push_back(data[pos++]);
  if (controls.empty()) controls.push_back(0);
  const std::string stream(reinterpret_cast<const char*>(data) + pos, size - pos);

  std::uint64_t now = kStartMs[header >> 5];
  auto handlingMs = [actionMs](const ModelLine& line) -> std::uint64_t {
    if (line.truncated) return 0;
    const Kind k = Classify(line.bytes).kind;
    return (k == Kind::Btrv || k == Kind::Devn) ? actionMs : 0;
  };

  DeviceStateTable table;
  MemoryTexts texts;
  CommandProtocol protocol(table, texts);
  std::vector<ModelLine> delivered;
  std::vector<std::string> replies;
  std::uint32_t sampled = 0x9E3779B9u;  // what the sampling cycle last decoded
  unsigned prevWords[2] = {0, 0};       // words of the last READ that was sent

  LineFramer* framerPtr = nullptr;
  LineFramer framer([&now] { return now; },
                    [&](const std::string& line, bool truncated) {
                      FUZZ_CHECK(framerPtr->PendingBytes() == 0, "a line is being collected while one is handled");
                      FUZZ_CHECK(line.size() <= kCap, "line of " + std::to_string(line.size()) + " bytes");
                      delivered.push_back({line, truncated});
                      std::string reply;
                      if (truncated) {
                        // An over-long line is no command.
                        reply = "??\r\n";
                      } else {
                        // A sampling cycle ran since the last line.
                        sampled = sampled * 1664525u + 1013904223u;
                        for (std::size_t j = 0; j < 32; ++j) table.curBits[j] = (sampled >> j) & 1u;

                        const std::u16string headBefore = texts.head;
                        const std::u16string targetBefore = texts.target;
                        const Command expected = Classify(line);
                        const veldrix::Answer answer = protocol.AnswerLine(veldrix::Latin1ToU16(line));
                        reply = veldrix::U16ToLatin1(answer.reply);
                        const std::string where = " for line \"" + Printable(line) + "\", reply \"" + Printable(reply) + "\"";
                        switch (expected.kind) {
                          case Kind::Cpu:
                            FUZZ_CHECK(reply == "KV\r\n", "CPU must give KV" + where);
                            break;
                          case Kind::Read: {
                            const std::string head = veldrix::U16ToLatin1(headBefore) + std::string(8, ' ');
                            const unsigned w0 = sampled & 0xFFFFu;
                            const unsigned w1 = sampled >> 16;
                            const std::string want =
                                head.substr(0, 8) + Hex4(w0) + Hex4(w1) + Hex4(prevWords[0]) + Hex4(prevWords[1]) + "\r\n";
                            FUZZ_CHECK(reply == want, "READ must give \"" + Printable(want) + "\"" + where);
                            prevWords[0] = w0;
                            prevWords[1] = w1;
                            break;
                          }
                          case Kind::Btrv:
                          case Kind::Devn:
                            FUZZ_CHECK(reply == "OK\r\n", "BTRV/DEVN must give OK" + where);
                            FUZZ_CHECK(answer.action == (expected.kind == Kind::Btrv
                                                             ? veldrix::MonitorAction::DeviceInversion
                                                             : veldrix::MonitorAction::HeadDeviceEntry),
                                       "wrong monitor action" + where);
                            now += actionMs;  // the monitor action runs before the reply
                            break;
                          case Kind::Other:
                            FUZZ_CHECK(reply == "??\r\n", "unknown line must give ??" + where);
                            break;
                        }
                        if (expected.kind != Kind::Btrv && expected.kind != Kind::Devn) {
                          FUZZ_CHECK(answer.action == veldrix::MonitorAction::None, "unexpected monitor action" + where);
                        }
                        const std::string wantHead =
                            expected.kind == Kind::Devn ? expected.argument : veldrix::U16ToLatin1(headBefore);
                        const std::string wantTarget =
                            expected.kind == Kind::Btrv ? expected.argument : veldrix::U16ToLatin1(targetBefore);
                        FUZZ_CHECK(veldrix::U16ToLatin1(texts.head) == wantHead, "head device text" + where);
                        FUZZ_CHECK(veldrix::U16ToLatin1(texts.target) == wantTarget, "target device text" + where);
                        protocol.ReplySent();
                      }
                      FUZZ_CHECK(reply.size() >= 2 && reply.compare(reply.size() - 2, 2, "\r\n") == 0,
                                 "reply without CR LF: " + Printable(reply));
                      FUZZ_CHECK(reply == "KV\r\n" || reply == "OK\r\n" || reply == "??\r\n" || IsStatusReply(reply),
                                 "reply of unknown form: " + Printable(reply));
                      replies.push_back(reply);
                    });
  framerPtr = &framer;
  framer.SetEndString("\r\n");
  framer.SetTimeOutTicks(static_cast<std::uint32_t>(kTimeOutTicks));
  framer.SetEnabled(true);

  FramerModel model;
  model.Arm(now);
  std::uint64_t modelNow = now;

  std::size_t chunkIndex = 0;
  for (std::size_t offset = 0; offset < stream.size(); ++chunkIndex) {
    const std::uint8_t c = controls[chunkIndex % controls.size()];
    const std::size_t n = std::min(kChunkSizes[c & 0x0Fu], stream.size() - offset);
    const std::uint64_t advance = kAdvanceMs[(c >> 4) & 0x07u];
    now += advance;
    modelNow += advance;
    if (c & 0x80u) {
      framer.Poll();
      model.Poll(modelNow);
    }
    const std::string chunk = stream.substr(offset, n);
    framer.Feed(chunk.data(), chunk.size());
    model.Feed(chunk, modelNow, handlingMs);
    offset += n;

    FUZZ_CHECK(now == modelNow, "clock out of step with the model: " + std::to_string(now) + " vs " + std::to_string(modelNow));
    FUZZ_CHECK(framer.PendingBytes() <= kCap, "pending bytes " + std::to_string(framer.PendingBytes()));
    FUZZ_CHECK(framer.PendingBytes() == std::min(model.partial.size(), kCap),
               "pending bytes " + std::to_string(framer.PendingBytes()) + ", model has " +
                   std::to_string(model.partial.size()) + " after chunk " + std::to_string(chunkIndex));
    FUZZ_CHECK(framer.Enabled(), "framer disarmed itself");
    FUZZ_CHECK(delivered.size() == model.lines.size(),
               "after chunk " + std::to_string(chunkIndex) + ": " + std::to_string(delivered.size()) +
                   " lines handled, model found " + std::to_string(model.lines.size()));
  }

  FUZZ_CHECK(replies.size() == delivered.size(), "not every line answered once");
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    const ModelLine& want = model.lines[i];
    FUZZ_CHECK(delivered[i].bytes == want.bytes && delivered[i].truncated == want.truncated,
               "line " + std::to_string(i) + ": got \"" + Printable(delivered[i].bytes) + "\" truncated=" +
                   std::to_string(delivered[i].truncated) + ", model \"" + Printable(want.bytes) +
                   "\" truncated=" + std::to_string(want.truncated));
  }
  return 0;
}

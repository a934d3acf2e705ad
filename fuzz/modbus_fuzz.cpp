// Modbus TCP input path: the bytes of one connection, cut into input-chosen
// chunks, go through ModbusFramer into ModbusServer over a state table and a
// rig that plays the monitor (an inversion turns the device over, a head
// entry clears the states, actions fail on an input-chosen schedule). A
// separate model, written from the protocol's rules and not from the core,
// says which ADUs the bytes hold and where a fatal header stops them, and
// for each request the whole response and the monitor actions it must cause.
//
// Input layout:
//   byte 0           bit 0: writes enabled; bits 1-3: number of chunk control
//                    bytes - 1; bits 4-6: length of the revision text
//   byte 1           bit i: the actions numbered i, i+8, i+16, ... fail
//   byte 2           bits 0-2: the head device; all bits: the states and the
//                    health the rig reports, drawn from it
//   control bytes    one per chunk, used in turn: bits 0-3 chunk size; bit 7:
//                    while an ADU of this chunk is answered, the bytes after
//                    the chunk are offered again from inside the sink (none
//                    may be taken)
//   the rest         the bytes the client sent
//
// Beyond the model's responses, every response must be a well-formed ADU on
// its own: protocol id 0, the length field matching, transaction and unit id
// echoed, the request's function, or function | 0x80 with one exception byte
// 1 to 4. The framer never holds a whole ADU or more, and once it has failed
// it takes no byte more. The log texts of every request and response are one
// line of printable ASCII.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/device_address.h"
#include "device/state_table.h"
#include "fuzz_check.h"
#include "peers/modbus/modbus_framer.h"
#include "peers/modbus/modbus_server.h"
#include "peers/line/command_protocol.h"
#include "text/encoding.h"

namespace {

using fuzzcheck::Printable;
using veldrix::ModbusAdu;

constexpr std::size_t kChunkSizes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 64, 255, 259, 260, 261, 520, 4096};
constexpr std::size_t kRevisionLengths[8] = {0, 1, 5, 16, 200, 226, 227, 300};
const char16_t* const kHeads[8] = {u"R100", u"R000", u"M1215", u"R40015", u"R65535", u"R65536", u"R-5", u""};
// Why a rig's sample is not live, with the number input register 3 must give for it.
struct ReasonCode {
  veldrix::HealthReason reason;
  unsigned code;
};
const ReasonCode kReasons[8] = {{veldrix::HealthReason::Stopped, 1},   {veldrix::HealthReason::Pending, 2},
                                {veldrix::HealthReason::NoWindow, 3},  {veldrix::HealthReason::Hidden, 4},
                                {veldrix::HealthReason::Minimized, 5}, {veldrix::HealthReason::Capture, 6},
                                {veldrix::HealthReason::Covered, 7},   {veldrix::HealthReason::Stale, 8}};

std::uint32_t Next(std::uint32_t s) { return s * 1664525u + 1013904223u; }

unsigned Byte(const std::string& b, std::size_t at) { return static_cast<std::uint8_t>(b[at]); }
unsigned Word(const std::string& b, std::size_t at) { return (Byte(b, at) << 8) | Byte(b, at + 1); }

void PutByte(std::string& out, unsigned value) { out.push_back(static_cast<char>(value & 0xFF)); }
void PutWord(std::string& out, unsigned value) {
  PutByte(out, value >> 8);
  PutByte(out, value);
}

std::string Text(const std::u16string& s) { return Printable(veldrix::U16ToLatin1(s)); }

// ---- The model: framing -----------------------------------------------------------

struct FramedAdu {
  std::size_t end;  // offset just past it in the stream
  ModbusAdu adu;
};

struct Framing {
  std::vector<FramedAdu> adus;
  bool failed = false;
  std::size_t failedAt = 0;  // bytes taken in all, the bad field's last byte included
  std::size_t partial = 0;   // bytes of an unfinished ADU at the end
};

// MBAP: transaction id, protocol id 0, length 2..254 (unit id and a PDU of 1
// to 253 bytes), unit id, PDU. A bad field is fatal as soon as it is in.
Framing FrameModel(const std::string& s) {
  Framing f;
  std::size_t at = 0;
  for (;;) {
    const std::size_t left = s.size() - at;
    if (left < 4) {
      f.partial = left;
      break;
    }
    if (Word(s, at + 2) != 0) {
      f.failed = true;
      f.failedAt = at + 4;
      break;
    }
    if (left < 6) {
      f.partial = left;
      break;
    }
    const std::size_t length = Word(s, at + 4);
    if (length < 2 || length > 254) {
      f.failed = true;
      f.failedAt = at + 6;
      break;
    }
    if (left < 6 + length) {
      f.partial = left;
      break;
    }
    ModbusAdu adu;
    adu.transactionId = static_cast<std::uint16_t>(Word(s, at));
    adu.unitId = static_cast<std::uint8_t>(Byte(s, at + 6));
    adu.pdu = s.substr(at + 7, length - 1);
    f.adus.push_back(FramedAdu{at + 6 + length, adu});
    at += 6 + length;
  }
  return f;
}

// ---- The model: the server ------------------------------------------------------

struct World {
  veldrix::DeviceStateTable table;
  std::u16string head;
  std::uint16_t relayChanges = 0;
};

struct Prediction {
  unsigned exception = 0;  // from the request alone; 0: none
  std::string pdu;         // the response when no action fails
  std::vector<std::u16string> actions;  // "DEVN R200", "BTRV R105", in order
  std::vector<int> indexes;             // each BTRV's device index
};

unsigned HealthCode(const veldrix::SampleHealth& h) {
  if (h.live) return 0;
  for (const ReasonCode& r : kReasons) {
    if (h.reason == r.reason) return r.code;
  }
  return 0xFFFF;
}

unsigned HeadNumber(const std::u16string& head) {
  const std::int64_t n = veldrix::DeviceNumber(head);
  return (n < 0 || n > 0xFFFF) ? 0xFFFF : static_cast<unsigned>(n);
}

unsigned InputRegister(unsigned address, const World& w, const veldrix::SampleHealth& h) {
  switch (address) {
    case 0:
    case 1: {
      unsigned word = 0;
      for (unsigned j = 0; j < 16; ++j) word |= (w.table.curBits[16 * address + j] != 0 ? 1u : 0u) << j;
      return word;
    }
    case 2: return HeadNumber(w.head);
    case 3: return HealthCode(h);
    case 5: return w.relayChanges;
    default: return h.live ? static_cast<unsigned>(std::min<std::uint64_t>(h.ageMs, 0xFFFF)) : 0xFFFF;
  }
}

// A head written by number takes the served head's letter: with none that is
// a capital letter the text is no device address.
bool CapitalLetter(const std::u16string& head) { return !head.empty() && head[0] >= u'A' && head[0] <= u'Z'; }

Prediction Predict(const std::string& pdu, bool writes, const World& w, const veldrix::SampleHealth& h,
                   const std::string& revision) {
  Prediction p;
  const auto refuse = [&p](unsigned code) {
    p.exception = code;
    return p;
  };
  const std::size_t n = pdu.size();
  const unsigned function = Byte(pdu, 0);
  const auto coils = [&](unsigned start, const std::vector<bool>& wanted) {
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const int k = static_cast<int>(start + i);
      if ((w.table.curBits[static_cast<std::size_t>(k)] != 0) == wanted[i]) continue;
      p.actions.push_back(u"BTRV " + veldrix::DeviceAtIndex(w.head, k));
      p.indexes.push_back(k);
    }
  };
  const auto headEntry = [&](unsigned value) {
    p.actions.push_back(u"DEVN " + veldrix::DeviceText(veldrix::DeviceLetter(w.head), static_cast<std::int32_t>(value)));
  };
  switch (function) {
    case 1:
    case 2:
    case 3:
    case 4: {
      if (n != 5) return refuse(3);
      const unsigned start = Word(pdu, 1);
      const unsigned quantity = Word(pdu, 3);
      if (quantity == 0 || quantity > (function <= 2 ? 2000u : 125u)) return refuse(3);
      const unsigned size = function <= 2 ? 32 : function == 3 ? 1 : 6;
      if (start + quantity > size) return refuse(2);
      PutByte(p.pdu, function);
      if (function <= 2) {
        std::string bits((quantity + 7) / 8, '\0');
        for (unsigned i = 0; i < quantity; ++i) {
          if (w.table.curBits[start + i] != 0) bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
        }
        PutByte(p.pdu, static_cast<unsigned>(bits.size()));
        p.pdu += bits;
      } else {
        PutByte(p.pdu, 2 * quantity);
        for (unsigned a = start; a < start + quantity; ++a) {
          PutWord(p.pdu, function == 3 ? HeadNumber(w.head) : InputRegister(a, w, h));
        }
      }
      return p;
    }
    case 5: {
      if (!writes) return refuse(1);
      if (n != 5) return refuse(3);
      const unsigned value = Word(pdu, 3);
      if (value != 0xFF00 && value != 0) return refuse(3);
      if (Word(pdu, 1) > 31) return refuse(2);
      p.pdu = pdu;
      coils(Word(pdu, 1), {value == 0xFF00});
      return p;
    }
    case 15: {
      if (!writes) return refuse(1);
      if (n < 6) return refuse(3);
      const unsigned start = Word(pdu, 1);
      const unsigned quantity = Word(pdu, 3);
      const unsigned bytes = Byte(pdu, 5);
      if (quantity == 0 || quantity > 1968 || bytes != (quantity + 7) / 8 || n != 6 + bytes) return refuse(3);
      if (start + quantity > 32) return refuse(2);
      std::vector<bool> wanted;
      for (unsigned i = 0; i < quantity; ++i) wanted.push_back(((Byte(pdu, 6 + i / 8) >> (i % 8)) & 1) != 0);
      p.pdu = pdu.substr(0, 5);
      coils(start, wanted);
      return p;
    }
    case 6: {
      if (!writes) return refuse(1);
      if (n != 5) return refuse(3);
      if (Word(pdu, 1) != 0) return refuse(2);
      if (Word(pdu, 3) % 100 > 15 || !CapitalLetter(w.head)) return refuse(3);
      p.pdu = pdu;
      headEntry(Word(pdu, 3));
      return p;
    }
    case 16: {
      if (!writes) return refuse(1);
      if (n < 6) return refuse(3);
      const unsigned quantity = Word(pdu, 3);
      const unsigned bytes = Byte(pdu, 5);
      if (quantity == 0 || quantity > 123 || bytes != 2 * quantity || n != 6 + bytes) return refuse(3);
      if (Word(pdu, 1) + quantity > 1) return refuse(2);
      if (Word(pdu, 6) % 100 > 15 || !CapitalLetter(w.head)) return refuse(3);
      p.pdu = pdu.substr(0, 5);
      headEntry(Word(pdu, 6));
      return p;
    }
    case 43: {
      if (n < 2) return refuse(3);
      if (Byte(pdu, 1) != 14) return refuse(1);
      if (n != 4) return refuse(3);
      const unsigned code = Byte(pdu, 2);
      const unsigned object = Byte(pdu, 3);
      if (code < 1 || code > 4) return refuse(3);
      if (code == 4 && object > 2) return refuse(2);
      const std::string values[3] = {"VELDRIX", "VELDRIX", revision.substr(0, 253 - 7 - 9 - 9 - 2)};
      const unsigned first = code == 4 ? object : object <= 2 ? object : 0;
      const unsigned last = code == 4 ? object : 2;
      p.pdu = pdu.substr(0, 3);
      PutByte(p.pdu, 0x81);  // basic identification, stream and individual access
      PutByte(p.pdu, 0);     // nothing more follows
      PutByte(p.pdu, 0);     // next object id
      PutByte(p.pdu, last - first + 1);
      for (unsigned id = first; id <= last; ++id) {
        PutByte(p.pdu, id);
        PutByte(p.pdu, static_cast<unsigned>(values[id].size()));
        p.pdu += values[id];
      }
      return p;
    }
    default:
      return refuse(1);
  }
}

// ---- The rig: the monitor, as the server's handler ---------------------------------------

class Rig : public veldrix::ModbusHandler {
 public:
  Rig(World& world, unsigned failMask) : world_(world), failMask_(failMask) {}

  void Expect(const Prediction& p, const veldrix::SampleHealth& h) {
    expected_ = &p;
    health_ = h;
    done_ = 0;
    failed_ = false;
  }
  std::size_t Done() const { return done_; }
  bool Failed() const { return failed_; }

  std::u16string HeadDevice() override { return world_.head; }
  veldrix::SampleHealth Health() override { return health_; }
  bool EnterHeadDevice(const std::u16string& device) override { return Act(u"DEVN " + device); }
  bool InvertDevice(const std::u16string& device) override {
    FUZZ_CHECK(false, "a Modbus request inverted by text: " + Text(device));
    return false;
  }
  // The rig's monitor shows its table: every row read.
  veldrix::RowStates LookAtRows(std::uint32_t) override {
    veldrix::RowStates rows;
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = world_.table.curBits[k] != 0;
    return rows;
  }
  std::optional<veldrix::RowStates> InvertRow(int index, bool shown) override {
    FUZZ_CHECK(index >= 0 && index < 32, "row " + std::to_string(index) + " inverted");
    FUZZ_CHECK(shown == (world_.table.curBits[static_cast<std::size_t>(index)] != 0),
               "row " + std::to_string(index) + " inverted from a state it does not show");
    if (!Act(u"BTRV " + veldrix::DeviceAtIndex(world_.head, index))) return std::nullopt;
    return LookAtRows(0);
  }
  // Every head write is entered, so that the model's actions stay one per write.
  bool HeadIsShown() override { return false; }
  std::uint16_t RelayChanges() override { return world_.relayChanges; }

 private:
  bool Act(const std::u16string& action) {
    FUZZ_CHECK(!failed_, "an action after one that failed: " + Text(action));
    FUZZ_CHECK(done_ < expected_->actions.size(), "an action the model does not have: " + Text(action));
    FUZZ_CHECK(action == expected_->actions[done_],
               "action " + Text(action) + ", want " + Text(expected_->actions[done_]));
    const bool fails = ((failMask_ >> (numbered_++ % 8)) & 1u) != 0;
    if (fails) {
      failed_ = true;
      return false;
    }
    if (action[0] == u'D') {
      // A head entry: the new head, all states OFF until the next sample.
      world_.head = action.substr(5);
      world_.table.Clear();
    } else {
      const std::size_t k = static_cast<std::size_t>(expected_->indexes[done_]);
      world_.table.curBits[k] = world_.table.curBits[k] != 0 ? 0 : 1;
    }
    ++done_;
    return true;
  }

  World& world_;
  unsigned failMask_;
  const Prediction* expected_ = nullptr;
  veldrix::SampleHealth health_;
  std::size_t done_ = 0;
  bool failed_ = false;
  std::size_t numbered_ = 0;
};

void CheckLogText(const std::string& text, const std::string& what) {
  FUZZ_CHECK(!text.empty() && text.size() < 2048, what + " text of " + std::to_string(text.size()) + " bytes");
  for (const char c : text) {
    FUZZ_CHECK(c >= 0x20 && c < 0x7F, what + " text not printable ASCII: \"" + Printable(text) + "\"");
  }
}

// The response as an ADU of its own, whatever the model says.
void CheckWellFormed(const ModbusAdu& request, const std::string& response) {
  FUZZ_CHECK(response.size() >= ModbusAdu::kHeaderSize + 2 && response.size() <= ModbusAdu::kMaxSize,
             "response of " + std::to_string(response.size()) + " bytes");
  FUZZ_CHECK(Word(response, 0) == request.transactionId, "transaction id not echoed");
  FUZZ_CHECK(Word(response, 2) == 0, "protocol id not 0");
  FUZZ_CHECK(Word(response, 4) == response.size() - 6, "length field " + std::to_string(Word(response, 4)) +
                                                           " for " + std::to_string(response.size()) + " bytes");
  FUZZ_CHECK(Byte(response, 6) == request.unitId, "unit id not echoed");
  const unsigned asked = Byte(request.pdu, 0);
  const unsigned function = Byte(response, 7);
  if (function == (asked | 0x80)) {
    FUZZ_CHECK(response.size() == ModbusAdu::kHeaderSize + 2, "exception response with more than its code");
    const unsigned code = Byte(response, 8);
    FUZZ_CHECK(code >= 1 && code <= 4, "exception code " + std::to_string(code));
  } else {
    FUZZ_CHECK(function == asked && asked < 0x80, "response function " + std::to_string(function) +
                                                     " to function " + std::to_string(asked));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool writes = (data[0] & 0x01u) != 0;
  const std::size_t controlCount = ((data[0] >> 1) & 0x07u) + 1;
  std::string revision;
  for (std::size_t i = 0; i < kRevisionLengths[(data[0] >> 4) & 0x07u]; ++i) {
    revision.push_back(static_cast<char>(0x20 + (i * 37) % 0xE0));  // past ASCII too
  }
  const unsigned failMask = data[1];
  std::uint32_t drawn = 0x9E3779B9u ^ (static_cast<std::uint32_t>(data[2]) * 0x01000193u);

  std::size_t pos = 3;
  std::vector<std::uint8_t> controls;
  for (std::size_t i = 0; i < controlCount && pos < size; ++i) controls.push_back(data[pos++]);
  if (controls.empty()) controls.push_back(0);
  const std::string stream(reinterpret_cast<const char*>(data) + pos, size - pos);

  World world;
  world.head = kHeads[data[2] & 0x07u];
  drawn = Next(drawn);
  for (std::size_t k = 0; k < 32; ++k) world.table.curBits[k] = (drawn >> k) & 1u;
  drawn = Next(drawn);
  world.relayChanges = static_cast<std::uint16_t>(drawn >> 7);

  const Framing framing = FrameModel(stream);
  Rig rig(world, failMask);
  veldrix::ModbusServer server(world.table, veldrix::ModbusServerConfig{writes, revision});

  std::size_t delivered = 0;
  std::size_t chunkBegin = 0;
  std::size_t chunkEnd = 0;
  bool offerFromInside = false;
  bool inSink = false;
  veldrix::ModbusFramer* framerPtr = nullptr;

  veldrix::ModbusFramer framer([&](const ModbusAdu& adu) {
    FUZZ_CHECK(!inSink, "an ADU handed over while the one before is in the sink");
    FUZZ_CHECK(delivered < framing.adus.size(), "an ADU the model does not have: " + Printable(adu.pdu));
    const FramedAdu& want = framing.adus[delivered];
    FUZZ_CHECK(adu == want.adu, "ADU " + std::to_string(delivered) + " tid " + std::to_string(adu.transactionId) +
                                    " unit " + std::to_string(adu.unitId) + " pdu \"" + Printable(adu.pdu) +
                                    "\", want tid " + std::to_string(want.adu.transactionId) + " unit " +
                                    std::to_string(want.adu.unitId) + " pdu \"" + Printable(want.adu.pdu) + "\"");
    FUZZ_CHECK(want.end > chunkBegin && want.end <= chunkEnd, "ADU " + std::to_string(delivered) +
                                                                  " handed over before or after its last byte came");
    ++delivered;
    inSink = true;
    if (offerFromInside) {
      const std::size_t taken = framerPtr->Feed(stream.data() + chunkEnd, stream.size() - chunkEnd);
      FUZZ_CHECK(taken == 0, std::to_string(taken) + " bytes taken from inside the sink");
    }

    drawn = Next(drawn);
    veldrix::SampleHealth health;
    health.live = (drawn & 1u) != 0;
    health.ageMs = (drawn >> 4) & 0xFFFFFu;
    health.reason = health.live ? veldrix::HealthReason::Live : kReasons[(drawn >> 24) % 8].reason;
    const World before = world;
    const Prediction p = Predict(adu.pdu, writes, before, health, revision);
    rig.Expect(p, health);
    const std::string request = veldrix::DescribeModbusRequest(adu);
    const std::string response = server.Answer(adu, rig);

    CheckWellFormed(adu, response);
    const std::string pdu = response.substr(ModbusAdu::kHeaderSize);
    const std::string where = " for \"" + Printable(adu.pdu) + "\" (" + request + ")";
    if (p.exception != 0) {
      std::string refused;
      PutByte(refused, Byte(adu.pdu, 0) | 0x80);
      PutByte(refused, p.exception);
      FUZZ_CHECK(pdu == refused, "response \"" + Printable(pdu) + "\", want exception " +
                                     std::to_string(p.exception) + where);
    } else if (rig.Failed()) {
      FUZZ_CHECK(Byte(pdu, 0) == (Byte(adu.pdu, 0) | 0x80) && Byte(pdu, 1) == 4,
                 "an action failed, response \"" + Printable(pdu) + "\"" + where);
    } else {
      FUZZ_CHECK(pdu == p.pdu, "response \"" + Printable(pdu) + "\", want \"" + Printable(p.pdu) + "\"" + where);
      FUZZ_CHECK(rig.Done() == p.actions.size(), std::to_string(rig.Done()) + " actions, want " +
                                                      std::to_string(p.actions.size()) + where);
    }
    if (p.actions.empty() || p.exception != 0) {
      FUZZ_CHECK(world.head == before.head && world.table.curBits == before.table.curBits,
                 "the rig changed without an action" + where);
    }
    CheckLogText(request, "request");
    CheckLogText(veldrix::DescribeModbusResponse(adu, response), "response");
    inSink = false;
  });
  framerPtr = &framer;

  for (std::size_t i = 0; chunkBegin < stream.size(); ++i) {
    const std::uint8_t control = controls[i % controls.size()];
    chunkEnd = chunkBegin + std::min(kChunkSizes[control & 0x0Fu], stream.size() - chunkBegin);
    offerFromInside = (control & 0x80u) != 0;
    const std::size_t taken = framer.Feed(stream.data() + chunkBegin, chunkEnd - chunkBegin);
    std::size_t want = chunkEnd - chunkBegin;
    if (framing.failed) want = chunkBegin >= framing.failedAt ? 0 : std::min(chunkEnd, framing.failedAt) - chunkBegin;
    FUZZ_CHECK(taken == want, std::to_string(taken) + " of " + std::to_string(chunkEnd - chunkBegin) +
                                  " bytes taken at offset " + std::to_string(chunkBegin) + ", want " +
                                  std::to_string(want));
    const bool failedByNow = framing.failed && chunkEnd >= framing.failedAt;
    FUZZ_CHECK(framer.Failed() == failedByNow, std::string("framer ") + (framer.Failed() ? "failed" : "going") +
                                                  " at offset " + std::to_string(chunkEnd));
    if (!framer.Failed()) {
      FUZZ_CHECK(framer.BufferedBytes() < ModbusAdu::kMaxSize,
                 "the framer holds " + std::to_string(framer.BufferedBytes()) + " bytes");
    }
    chunkBegin = chunkEnd;
  }

  FUZZ_CHECK(delivered == framing.adus.size(), std::to_string(delivered) + " ADUs, want " +
                                                   std::to_string(framing.adus.size()));
  if (framing.failed) {
    FUZZ_CHECK(!framer.FailureText().empty(), "a failure without its text");
    CheckLogText(framer.FailureText(), "failure");
    // Even a good request is not taken any more.
    const std::string good = veldrix::EncodeModbusAdu(ModbusAdu{1, 1, std::string("\x01\x00\x00\x00\x20", 5)});
    FUZZ_CHECK(framer.Feed(good.data(), good.size()) == 0, "a good ADU taken after the failure");
    FUZZ_CHECK(delivered == framing.adus.size(), "an ADU handed over after the failure");
  } else {
    FUZZ_CHECK(framer.BufferedBytes() == framing.partial, std::to_string(framer.BufferedBytes()) +
                                                              " bytes held at the end, want " +
                                                              std::to_string(framing.partial));
  }
  return 0;
}

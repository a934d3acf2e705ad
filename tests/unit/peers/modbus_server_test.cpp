// The Modbus server core on its own: request PDUs in, response PDUs out, over
// a state table and a fake rig that records the monitor actions asked of it.
#include "peers/modbus/modbus_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/device_address.h"
#include "hex_bytes.h"

namespace veldrix {
namespace {

using Actions = std::vector<std::u16string>;

// The rest of the program as the server sees it, with a monitor of its own:
// `shown` is what a look at its rows gives (nothing: a row that cannot be
// read), and an inversion turns the row over unless the monitor is told not
// to follow. Actions succeed except the one numbered `failAt` (1 for the first).
class FakeRig : public ModbusHandler {
 public:
  std::u16string head = u"R100";
  SampleHealth health;
  std::size_t failAt = 0;
  Actions actions;     // "DEVN R200", "BTRV R105"
  int questions = 0;   // head device and health asked
  RowStates shown{};
  bool follows = true;      // an inverted row shows the other state at the look after it
  bool headShown = false;   // the head is the one the monitor shows
  int lookCalls = 0;
  std::function<void()> beforeLook;  // what changes on the monitor by itself
  std::uint16_t relayChanges = 0xABCD;

  void ShowTable(const DeviceStateTable& table) {
    for (std::size_t k = 0; k < shown.size(); ++k) shown[k] = table.curBits[k] != 0;
  }

  std::u16string HeadDevice() override {
    ++questions;
    return head;
  }
  SampleHealth Health() override {
    ++questions;
    return health;
  }
  std::uint16_t RelayChanges() override { return relayChanges; }
  bool EnterHeadDevice(const std::u16string& device) override { return Act(u"DEVN " + device); }
  bool InvertDevice(const std::u16string& device) override { return Act(u"BTRV " + device); }
  RowStates LookAtRows(std::uint32_t) override {
    ++lookCalls;
    if (beforeLook) beforeLook();
    return shown;
  }
  std::optional<RowStates> InvertRow(int index, bool was) override {
    std::optional<bool>& row = shown[static_cast<std::size_t>(index)];
    EXPECT_EQ(row, std::optional<bool>(was)) << "row " << index << " inverted from a state it did not show";
    if (!Act(u"BTRV " + DeviceAtIndex(head, index))) return std::nullopt;
    if (follows && row) row = !*row;
    if (!row || *row == was) return std::nullopt;
    return shown;
  }
  bool HeadIsShown() override { return headShown; }

 private:
  bool Act(const std::u16string& action) {
    actions.push_back(action);
    return actions.size() != failAt;
  }
};

// A request PDU in hex, the response PDU it must get, and the actions it must cause.
struct Case {
  std::string request;
  std::string response;
  Actions actions;
};

// Hex that also takes runs of a repeated byte: Fill("F6", 246) appended.
std::string Fill(const std::string& hexByte, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += hexByte + " ";
  return text;
}

class ModbusServerTest : public ::testing::Test {
 protected:
  ModbusServerTest() {
    // Devices 0, 3, 16 and 31 are ON: READ words 0009 and 8001.
    for (int k : {0, 3, 16, 31}) table.curBits[static_cast<std::size_t>(k)] = 1;
    rig.health.live = true;
    rig.health.ageMs = 1234;
  }

  // Asks with transaction id 0x0102 and unit 3; the response must be an ADU
  // echoing both. Returns the response PDU.
  std::string Ask(ModbusServer& server, const std::string& pdu) {
    const std::string response = server.Answer(ModbusAdu{0x0102, 3, pdu}, rig);
    EXPECT_GE(response.size(), 9u);
    EXPECT_LE(response.size(), ModbusAdu::kMaxSize);
    const std::size_t length = response.size() - 6;
    EXPECT_EQ(response.substr(0, 7), Hex("01 02 00 00") + static_cast<char>(length >> 8) +
                                         static_cast<char>(length & 0xFF) + Hex("03"));
    return response.substr(7);
  }

  // Each case on a monitor that shows the table.
  void Check(ModbusServer& server, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      rig.actions.clear();
      rig.ShowTable(table);
      EXPECT_EQ(Ask(server, Hex(c.request)), Hex(c.response)) << c.request;
      EXPECT_EQ(rig.actions, c.actions) << c.request;
    }
  }

  DeviceStateTable table;
  FakeRig rig;
  ModbusServer server{table, ModbusServerConfig{true, "1.1.0"}};
};

TEST_F(ModbusServerTest, ReadsTheStatesTheReadWordsTheHeadAndTheHealth) {
  Check(server, {
                    {"01 0000 0020", "01 04 09 00 01 80", {}},
                    {"01 0003 0001", "01 01 01", {}},
                    {"01 0003 000A", "01 02 01 00", {}},
                    {"01 0010 0010", "01 02 01 80", {}},
                    {"01 001F 0001", "01 01 01", {}},
                    {"02 0000 0020", "02 04 09 00 01 80", {}},
                    {"02 0001 0002", "02 01 00", {}},
                    {"03 0000 0001", "03 02 00 64", {}},
                    {"04 0000 0005", "04 0A 00 09 80 01 00 64 00 00 04 D2", {}},
                    {"04 0001 0002", "04 04 80 01 00 64", {}},
                    {"04 0004 0001", "04 02 04 D2", {}},
                    // The relay changes, as the counter stands.
                    {"04 0000 0006", "04 0C 00 09 80 01 00 64 00 00 04 D2 AB CD", {}},
                    {"04 0005 0001", "04 02 AB CD", {}},
                });
}

TEST_F(ModbusServerTest, ReadsOutsideTheTableOrTheLimitsAreExceptions) {
  Check(server, {
                    {"01 0000 0000", "81 03", {}},  // quantity 0
                    {"01 0000 07D1", "81 03", {}},  // 2001 bits: over the limit
                    {"01 0000 07D0", "81 02", {}},  // 2000 bits: allowed, beyond the 32
                    {"01 0000 0021", "81 02", {}},
                    {"01 0020 0001", "81 02", {}},
                    {"01 FFFF 0001", "81 02", {}},
                    {"01 FFFF 0000", "81 03", {}},  // the quantity is checked before the address
                    {"01 0000", "81 03", {}},       // cut short
                    {"01 0000 0020 00", "81 03", {}},  // a byte too many
                    {"02 0000 0021", "82 02", {}},
                    {"02 0000 0000", "82 03", {}},
                    {"03 0000 0002", "83 02", {}},
                    {"03 0001 0001", "83 02", {}},
                    {"03 0000 0000", "83 03", {}},
                    {"03 0000 007E", "83 03", {}},  // 126 registers: over the limit
                    {"03 0000 007D", "83 02", {}},  // 125: allowed, beyond the table
                    {"04 0000 0007", "84 02", {}},
                    {"04 0006 0001", "84 02", {}},
                    {"04 0000 0000", "84 03", {}},
                    {"04 0010 007E", "84 03", {}},
                    {"04", "84 03", {}},
                });
}

TEST_F(ModbusServerTest, AnyOtherFunctionIsIllegal) {
  Check(server, {
                    {"00", "80 01", {}},
                    {"07", "87 01", {}},
                    {"08 0000 A537", "88 01", {}},
                    {"11", "91 01", {}},
                    {"16 0000 FFFF 0000", "96 01", {}},  // mask write register
                    {"17 0000 0001 0000 0001 02 0064", "97 01", {}},
                    {"2B 0D 00 00", "AB 01", {}},  // function 43 with another interface than 14
                    {"2B 0D", "AB 01", {}},
                    {"7F", "FF 01", {}},
                    {"81 0000 0001", "81 01", {}},
                    {"FF", "FF 01", {}},
                });
}

TEST_F(ModbusServerTest, HealthIsStatsWordAsANumberAndTheAgeOnlyOfALiveSample) {
  struct HealthCase {
    bool live;
    std::uint64_t ageMs;
    HealthReason reason;
    std::string word;  // STAT's
    std::uint16_t health;
    std::uint16_t age;
  };
  const HealthCase cases[] = {
      {true, 0, HealthReason::Live, "OK", 0, 0},
      {true, 65535, HealthReason::Live, "OK", 0, 65535},
      {true, 10000000, HealthReason::Live, "OK", 0, 65535},
      {false, 0, HealthReason::Stopped, "STOPPED", 1, 65535},
      {false, 0, HealthReason::Pending, "PENDING", 2, 65535},
      {false, 0, HealthReason::NoWindow, "NOWINDOW", 3, 65535},
      {false, 0, HealthReason::Hidden, "HIDDEN", 4, 65535},
      {false, 0, HealthReason::Minimized, "MINIMIZED", 5, 65535},
      {false, 0, HealthReason::Capture, "CAPTURE", 6, 65535},
      {false, 0, HealthReason::Covered, "COVERED", 7, 65535},
      {false, 3000, HealthReason::Stale, "STALE", 8, 65535},
  };
  for (const HealthCase& c : cases) {
    rig.health = SampleHealth{c.live, c.ageMs, c.reason};
    const std::string words = Ask(server, Hex("04 0003 0002"));
    const std::string want = Hex("04 04") + static_cast<char>(c.health >> 8) + static_cast<char>(c.health & 0xFF) +
                             static_cast<char>(c.age >> 8) + static_cast<char>(c.age & 0xFF);
    EXPECT_EQ(words, want) << c.word << " " << c.ageMs;
    EXPECT_EQ(HealthWord(c.reason), c.word) << "the register's number and STAT's word say the same";
  }
}

TEST_F(ModbusServerTest, TheHeadNumberIsReadAsAnUnsignedRegister) {
  struct HeadCase {
    std::u16string head;
    std::uint16_t number;
  };
  const HeadCase cases[] = {
      {u"R100", 100},     {u"R005", 5},       {u"R000", 0},
      {u"M1215", 1215},   {u"R40015", 40015},  // above 32767: still a device number
      {u"R65535", 65535}, {u"R65536", kModbusNoHead}, {u"R-5", kModbusNoHead},
      {u"R", 0},          {u"", 0},
  };
  for (const HeadCase& c : cases) {
    rig.head = c.head;
    const std::string word = std::string(1, static_cast<char>(c.number >> 8)) + static_cast<char>(c.number & 0xFF);
    EXPECT_EQ(Ask(server, Hex("03 0000 0001")), Hex("03 02") + word) << ::testing::PrintToString(c.head);
    EXPECT_EQ(Ask(server, Hex("04 0002 0001")), Hex("04 02") + word) << ::testing::PrintToString(c.head);
  }
}

TEST_F(ModbusServerTest, ReadDeviceIdentificationGivesTheBasicObjects) {
  const std::string vendor = Hex("00 07") + "VELDRIX";
  const std::string product = Hex("01 07") + "VELDRIX";
  const std::string revision = Hex("02 05") + "1.1.0";
  // Conformity level 81 (basic, stream and individual access), nothing more follows, next object 0.
  const std::string all = "81 00 00 03";
  struct IdCase {
    std::string request;
    std::string response;
  };
  const IdCase cases[] = {
      {"2B 0E 01 00", Hex("2B 0E 01 " + all) + vendor + product + revision},
      {"2B 0E 01 01", Hex("2B 0E 01 81 00 00 02") + product + revision},
      {"2B 0E 01 02", Hex("2B 0E 01 81 00 00 01") + revision},
      {"2B 0E 01 03", Hex("2B 0E 01 " + all) + vendor + product + revision},  // unknown object: from 0
      {"2B 0E 01 80", Hex("2B 0E 01 " + all) + vendor + product + revision},
      {"2B 0E 02 00", Hex("2B 0E 02 " + all) + vendor + product + revision},  // regular: what there is
      {"2B 0E 03 00", Hex("2B 0E 03 " + all) + vendor + product + revision},
      {"2B 0E 04 00", Hex("2B 0E 04 81 00 00 01") + vendor},
      {"2B 0E 04 02", Hex("2B 0E 04 81 00 00 01") + revision},
      {"2B 0E 04 03", Hex("AB 02")},
      {"2B 0E 00 00", Hex("AB 03")},
      {"2B 0E 05 00", Hex("AB 03")},
      {"2B 0E 05 09", Hex("AB 03")},  // the code is checked before the object
      {"2B 0E 01", Hex("AB 03")},
      {"2B 0E 01 00 00", Hex("AB 03")},
      {"2B", Hex("AB 03")},
  };
  for (const IdCase& c : cases) EXPECT_EQ(Ask(server, Hex(c.request)), c.response) << c.request;
}

TEST_F(ModbusServerTest, ALongRevisionIsCutToFitOneResponse) {
  ModbusServer longVersion{table, ModbusServerConfig{false, std::string(300, 'v')}};
  const std::string pdu = Ask(longVersion, Hex("2B 0E 01 00"));
  ASSERT_EQ(pdu.size(), ModbusAdu::kMaxPdu);
  EXPECT_EQ(pdu.substr(pdu.size() - 228), Hex("02 E2") + std::string(226, 'v'));
  EXPECT_EQ(Ask(longVersion, Hex("2B 0E 04 02")), Hex("2B 0E 04 81 00 00 01 02 E2") + std::string(226, 'v'));
}

TEST_F(ModbusServerTest, CoilWritesInvertOnlyTheDevicesWhoseStateDiffers) {
  Check(server, {
                    {"05 0005 FF00", "05 0005 FF00", {u"BTRV R105"}},
                    {"05 0003 FF00", "05 0003 FF00", {}},  // already ON: nothing sent
                    {"05 0003 0000", "05 0003 0000", {u"BTRV R103"}},
                    {"05 0005 0000", "05 0005 0000", {}},
                    {"05 0011 FF00", "05 0011 FF00", {u"BTRV R201"}},  // index 17: the next channel
                    {"05 001F 0000", "05 001F 0000", {u"BTRV R215"}},
                    {"0F 0000 0008 01 F0", "0F 0000 0008",
                     {u"BTRV R100", u"BTRV R103", u"BTRV R104", u"BTRV R105", u"BTRV R106", u"BTRV R107"}},
                    {"0F 001E 0002 01 03", "0F 001E 0002", {u"BTRV R214"}},
                    {"0F 0000 0009 02 00 01", "0F 0000 0009", {u"BTRV R100", u"BTRV R103", u"BTRV R108"}},
                    {"0F 0000 0020 04 09 00 01 80", "0F 0000 0020", {}},  // the states as they are
                });
  rig.head = u"M300";
  Check(server, {{"05 0005 FF00", "05 0005 FF00", {u"BTRV M305"}}});
}

TEST_F(ModbusServerTest, CoilWritesCompareWithTheMonitorNotTheTable) {
  // The table says OFF (a head entry cleared it, or the last cycle is old);
  // the monitor shows R105 ON: writing it ON again must not turn it OFF.
  rig.ShowTable(table);
  rig.shown[5] = true;
  EXPECT_EQ(Ask(server, Hex("05 0005 FF00")), Hex("05 0005 FF00"));
  EXPECT_EQ(Ask(server, Hex("05 0005 FF00")), Hex("05 0005 FF00")) << "a master's retry";
  EXPECT_TRUE(rig.actions.empty());
  EXPECT_EQ(Ask(server, Hex("05 0005 0000")), Hex("05 0005 0000"));
  EXPECT_EQ(Ask(server, Hex("05 0005 0000")), Hex("05 0005 0000"));
  EXPECT_EQ(rig.actions, Actions{u"BTRV R105"}) << "one inversion for the write and its retry";
  EXPECT_EQ(rig.shown[5], std::optional<bool>(false));
}

TEST_F(ModbusServerTest, AMultipleCoilWriteInvertsOneCoilAStep) {
  rig.ShowTable(table);  // 0, 3, 16 and 31 ON
  const ModbusAdu request{7, 1, Hex("0F 0000 0020 04 F6 00 01 00")};  // 1, 2, 4..7 ON, 16 ON, 0, 3 and 31 OFF
  ModbusProgress progress;
  std::vector<Actions> steps;
  std::optional<std::string> response;
  while (!response && steps.size() < 40) {
    rig.actions.clear();
    response = server.Step(request, progress, rig);
    steps.push_back(rig.actions);
  }
  ASSERT_TRUE(response);
  EXPECT_EQ(response->substr(7), Hex("0F 0000 0020"));
  const std::vector<Actions> want = {{u"BTRV R100"}, {u"BTRV R101"}, {u"BTRV R102"}, {u"BTRV R103"},
                                     {u"BTRV R104"}, {u"BTRV R105"}, {u"BTRV R106"}, {u"BTRV R107"}, {u"BTRV R215"}};
  EXPECT_EQ(steps, want) << "one inversion a step, in address order, the answer with the last";
}

TEST_F(ModbusServerTest, AWriteTheMonitorDoesNotConfirmFails) {
  struct Setup {
    const char* name;
    std::function<void(FakeRig&)> arrange;
    std::string request, response;
    Actions actions;
  };
  const std::vector<Setup> cases = {
      {"the row does not follow", [](FakeRig& r) { r.follows = false; }, "05 0005 FF00", "85 04", {u"BTRV R105"}},
      {"its row cannot be read", [](FakeRig& r) { r.shown[5].reset(); }, "05 0005 FF00", "85 04", {}},
      {"a later row cannot be read", [](FakeRig& r) { r.shown[7].reset(); }, "0F 0004 0004 01 0F", "8F 04",
       {u"BTRV R104", u"BTRV R105", u"BTRV R106"}},
      // The program behind the monitor sets it back each time: not inverted for ever.
      {"it goes back before the next step", [](FakeRig& r) { r.beforeLook = [&r] { if (r.lookCalls == 2) r.shown[5] = false; }; },
       "0F 0005 0002 01 03", "8F 04", {u"BTRV R105"}},
  };
  for (const Setup& c : cases) {
    FakeRig fresh;
    fresh.ShowTable(table);
    c.arrange(fresh);
    ModbusServer s(table, ModbusServerConfig{true, "1.1.0"});
    const std::string response = s.Answer(ModbusAdu{1, 1, Hex(c.request)}, fresh);
    EXPECT_EQ(response.substr(7), Hex(c.response)) << c.name;
    EXPECT_EQ(fresh.actions, c.actions) << c.name;
  }
}

TEST_F(ModbusServerTest, CoilWritesOutsideTheTableOrTheRulesAreExceptions) {
  Check(server, {
                    {"05 0005 FF01", "85 03", {}},  // only FF00 and 0000
                    {"05 0005 0001", "85 03", {}},
                    {"05 0005 00FF", "85 03", {}},
                    {"05 0020 FF00", "85 02", {}},
                    {"05 0020 1234", "85 03", {}},  // the value is checked before the address
                    {"05 0005", "85 03", {}},
                    {"0F 0000 0008 02 F0 00", "8F 03", {}},  // byte count 2 for 8 coils
                    {"0F 0000 0008 01", "8F 03", {}},        // the byte it counts is missing
                    {"0F 0000 0008 01 F0 00", "8F 03", {}},  // a byte beyond it
                    {"0F 0000 0000 00", "8F 03", {}},
                    {"0F 0000 07B1 F7 " + Fill("FF", 247), "8F 03", {}},  // 1969 coils: over the limit
                    {"0F 0000 07B0 F6 " + Fill("FF", 246), "8F 02", {}},  // 1968: allowed, beyond the 32
                    {"0F 0019 0008 01 FF", "8F 02", {}},
                    {"0F 0020 0001 01 01", "8F 02", {}},
                    {"0F 0040 0000 00", "8F 03", {}},  // the quantity is checked before the address
                    {"0F 0000", "8F 03", {}},
                });
}

TEST_F(ModbusServerTest, RegisterWritesEnterTheHeadWithItsLetter) {
  Check(server, {
                    {"06 0000 00C8", "06 0000 00C8", {u"DEVN R200"}},
                    {"06 0000 0005", "06 0000 0005", {u"DEVN R005"}},
                    {"06 0000 0000", "06 0000 0000", {u"DEVN R000"}},
                    {"06 0000 0064", "06 0000 0064", {u"DEVN R100"}},  // the head it is, not shown: entered again
                    {"06 0000 9C4F", "06 0000 9C4F", {u"DEVN R40015"}},  // above 32767: a device number all the same
                    {"10 0000 0001 02 00C8", "10 0000 0001", {u"DEVN R200"}},
                });
  rig.head = u"M300";
  Check(server, {{"06 0000 0064", "06 0000 0064", {u"DEVN M100"}}});
  // A master that writes the head cyclically: the head the monitor shows is only answered.
  rig.headShown = true;
  Check(server, {{"06 0000 012C", "06 0000 012C", {}},
                 {"10 0000 0001 02 012C", "10 0000 0001", {}},
                 {"06 0000 0064", "06 0000 0064", {u"DEVN M100"}}});
  // No letter to write a head with: no device address.
  rig.head = u"";
  Check(server, {{"06 0000 0064", "86 03", {}}});
}

TEST_F(ModbusServerTest, RegisterWritesOutsideTheTableOrTheRulesAreExceptions) {
  Check(server, {
                    {"06 0000 0010", "86 03", {}},  // bit part 16
                    {"06 0000 0063", "86 03", {}},  // bit part 99
                    {"06 0000 FFFF", "86 03", {}},
                    {"06 0001 0064", "86 02", {}},
                    {"06 0001 0010", "86 02", {}},  // a device number means something only at address 0
                    {"06 0000", "86 03", {}},
                    {"10 0000 0001 02 0010", "90 03", {}},
                    {"10 0000 0002 04 00C8 0064", "90 02", {}},
                    {"10 0001 0001 02 0064", "90 02", {}},
                    {"10 0001 0001 02 0010", "90 02", {}},
                    {"10 0000 0001 04 00C8 0064", "90 03", {}},  // byte count 4 for 1 register
                    {"10 0000 0001 02 00", "90 03", {}},          // the value cut short
                    {"10 0000 0000 00", "90 03", {}},
                    {"10 0000 007C F8 " + Fill("00", 248), "90 03", {}},  // 124 registers: over the limit
                    {"10 0000 007B F6 " + Fill("00", 246), "90 02", {}},  // 123: allowed, beyond the table
                    {"10 0000", "90 03", {}},
                });
}

TEST_F(ModbusServerTest, AWriteWhoseActionFailedIsAServerDeviceFailure) {
  rig.failAt = 1;
  Check(server, {
                    {"05 0005 FF00", "85 04", {u"BTRV R105"}},
                    {"06 0000 00C8", "86 04", {u"DEVN R200"}},
                    {"10 0000 0001 02 00C8", "90 04", {u"DEVN R200"}},
                    {"05 0003 FF00", "05 0003 FF00", {}},  // nothing to do, so nothing failed
                });
  // Several coils: inverted in address order up to the one that failed.
  rig.failAt = 3;
  Check(server, {{"0F 0000 0008 01 F0", "8F 04", {u"BTRV R100", u"BTRV R103", u"BTRV R104"}}});
}

TEST_F(ModbusServerTest, WithWritesOffEveryWriteIsAnIllegalFunctionAndNothingIsAsked) {
  ModbusServer readOnly{table, ModbusServerConfig{false, "1.1.0"}};
  const char* const writes[] = {
      "05 0005 FF00", "05 0003 FF00", "05 0020 1234", "05",
      "06 0000 00C8", "06 0001 0010", "06",
      "0F 0000 0008 01 F0", "0F 0000 0000 00", "0F",
      "10 0000 0001 02 00C8", "10 0000 0002 04 00C8 0064", "10",
  };
  for (const char* request : writes) {
    const std::string pdu = Hex(request);
    EXPECT_EQ(Ask(readOnly, pdu), std::string(1, static_cast<char>(pdu[0] | 0x80)) + Hex("01")) << request;
  }
  EXPECT_TRUE(rig.actions.empty());
  EXPECT_EQ(rig.questions, 0);
  // Reading goes on as ever.
  EXPECT_EQ(Ask(readOnly, Hex("01 0000 0020")), Hex("01 04 09 00 01 80"));
}

TEST_F(ModbusServerTest, TheResponseEchoesTransactionAndUnit) {
  for (std::uint16_t tid : {0x0000, 0x0001, 0x1234, 0xFFFF}) {
    for (std::uint8_t unit : {0x00, 0x01, 0x11, 0xFF}) {
      const std::string head = std::string(1, static_cast<char>(tid >> 8)) + static_cast<char>(tid & 0xFF) +
                               Hex("00 00");
      EXPECT_EQ(server.Answer(ModbusAdu{tid, unit, Hex("01 0000 0001")}, rig),
                head + Hex("00 04") + static_cast<char>(unit) + Hex("01 01 01"));
      EXPECT_EQ(server.Answer(ModbusAdu{tid, unit, Hex("07")}, rig),
                head + Hex("00 03") + static_cast<char>(unit) + Hex("87 01"));
    }
  }
}

}  // namespace
}  // namespace veldrix

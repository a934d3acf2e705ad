// Modbus requests and responses as the traffic log shows them; the responses
// are the server's own.
#include <gtest/gtest.h>

#include <string>

#include "hex_bytes.h"
#include "peers/modbus/modbus_server.h"

namespace veldrix {
namespace {

// A monitor whose rows all show OFF and follow every inversion.
class StillRig : public ModbusHandler {
 public:
  bool actionsSucceed = true;
  std::u16string HeadDevice() override { return u"R100"; }
  SampleHealth Health() override { return SampleHealth{true, 1234, HealthReason::Live}; }
  bool EnterHeadDevice(const std::u16string&) override { return actionsSucceed; }
  bool InvertDevice(const std::u16string&) override { return actionsSucceed; }
  RowStates LookAtRows(std::uint32_t) override { return rows; }
  std::optional<RowStates> InvertRow(int index, bool shown) override {
    if (!actionsSucceed) return std::nullopt;
    rows[static_cast<std::size_t>(index)] = !shown;
    return rows;
  }
  bool HeadIsShown() override { return false; }
  RowStates rows = AllOff();

 private:
  static RowStates AllOff() {
    RowStates off;
    off.fill(false);
    return off;
  }
};

std::string Described(const std::string& pduHex) { return DescribeModbusRequest(ModbusAdu{1, 1, Hex(pduHex)}); }

TEST(DescribeModbusRequest, SaysFunctionAddressesAndValues) {
  struct Case {
    std::string pdu;
    std::string text;
  };
  const Case cases[] = {
      {"01 0000 0020", "read coils 0..31"},
      {"01 0005 0001", "read coil 5"},
      {"01 0000 0000", "read coils from 0, quantity 0"},
      {"02 0000 0020", "read discrete inputs 0..31"},
      {"03 0000 0001", "read holding register 0"},
      {"04 0000 0005", "read input registers 0..4"},
      {"05 0005 FF00", "write coil 5 ON"},
      {"05 0005 0000", "write coil 5 OFF"},
      {"05 0005 1234", "write coil 5 value 4660"},
      {"06 0000 0064", "write holding register 0 = 100"},
      {"0F 0000 0008 01 09", "write coils 0..7 = 1001 0000"},
      {"0F 0000 0020 04 09 00 01 80", "write coils 0..31 = 1001 0000 0000 0000 1000 0000 0000 0001"},
      {"0F 0000 0008 02 09 00", "write coils 0..7 = 1001 0000 (byte count 2, 2 value bytes)"},
      {"0F 0000 0010 02 09", "write coils 0..15 = 1001 0000 (byte count 2, 1 value bytes)"},
      {"10 0000 0002 04 0064 00C8", "write holding registers 0..1 = 100 200"},
      {"10 0000 0001 02 9C4F", "write holding register 0 = 40015"},
      // Values beyond what the table holds are cut short.
      {"0F 0000 0028 05 09 00 01 80 FF", "write coils 0..39 = 1001 0000 0000 0000 1000 0000 0000 0001 ..."},
      {"10 0000 0009 12 0001 0002 0003 0004 0005 0006 0007 0008 0009",
       "write holding registers 0..8 = 1 2 3 4 5 6 7 8 ..."},
      {"2B 0E 01 00", "read device identification, basic, from object 0"},
      {"2B 0E 03 01", "read device identification, extended, from object 1"},
      {"2B 0E 04 02", "read device identification, object 2"},
      {"2B 0E 07 00", "read device identification, code 7, object 0"},
      {"2B 0D 00 00", "function 43, MEI type 13"},
      {"01 0000", "read coils, malformed: 2 data bytes"},
      {"0F 0000", "write coils, malformed: 2 data bytes"},
      {"2B 0E 01", "read device identification, malformed: 2 data bytes"},
      {"08 0000 A537", "function 08, 4 data bytes"},
      {"FF", "function 255, 0 data bytes"},
      {"", "no function code"},
  };
  for (const Case& c : cases) EXPECT_EQ(Described(c.pdu), c.text) << c.pdu;
}

TEST(DescribeModbusResponse, SaysWhatWasReadWrittenOrRefused) {
  DeviceStateTable table;
  for (int k : {0, 3, 16, 31}) table.curBits[static_cast<std::size_t>(k)] = 1;
  StillRig rig;
  ModbusServer server{table, ModbusServerConfig{true, "1.1.0"}};
  struct Case {
    std::string request;
    std::string text;
  };
  const Case cases[] = {
      {"01 0000 0020", "coils 0..31 = 1001 0000 0000 0000 1000 0000 0000 0001"},
      {"01 0003 0002", "coils 3..4 = 10"},
      {"02 0003 0001", "discrete input 3 = 1"},
      {"03 0000 0001", "holding register 0 = 100"},
      {"04 0000 0005", "input registers 0..4 = 9 32769 100 0 1234"},
      {"05 0005 FF00", "wrote coil 5 ON"},
      {"06 0000 00C8", "wrote holding register 0 = 200"},
      {"0F 0000 0008 01 09", "wrote coils 0..7 = 1001 0000"},
      {"10 0000 0001 02 00C8", "wrote holding register 0 = 200"},
      {"2B 0E 01 00",
       "device identification: VendorName \"VELDRIX\", ProductCode \"VELDRIX\", MajorMinorRevision \"1.1.0\""},
      {"2B 0E 04 02", "device identification: MajorMinorRevision \"1.1.0\""},
      {"07", "exception 01 illegal function"},
      {"01 0020 0001", "exception 02 illegal data address"},
      {"01 0000 0000", "exception 03 illegal data value"},
  };
  for (const Case& c : cases) {
    const ModbusAdu request{7, 1, Hex(c.request)};
    EXPECT_EQ(DescribeModbusResponse(request, server.Answer(request, rig)), c.text) << c.request;
  }
  rig.actionsSucceed = false;
  const ModbusAdu write{8, 1, Hex("05 0005 FF00")};
  EXPECT_EQ(DescribeModbusResponse(write, server.Answer(write, rig)), "exception 04 server device failure");
}

TEST(DescribeModbusResponse, ShowsOddRevisionBytesEscaped) {
  DeviceStateTable table;
  StillRig rig;
  ModbusServer server{table, ModbusServerConfig{false, std::string("1.0 \"b\"\\\x01\xE9", 10)}};
  const ModbusAdu request{1, 1, Hex("2B 0E 04 02")};
  EXPECT_EQ(DescribeModbusResponse(request, server.Answer(request, rig)),
            "device identification: MajorMinorRevision \"1.0 \\x22b\\x22\\x5C\\x01\\xE9\"");
}

}  // namespace
}  // namespace veldrix

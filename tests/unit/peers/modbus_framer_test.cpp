// The MBAP framer on its own: bytes of one connection, cut in every way, in;
// ADUs out; a header that cannot be Modbus TCP ends the connection.
#include "peers/modbus/modbus_framer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace veldrix {

// Found by gtest beside ModbusAdu.
void PrintTo(const ModbusAdu& adu, std::ostream* os) {
  *os << "{tid " << adu.transactionId << ", unit " << int{adu.unitId} << ", pdu "
      << ::testing::PrintToString(adu.pdu) << "}";
}

namespace {

using Adus = std::vector<ModbusAdu>;

class ModbusFramerTest : public ::testing::Test {
 protected:
  Adus adus;
  std::function<void(const ModbusAdu&)> duringAdu;  // extra work inside the sink
  ModbusFramer framer{[this](const ModbusAdu& adu) {
    adus.push_back(adu);
    if (duringAdu) duringAdu(adu);
  }};

  std::size_t Feed(const std::string& bytes) { return framer.Feed(bytes.data(), bytes.size()); }
};

// Three requests back to back: the smallest PDU, an ordinary one, the largest.
const Adus kStream = {
    {0x0001, 0x01, Hex("07")},
    {0xBEEF, 0xFF, Hex("01 00 00 00 20")},
    {0xFFFF, 0x00, std::string("\x10\x00\x00\x00\x7B\xF6", 6) + std::string(246, '\x5A') + "\x01"},
};

std::string Encoded(const Adus& list) {
  std::string bytes;
  for (const ModbusAdu& adu : list) bytes += EncodeModbusAdu(adu);
  return bytes;
}

TEST(ModbusAdu, EncodesTheMbapHeaderAheadOfThePdu) {
  EXPECT_EQ(EncodeModbusAdu({0x1234, 0x11, Hex("01 00 00 00 20")}), Hex("12 34 00 00 00 06 11 01 00 00 00 20"));
  EXPECT_EQ(EncodeModbusAdu({0, 0, Hex("81 02")}), Hex("00 00 00 00 00 03 00 81 02"));
  ASSERT_EQ(kStream[2].pdu.size(), ModbusAdu::kMaxPdu);
  EXPECT_EQ(EncodeModbusAdu(kStream[2]).substr(0, 7), Hex("FF FF 00 00 00 FE 00"));
}

TEST_F(ModbusFramerTest, EveryCuttingGivesTheSameAdus) {
  const std::string bytes = Encoded(kStream);
  struct Case {
    const char* name;
    std::vector<std::size_t> chunks;  // sizes, repeated until the bytes run out
  };
  const Case cases[] = {
      {"all at once", {bytes.size()}},
      {"byte by byte", {1}},
      {"two at a time", {2}},
      {"split inside each header", {3, 4, 5, 260}},
      {"header, then the rest", {7}},
      {"odd sizes", {13, 1, 255, 6}},
  };
  for (const Case& c : cases) {
    adus.clear();
    for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
      const std::size_t n = std::min(c.chunks[i % c.chunks.size()], bytes.size() - at);
      EXPECT_EQ(framer.Feed(bytes.data() + at, n), n) << c.name;
      at += n;
      EXPECT_LT(framer.BufferedBytes(), ModbusAdu::kMaxSize) << c.name;
    }
    EXPECT_EQ(adus, kStream) << c.name;
    EXPECT_EQ(framer.BufferedBytes(), 0u) << c.name;
  }
}

TEST_F(ModbusFramerTest, TwoAdusInOneChunkAndTheStartOfAThird) {
  const std::string bytes = Encoded({kStream[0], kStream[1]}) + EncodeModbusAdu(kStream[2]).substr(0, 5);
  EXPECT_EQ(Feed(bytes), bytes.size());
  EXPECT_EQ(adus, (Adus{kStream[0], kStream[1]}));
  EXPECT_EQ(framer.BufferedBytes(), 5u);
  // The header split after the protocol id: the rest comes later.
  EXPECT_EQ(Feed(EncodeModbusAdu(kStream[2]).substr(5)), EncodeModbusAdu(kStream[2]).size() - 5);
  EXPECT_EQ(adus, kStream);
  EXPECT_FALSE(framer.Failed());
}

TEST_F(ModbusFramerTest, AnImpossibleHeaderFailsTheConnectionAndTakesNothingMore) {
  struct Case {
    std::string header;  // as much as it takes to see the fault
    ModbusFramer::Error error;
    std::string text;
  };
  const Case cases[] = {
      {Hex("00 01 00 01"), ModbusFramer::Error::ProtocolId, "protocol id 1, not 0"},
      {Hex("00 01 FF FF"), ModbusFramer::Error::ProtocolId, "protocol id 65535, not 0"},
      {Hex("00 01 00 00 00 00"), ModbusFramer::Error::Length, "length 0, not 2 to 254"},
      {Hex("00 01 00 00 00 01"), ModbusFramer::Error::Length, "length 1, not 2 to 254"},  // a unit id, no function
      {Hex("00 01 00 00 00 FF"), ModbusFramer::Error::Length, "length 255, not 2 to 254"},
      {Hex("00 01 00 00 FF FF"), ModbusFramer::Error::Length, "length 65535, not 2 to 254"},
  };
  const std::string good = EncodeModbusAdu(kStream[1]);
  for (const Case& c : cases) {
    ModbusFramer f([this](const ModbusAdu& adu) { adus.push_back(adu); });
    adus.clear();
    // An ADU before the bad header is answered; nothing from the bad header on is taken.
    const std::string bytes = good + c.header + good + good;
    EXPECT_EQ(f.Feed(bytes.data(), bytes.size()), good.size() + c.header.size()) << c.text;
    EXPECT_TRUE(f.Failed()) << c.text;
    EXPECT_EQ(f.FailedOn(), c.error) << c.text;
    EXPECT_EQ(f.FailureText(), c.text);
    EXPECT_EQ(f.Feed(good.data(), good.size()), 0u) << c.text;
    EXPECT_EQ(adus, (Adus{kStream[1]})) << c.text;
  }
}

TEST_F(ModbusFramerTest, TheFaultIsFoundWhenItsFieldIsInEvenByteByByte) {
  // The protocol id is wrong: failed at the 4th byte, before any length came.
  const std::string bytes = Hex("00 01 00 02 00 06 01 01 00 00 00 20");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(framer.Feed(&bytes[i], 1), 1u);
  EXPECT_FALSE(framer.Failed());
  EXPECT_EQ(framer.Feed(&bytes[3], 1), 1u);
  EXPECT_TRUE(framer.Failed());
  EXPECT_EQ(framer.Feed(&bytes[4], 1), 0u);
}

TEST_F(ModbusFramerTest, TheLengthsAtTheLimitsAreFrames) {
  const std::string smallest = Hex("00 07 00 00 00 02 05 2B");
  EXPECT_EQ(Feed(smallest), smallest.size());
  const std::string largest = EncodeModbusAdu(kStream[2]);
  EXPECT_EQ(Feed(largest.substr(0, largest.size() - 1)), largest.size() - 1);
  EXPECT_EQ(framer.BufferedBytes(), ModbusAdu::kMaxSize - 1);
  EXPECT_EQ(Feed(largest.substr(largest.size() - 1)), 1u);
  EXPECT_EQ(adus, (Adus{{7, 5, Hex("2B")}, kStream[2]}));
  EXPECT_FALSE(framer.Failed());
}

TEST_F(ModbusFramerTest, BytesFedFromInsideTheSinkAreLeftToTheCaller) {
  const std::string bytes = Encoded(kStream);
  std::vector<std::size_t> takenInside;
  duringAdu = [&](const ModbusAdu&) {
    EXPECT_TRUE(framer.Handling());
    takenInside.push_back(Feed(bytes));
  };
  EXPECT_EQ(Feed(bytes), bytes.size());
  EXPECT_EQ(adus, kStream);
  EXPECT_EQ(takenInside, (std::vector<std::size_t>{0, 0, 0}));
  EXPECT_FALSE(framer.Handling());
}

TEST_F(ModbusFramerTest, StoppedFromInsideTheSinkItTakesNoMoreAfterThatAdu) {
  const std::string bytes = Encoded(kStream);
  duringAdu = [&](const ModbusAdu& adu) {
    if (adu.transactionId == kStream[1].transactionId) framer.Stop();
  };
  EXPECT_EQ(Feed(bytes), Encoded({kStream[0], kStream[1]}).size());
  EXPECT_EQ(adus, (Adus{kStream[0], kStream[1]}));
  EXPECT_EQ(Feed(bytes), 0u);
  EXPECT_FALSE(framer.Failed());
}

}  // namespace
}  // namespace veldrix

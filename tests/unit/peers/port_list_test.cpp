// The port list: which ports are offered, their entry texts, and the port
// number read back from the port box's text.
#include "peers/line/port_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/sim_desktop.h"
#include "sim/sim_serial_port.h"

namespace veldrix {
namespace {

using Ports = std::vector<std::uint16_t>;

TEST(PortNumberFromText, DropsPrefixAndLastCharacterAndReadsTheRest) {
  const std::vector<std::pair<std::u16string, std::uint16_t>> cases{
      {u"COM12.", 12},    {u"COM3.", 3},     {u"COM3", 4},      {u"COM", 4},    {u"", 4},
      {u"COM 7.", 7},     {u"COMx.", 4},     {u"COM65539.", 3}, {u"COM0.", 0},  {u"ComboBox1", 4},
      {u"COM-1.", 65535}, {u"COM$1F.", 31},  {u"COM3..", 4},    {u"XYZ5?", 5},  {u"COM7 .", 4},
      {u"COM0x1F.", 31}};
  for (const auto& [text, port] : cases) EXPECT_EQ(PortNumberFromText(text), port) << Utf8(text);
}

TEST(PortEntryText, IsComNumberAndFullStop) {
  EXPECT_EQ(PortEntryText(3), u"COM3.");
  EXPECT_EQ(PortEntryText(32), u"COM32.");
  // Every entry reads back as its own port.
  for (std::uint16_t n = 1; n <= 50; ++n) EXPECT_EQ(PortNumberFromText(PortEntryText(n)), n);
}

TEST(AvailablePorts, ListsFreePortsInTheRangeInOrderAndLeavesHeldOnesOut) {
  SimSerialPort ports;
  ports.SetPorts({32, 1, 5, 2, 33, 40, 0}, {2});
  struct Case {
    std::uint16_t first, last;
    Ports expected;
  };
  const Case cases[] = {
      {1, 32, {1, 5, 32}},
      {1, 50, {1, 5, 32, 33, 40}},
      {2, 5, {5}},
      {6, 31, {}},
      {5, 5, {5}},
      {7, 3, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AvailablePorts(ports, c.first, c.last), c.expected) << c.first << ".." << c.last;
  }
}

}  // namespace
}  // namespace veldrix

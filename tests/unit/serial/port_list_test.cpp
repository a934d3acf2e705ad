// The port list: which ports creation lists, and the port number rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "form_fixture.h"

namespace veldrix {
namespace {

TEST(PortNumberFromText, DropsPrefixAndLastCharacterAndReadsTheRest) {
  const std::vector<std::pair<std::u16string, std::uint16_t>> cases{
      {u"COM12.", 12},   {u"COM3.", 3},      {u"COM3", 4},     {u"COM", 4},      {u"", 4},
      {u"COM 7.", 7},    {u"COMx.", 4},      {u"COM65539.", 3}, {u"COM0.", 0},   {u"ComboBox1", 4},
      {u"COM-1.", 65535}, {u"COM$1F.", 31},  {u"COM3..", 4},   {u"XYZ5?", 5},    {u"COM7 .", 4}};
  for (const auto& [text, port] : cases) EXPECT_EQ(PortNumberFromText(text), port) << Utf8(text);
}

TEST(PortEntryText, IsComNumberAndFullStop) {
  EXPECT_EQ(PortEntryText(3), u"COM3.");
  EXPECT_EQ(PortEntryText(32), u"COM32.");
  // Every entry reads back as its own port.
  for (std::uint16_t n = 1; n <= 32; ++n) EXPECT_EQ(PortNumberFromText(PortEntryText(n)), n);
}

using PortListTest = FormFixture;

TEST_F(PortListTest, ListsFreePortsUpTo32InOrderAndLeavesHeldOnesOut) {
  port_.SetPorts({32, 1, 5, 2, 33, 40}, {2});
  WriteSettings("[COM]\r\nPortIndex=-1\r\n");  // keep the fill's own result visible
  form_.FormCreate();

  EXPECT_EQ(view_.ComboItems(), (std::vector<std::u16string>{u"COM1.", u"COM5.", u"COM32."}));
  EXPECT_EQ(view_.ComboIndex(), -1);
  EXPECT_EQ(view_.Text(Control::ComboBox1), u"ComboBox1");

  // The availability mode is switched before the first test, and every port
  // from 0 to 32 is tested once.
  const auto& calls = port_.Calls();
  ASSERT_GE(calls.size(), 34u);
  EXPECT_EQ(calls[0], "SetShowPortsInUse false");
  for (int n = 0; n <= 32; ++n) EXPECT_EQ(calls[static_cast<std::size_t>(n) + 1], "PortAvailable " + std::to_string(n));
}

TEST_F(PortListTest, SelectedEntryFollowsItsPositionWhenPortsChanged) {
  // Saved when COM3 was second; now COM4 stands there.
  port_.SetPorts({1, 4, 9});
  WriteSettings("[COM]\r\nPortIndex=1\r\n");
  form_.FormCreate();
  EXPECT_EQ(view_.Text(Control::ComboBox1), u"COM4.");
  form_.Click(Control::Button1);
  EXPECT_EQ(port_.ComNumber(), 4);
  EXPECT_TRUE(port_.Open());
}

}  // namespace
}  // namespace veldrix

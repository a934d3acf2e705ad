// monitor-sim's grid model: what a reader sampling the two pixels of each row
// sees, and how clicks and keys change it.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "grid_model.h"

namespace {

constexpr unsigned kReturn = 0x0D, kSpace = 0x20, kBack = 0x08, kEscape = 0x1B;

// The reader's row rule on 0xRRGGBB values: lamp pixel P1, state cell pixel P2.
bool ReadsOn(std::uint32_t p1, std::uint32_t p2) {
  const unsigned r2 = p2 >> 16, g2 = (p2 >> 8) & 0xFF, b2 = p2 & 0xFF;
  return (p1 == 0x000000 && p2 == 0xFFFFFF) || (p1 == 0xFFFFFF && r2 == 0 && g2 != 0 && b2 != 0);
}

std::vector<bool> ReadRows(const msim::GridModel& m) {
  std::vector<bool> rows;
  for (int i = 0; i < msim::kRows; ++i) rows.push_back(ReadsOn(m.LampColour(i), m.StateCellColour(i)));
  return rows;
}

std::vector<bool> ModelRows(const msim::GridModel& m) {
  std::vector<bool> rows;
  for (int i = 0; i < msim::kRows; ++i) rows.push_back(m.IsOn(i));
  return rows;
}

void Type(msim::GridModel& m, const std::string& keys, std::vector<std::string>* log = nullptr) {
  for (char c : keys) {
    auto lines = m.KeyDown(static_cast<unsigned char>(c));
    if (log) log->insert(log->end(), lines.begin(), lines.end());
  }
}

msim::GridModel WithOn(const std::string& on, const std::string& head = "R000") {
  msim::GridModel m;
  std::string error;
  EXPECT_TRUE(m.SetOnList(on, error)) << error;
  EXPECT_TRUE(m.SetHead(head, error)) << error;
  return m;
}

TEST(MonitorSimLayout, SamplePointsLieInsideTheSolidCells) {
  // Default reader geometry: P1 at 270 + 454, P2 at 270 + 220, row i at 46 + 36 i.
  EXPECT_TRUE(msim::kLamp.left < 724 - 10 && 724 + 10 < msim::kLamp.right);
  EXPECT_TRUE(msim::kStateCell.left < 490 - 10 && 490 + 10 < msim::kStateCell.right);
  for (int i = 0; i < msim::kRows; ++i) {
    const int y = 46 + 36 * i, top = msim::kBandHeight * (i + 1);
    EXPECT_GT(y - 3, top) << i;  // clear of the row rule at the band's top
    EXPECT_LT(y + 3, top + msim::kBandHeight) << i;
  }
  EXPECT_EQ(msim::kPaneHeight, 1188);
  EXPECT_GE(msim::kPaneWidth, 745);
  EXPECT_TRUE(msim::kAddressColumn.left <= 370 && 370 < msim::kAddressColumn.right);  // the head cell
}

TEST(MonitorSimRows, EveryLookReadsAsItsState) {
  msim::GridModel m = WithOn("R000,R003,R015,R100,R115");
  const std::vector<bool> expected = ModelRows(m);
  EXPECT_EQ(ReadRows(m), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), true), 5);
  // A selected row uses the other pair of colours; it must still read right,
  // ON (row 3) and OFF (row 4) alike.
  for (int row : {3, 4, 16, 31}) {
    m.Click(724, 46 + 36 * row);
    ASSERT_EQ(m.selectedRow(), row);
    EXPECT_EQ(ReadRows(m), expected) << "row " << row << " selected";
  }
  m.Click(724, 46 + 36 * 3);
  EXPECT_EQ(m.LampColour(3), msim::kWhite);  // selected ON reads by the second case
  EXPECT_EQ(m.StateCellColour(3), msim::kTeal);
}

TEST(MonitorSimRows, DeviceWindowFollowsTheHead) {
  struct Case {
    const char* head;
    int index;
    const char* device;
  } cases[] = {{"R000", 0, "R000"},  {"R000", 16, "R100"}, {"R000", 31, "R115"}, {"R100", 31, "R215"},
               {"R005", 11, "R100"}, {"R005", 31, "R204"}, {"R020", 0, "R104"},  {"M1000", 17, "M1101"}};
  for (const auto& c : cases) {
    msim::GridModel m = WithOn("", c.head);
    EXPECT_EQ(m.DeviceAt(c.index), c.device) << c.head << " " << c.index;
  }
}

TEST(MonitorSimInput, HeadEntryLikeAUser) {
  msim::GridModel m = WithOn("R100,R203");
  auto log = m.Click(370, 46);
  EXPECT_EQ(log, std::vector<std::string>{"click 370,46 row=0 head-cell"});
  EXPECT_EQ(m.focus(), msim::Focus::HeadCell);

  // Keys before Return do not edit the head cell.
  Type(m, "R9");
  EXPECT_EQ(m.Head(), "R000");
  log = m.KeyDown(kReturn);
  EXPECT_EQ(log, (std::vector<std::string>{"key VK=0x0D", "head-entry"}));
  Type(m, "R100", &log);
  EXPECT_EQ(m.entryText(), "R100");
  log = m.KeyDown(kReturn);
  EXPECT_EQ(log, (std::vector<std::string>{"key VK=0x0D", "head R100"}));
  EXPECT_EQ(m.Head(), "R100");
  EXPECT_EQ(m.DeviceAt(0), "R100");
  EXPECT_TRUE(m.IsOn(0));
  EXPECT_TRUE(m.IsOn(19));  // R203
  EXPECT_FALSE(m.IsOn(1));
}

TEST(MonitorSimInput, HeadEntryEditsAndRejects) {
  struct Case {
    std::vector<unsigned> keys;  // after click on the head cell and Return
    const char* head;
    const char* lastLog;
  } cases[] = {
      {{'R', '5', kReturn}, "R005", "head R005"},
      {{'R', '1', '2', kBack, '3', kReturn}, "R013", "head R013"},
      {{kReturn}, "R000", "head-rejected (empty)"},
      {{'1', '0', '0', kReturn}, "R000", "head-rejected 100"},
      {{'R', 'X', kReturn}, "R000", "head-rejected RX"},
      {{'R', 0x2D, '1', kReturn}, "R001", "head R001"},  // a key with no character is not typed
      {{'R', '1', kEscape}, "R000", "head-entry cancelled"},
  };
  for (const auto& c : cases) {
    msim::GridModel m;
    m.Click(300, 50);
    m.KeyDown(kReturn);
    std::vector<std::string> log;
    for (unsigned k : c.keys) log = m.KeyDown(k);
    EXPECT_EQ(m.Head(), c.head);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.lastLog);
    EXPECT_EQ(m.focus(), msim::Focus::HeadCell);
  }
}

TEST(MonitorSimInput, ClickAndSpaceInvertOneDeviceThatKeepsItsStateAcrossHeads) {
  msim::GridModel m = WithOn("R003");
  auto log = m.Click(724, 46 + 36 * 5);
  EXPECT_EQ(log, std::vector<std::string>{"click 724,226 row=5"});
  log = m.KeyDown(kSpace);
  EXPECT_EQ(log, (std::vector<std::string>{"key VK=0x20", "invert R005 ON"}));
  EXPECT_TRUE(m.IsOn(5));
  m.Click(724, 46 + 36 * 3);
  EXPECT_EQ(m.KeyDown(kSpace).back(), "invert R003 OFF");
  EXPECT_FALSE(m.IsOn(3));

  // Band 1 right of the head cell is row 0, for inversion.
  EXPECT_EQ(m.Click(724, 46).back(), "click 724,46 row=0");
  EXPECT_EQ(m.KeyDown(kSpace).back(), "invert R000 ON");

  // Move the head away and back: states belong to devices, not rows.
  m.Click(370, 46);
  m.KeyDown(kReturn);
  Type(m, "R100");
  m.KeyDown(kReturn);
  EXPECT_FALSE(m.IsOn(0));
  m.Click(370, 46);
  m.KeyDown(kReturn);
  Type(m, "R000");
  m.KeyDown(kReturn);
  EXPECT_EQ(ModelRows(m), ReadRows(m));
  std::vector<bool> expected(32, false);
  expected[0] = expected[5] = true;
  EXPECT_EQ(ModelRows(m), expected);
}

TEST(MonitorSimInput, SpaceOutsideARowAndClicksOutsideTheRows) {
  msim::GridModel m = WithOn("R001");
  EXPECT_EQ(m.KeyDown(kSpace), std::vector<std::string>{"key VK=0x20"});  // nothing selected
  m.Click(370, 46);
  EXPECT_EQ(m.KeyDown(kSpace), std::vector<std::string>{"key VK=0x20"});  // head cell selected
  EXPECT_EQ(m.Click(724, 10).back(), "click 724,10 row=-1 none");             // header
  EXPECT_EQ(m.Click(724, 1188 + 5).back(), "click 724,1193 row=32 none");    // below the last row
  EXPECT_EQ(m.KeyDown(kSpace).size(), 1u);
  EXPECT_EQ(m.OnDevices(), std::vector<std::string>{"R001"});
}

TEST(MonitorSimOptions, DeviceListsAndHeads) {
  msim::GridModel m;
  std::string error;
  EXPECT_TRUE(m.SetOnList("r5,R105,,M1000", error));
  EXPECT_EQ(m.OnDevices(), (std::vector<std::string>{"M1000", "R005", "R105"}));
  EXPECT_FALSE(m.SetOnList("R1,X", error));
  EXPECT_NE(error.find("X"), std::string::npos);
  EXPECT_FALSE(m.SetHead("100", error));
  EXPECT_FALSE(m.SetHead("R-5", error));
  EXPECT_EQ(m.Head(), "R000");
  EXPECT_TRUE(m.SetHead("r100", error));
  EXPECT_EQ(m.Head(), "R100");
  EXPECT_EQ(m.Char('r'), std::vector<std::string>{"char r"});
  EXPECT_EQ(m.Char('\r'), std::vector<std::string>{"char \\x0D"});
  EXPECT_EQ(m.Char(0x20), std::vector<std::string>{"char \\x20"});
}

TEST(MonitorSimOptions, AnotherGridIsClickedWhereItIsDrawn) {
  msim::PaneLayout l;
  l.rowPitch = 28;
  l.stateLeft = 560;
  l.lampLeft = 760;
  l.scale = 1.25;
  std::string error;
  ASSERT_TRUE(msim::CheckLayout(l, error)) << error;
  EXPECT_EQ(l.BandTop(1), 35);
  EXPECT_EQ(l.Height(), 1155);  // 33 bands of 28 px at 125 %
  EXPECT_EQ(l.S(l.Width()), 1100);
  msim::GridModel m;
  m.SetLayout(l);
  // Row 3 spans screen y 140 (band 4's top) to 175.
  EXPECT_EQ(m.Click(l.S(800), 140), std::vector<std::string>{"click 1000,140 row=3"});
  EXPECT_EQ(m.selectedRow(), 3);
  EXPECT_EQ(m.Click(l.S(800), 139), std::vector<std::string>{"click 1000,139 row=2"});
  // The head cell reaches 15 px past the address column, which ends where the state cell begins.
  EXPECT_EQ(m.Click(l.S(574), 40), std::vector<std::string>{"click 717,40 row=0 head-cell"});
  EXPECT_EQ(m.Click(l.S(576), 40), std::vector<std::string>{"click 720,40 row=0"});

  const auto refused = [](msim::PaneLayout bad) {
    std::string why;
    return !msim::CheckLayout(bad, why) && !why.empty();
  };
  msim::PaneLayout overlap;
  overlap.lampLeft = overlap.stateLeft + 50;
  EXPECT_TRUE(refused(overlap));
  msim::PaneLayout overAddress;
  overAddress.stateLeft = 300;
  EXPECT_TRUE(refused(overAddress));
  msim::PaneLayout flat;
  flat.rowPitch = 10;
  EXPECT_TRUE(refused(flat));
  msim::PaneLayout noScale;
  noScale.scale = 0;
  EXPECT_TRUE(refused(noScale));
}

}  // namespace

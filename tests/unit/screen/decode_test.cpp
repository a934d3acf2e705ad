#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

#include "screen/decode.h"
#include "sim/sim_images.h"

namespace veldrix {
namespace {

MemoryImage WhiteImage(std::int32_t w, std::int32_t h) {
  MemoryImage image;
  image.SetWidth(w);
  image.SetHeight(h);
  return image;
}

ChangeDisplay Decode(MemoryImage& image, const CaptureGeometry& g, DeviceStateTable& table,
                     const std::u16string& head = u"R000") {
  return DecodeAndCompare(image, g, RowLinePitch(g), table, head);
}

void SetRaw(MemoryImage& image, std::int32_t x, std::int32_t y, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
  std::uint8_t* px = image.ScanLine(y) + 3 * x;
  px[0] = b0;
  px[1] = b1;
  px[2] = b2;
}

TEST(RowStateRule, ExactColoursOnly) {
  struct Case {
    std::uint8_t r1, g1, b1, r2, g2, b2;
    bool on;
  };
  const Case cases[] = {
      {0, 0, 0, 255, 255, 255, true},        // case 1
      {255, 255, 255, 0, 128, 128, true},    // case 2
      {255, 255, 255, 0, 1, 1, true},        // case 2, smallest green and blue
      {255, 255, 255, 0, 255, 255, true},    // case 2, cyan
      {255, 255, 255, 0, 0, 255, false},     // green 0
      {255, 255, 255, 0, 255, 0, false},     // blue 0
      {255, 255, 255, 1, 128, 128, false},   // red not 0
      {255, 255, 255, 255, 255, 255, false}, // white, white
      {0, 0, 0, 254, 255, 255, false},       // nearly white
      {0, 0, 0, 255, 255, 254, false},
      {1, 0, 0, 255, 255, 255, false},       // nearly black
      {0, 0, 1, 255, 255, 255, false},
      {0, 0, 0, 0, 0, 0, false},             // black, black
      {0, 0, 0, 0, 128, 128, false},         // case 2 needs a white first pixel
      {254, 255, 255, 0, 128, 128, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RowIsOn(c.r1, c.g1, c.b1, c.r2, c.g2, c.b2), c.on)
        << int(c.r1) << "," << int(c.g1) << "," << int(c.b1) << " / " << int(c.r2) << "," << int(c.g2) << ","
        << int(c.b2);
  }
}

TEST(Decoding, BlueIsTheFirstByteOfAPixel) {
  const CaptureGeometry g;
  MemoryImage image = WhiteImage(475, 1188);
  // Row 1: second pixel blue 200, green 100, red 0 in memory order b, g, r: ON.
  SetRaw(image, 220, 46, 200, 100, 0);
  // Row 2: first pixel bytes 0, 0, 255 hold red 255, so not black: OFF.
  SetRaw(image, 454, 82, 0, 0, 255);
  // Row 3: bytes 255, 0, 0 hold blue 255, red 0: not white, and P2 white: OFF.
  SetRaw(image, 454, 118, 255, 255, 255);
  SetRaw(image, 220, 118, 0, 0, 200);
  DeviceStateTable table;
  Decode(image, g, table);
  EXPECT_EQ(table.curBits[0], 1);
  EXPECT_EQ(table.curBits[1], 0);
  EXPECT_EQ(table.curBits[2], 0);
}

TEST(Decoding, AllRowsWithTheirMarkers) {
  const CaptureGeometry g;
  const Bits pattern = BitsOf({0, 1, 5, 15, 16, 22, 30, 31});
  MemoryImage image = WhiteImage(475, 1188);
  PaintRows(image, 0, 0, g, pattern);
  // A pixel of row 2 painted the case-2 way.
  image.SetPixel(454, 82, 255, 255, 255);
  image.SetPixel(220, 82, 0, 10, 20);
  DeviceStateTable table;
  table.curBits = BitsOf({2, 3});
  table.prevBits = table.curBits;
  Decode(image, g, table);
  EXPECT_EQ(table.curBits, pattern);
  EXPECT_EQ(table.prevBits, pattern);
  // Two red 12-pixel markers per row, centred on the sample points.
  EXPECT_EQ(CountRed(image), 32 * 2 * 12);
  for (int k = 1; k <= 32; ++k) {
    const std::int32_t y = 46 + 36 * (k - 1);
    EXPECT_TRUE(IsRed(image, 454, y)) << k;
    EXPECT_TRUE(IsRed(image, 220, y)) << k;
    EXPECT_TRUE(IsRed(image, 452, y - 1)) << k;
    EXPECT_FALSE(IsRed(image, 452, y - 2)) << k;  // a corner of the box
  }
}

TEST(Decoding, RowsAtOrBelowTheBottomKeepTheirEntries) {
  struct Case {
    const char* name;
    std::int32_t rowOffset;
    std::int32_t height;
    int decodedRows;  // rows 1..decodedRows are read, the rest skipped
  };
  const Case cases[] = {
      {"row 32 at 1192 lies below 1188", 40, 1188, 31},
      {"a row line of H - 1 is read", 40, 1157, 31},
      {"a row line of exactly H is skipped", 40, 1156, 30},
      {"defaults, everything inside", 10, 1188, 32},
      {"height 0 skips every row", 10, 0, 0},
  };
  for (const Case& c : cases) {
    CaptureGeometry g;
    g.rowOffset = c.rowOffset;
    MemoryImage image = WhiteImage(475, c.height);  // every read row is OFF
    DeviceStateTable table;
    table.curBits.fill(1);
    table.prevBits.fill(1);
    const ChangeDisplay shown = Decode(image, g, table);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(table.curBits[static_cast<std::size_t>(i)], i < c.decodedRows ? 0 : 1) << c.name << ", index " << i;
    EXPECT_EQ(table.prevBits, table.curBits) << c.name;
    if (c.decodedRows > 0) {
      EXPECT_TRUE(IsRed(image, 454, 36 * c.decodedRows + c.rowOffset)) << c.name;  // the last row read
      EXPECT_EQ(shown.device, c.decodedRows == 32 ? u"R115" : c.decodedRows == 31 ? u"R114" : u"R113") << c.name;
    } else {
      EXPECT_FALSE(shown.changed) << c.name;
    }
  }
}

TEST(Decoding, SamplePointsOutsideTheImageAreSkipped) {
  struct Case {
    const char* name;
    CaptureGeometry g;
    std::int32_t width;
    std::array<std::uint8_t, 3> before;  // entries 0, 1, 2 before the decoding
    std::array<std::uint8_t, 3> after;
  };
  CaptureGeometry above;  // row 1 at 36 - 50 = -14, row 2 at 22
  above.rowOffset = -50;
  CaptureGeometry firstBeyondRight;  // x1 = 454 = W
  CaptureGeometry secondLeftOfImage;
  secondLeftOfImage.secondSampleX = -1;
  CaptureGeometry firstFarLeft;
  firstFarLeft.firstSampleX = -5;
  const Case cases[] = {
      {"row line above the top", above, 475, {1, 1, 1}, {1, 0, 0}},
      {"first column one past the right edge", firstBeyondRight, 454, {0, 1, 0}, {0, 1, 0}},
      {"second column left of the image", secondLeftOfImage, 475, {0, 1, 0}, {0, 1, 0}},
      {"first column far left", firstFarLeft, 475, {1, 0, 1}, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    MemoryImage image = WhiteImage(c.width, 1188);
    // Lures for a reader that strays past a row's ends: the pixel after the end
    // of row 1 (first of row 1 + 1) black and the one before its start (last of
    // row 0 above it) cyan would read as ON in either case.
    const std::int32_t y1 = RowLine(c.g, RowLinePitch(c.g), 1);
    if (y1 >= 0) {
      image.SetPixel(0, y1 + 1, 0, 0, 0);
      image.SetPixel(c.width - 1, y1 - 1, 0, 128, 128);
    }
    const MemoryImage untouched = image;
    DeviceStateTable table;
    for (int i = 0; i < 3; ++i) table.curBits[static_cast<std::size_t>(i)] = c.before[static_cast<std::size_t>(i)];
    table.prevBits = table.curBits;
    Decode(image, c.g, table);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(table.curBits[static_cast<std::size_t>(i)], c.after[static_cast<std::size_t>(i)]) << c.name << ", index " << i;
    if (c.g.rowOffset == -50) {
      // Row 1 has no marker; row 2 has both.
      EXPECT_EQ(CountRed(image), 31 * 2 * 12) << c.name;
      EXPECT_TRUE(IsRed(image, 454, 22)) << c.name;
    } else {
      EXPECT_EQ(CountRed(image), 0) << c.name;
      EXPECT_EQ(image.Width(), untouched.Width());
    }
  }
}

TEST(ChangeDisplay, ShowsTheChangedDeviceWithTheHighestIndex) {
  struct Case {
    const char* name;
    Bits prev, cur;
    std::u16string head;
    bool changed;
    std::u16string device, state;
  };
  const Case cases[] = {
      {"3 and 17 go ON", {}, BitsOf({3, 17}), u"R000", true, u"R101", u"ON"},
      {"20 goes OFF, 3 ON", BitsOf({20}), BitsOf({3}), u"R000", true, u"R104", u"OFF"},
      {"only the head device", {}, BitsOf({0}), u"R100", true, u"R100", u"ON"},
      {"last index from head R005", {}, BitsOf({31}), u"R005", true, u"R204", u"ON"},
      {"head bit 20 carries", {}, BitsOf({0}), u"R020", true, u"R104", u"ON"},
      {"head number no integer counts as 0", BitsOf({7}), {}, u"Rabc", true, u"R007", u"OFF"},
      {"nothing changes", BitsOf({5, 9}), BitsOf({5, 9}), u"R000", false, u"", u""},
      {"all OFF, nothing changes", {}, {}, u"R000", false, u"", u""},
  };
  const CaptureGeometry g;
  for (const Case& c : cases) {
    MemoryImage image = WhiteImage(475, 1188);
    PaintRows(image, 0, 0, g, c.cur);
    DeviceStateTable table;
    table.curBits = c.prev;
    table.prevBits = c.prev;
    const ChangeDisplay shown = Decode(image, g, table, c.head);
    EXPECT_EQ(shown.changed, c.changed) << c.name;
    EXPECT_EQ(shown.device, c.device) << c.name;
    EXPECT_EQ(shown.state, c.state) << c.name;
    EXPECT_EQ(table.curBits, c.cur) << c.name;
    EXPECT_EQ(table.prevBits, c.cur) << c.name;
  }
}

TEST(ChangeDisplay, ComparesSkippedRowsAndCommitsThemToo) {
  // A skipped row keeps its entry; a difference left there by an earlier
  // broken cycle is still shown and then committed.
  CaptureGeometry g;
  g.rowOffset = 40;  // row 32 lies below the capture
  MemoryImage image = WhiteImage(475, 1188);
  DeviceStateTable table;
  table.curBits[31] = 1;
  const ChangeDisplay shown = Decode(image, g, table);
  EXPECT_TRUE(shown.changed);
  EXPECT_EQ(shown.device, u"R115");
  EXPECT_EQ(shown.state, u"ON");
  EXPECT_EQ(table.prevBits[31], 1);
}

TEST(Decoding, TwoRowsOnOneLineSeeTheEarlierMarker) {
  CaptureGeometry g;
  g.captureHeight = 33;  // pitch 1
  g.rowOffset = 11;
  g.scale = 0.5;
  const double pitch = RowLinePitch(g);
  ASSERT_EQ(RowLine(g, pitch, 1), 6);
  ASSERT_EQ(RowLine(g, pitch, 2), 6);
  MemoryImage image = WhiteImage(300, 40);
  image.SetPixel(227, 6, 0, 0, 0);  // x1 = T(454 * 0.5); x2 = 110 stays white
  DeviceStateTable table;
  Decode(image, g, table);
  EXPECT_EQ(table.curBits[0], 1);  // row 1 reads black and white
  EXPECT_EQ(table.curBits[1], 0);  // row 2 reads the red centre of row 1's marker
}

TEST(Decoding, BothPixelsAreReadBeforeTheRowsMarkers) {
  // The first sample column one right of the second: the marker at x1 covers x2.
  CaptureGeometry g;
  g.firstSampleX = 221;
  g.secondSampleX = 220;
  MemoryImage image = WhiteImage(475, 1188);
  image.SetPixel(221, 46, 0, 0, 0);
  DeviceStateTable table;
  Decode(image, g, table);
  EXPECT_EQ(table.curBits[0], 1);
  EXPECT_TRUE(IsRed(image, 220, 46));
}

}  // namespace
}  // namespace veldrix

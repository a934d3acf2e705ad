/*
 * Checks MemoryImage, a pixel buffer that starts white, and the red sample markers drawn on it.
 * SetPixel and GetPixel take red, green, blue, while ScanLine exposes the raw row in blue, green,
 * red order. Ellipse takes no colour, so DrawMarker has to set pen and brush before calling it.
 * RedMap then turns the image into text, which makes a wrong shape readable in the failure
 * message.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "screen/decode.h"
#include "screen/image.h"
#include "sim/sim_images.h"

namespace veldrix {
namespace {

// Sizing alone makes the pixels white, so no fill step follows.
MemoryImage WhiteImage(std::int32_t w, std::int32_t h) {
  MemoryImage image;
  image.SetWidth(w);
  image.SetHeight(h);
  return image;
}

void DrawMarker(MemoryImage& image, std::int32_t x, std::int32_t y) {
  image.SetPenColor(kMarkerColor);
  image.SetBrushColor(kMarkerColor);
  image.SetBrushSolid();
  // The right and bottom edges are exclusive: a marker at (4, 4) spans columns and rows 2 to 5,
  // which leaves the sample point just right of and below the middle of the box.
  image.Ellipse(x - 2, y - 2, x + 2, y + 2);
}

// The red pixels of the image as rows of '#' and '.'.
std::string RedMap(const MemoryImage& image) {
  std::string map;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    for (std::int32_t x = 0; x < image.Width(); ++x) map += IsRed(image, x, y) ? '#' : '.';
    // The newline ends each row, so two images of different width can't give the same map by
    // accident.
    map += '\n';
  }
  return map;
}

TEST(MemoryImage, FreshPixelsAreWhiteAndNegativeSizesAreEmpty) {
  MemoryImage image = WhiteImage(3, 2);
  EXPECT_EQ(image.Width(), 3);
  EXPECT_EQ(image.Height(), 2);
  for (std::int32_t y = 0; y < 2; ++y)
    for (int i = 0; i < 9; ++i) EXPECT_EQ(image.ScanLine(y)[i], 255);

  image.SetPixel(1, 1, 10, 20, 30);
  image.SetWidth(4);  // grows: the old pixels stay, the new column is white
  image.SetHeight(3);
  std::uint8_t r, g, b;
  image.GetPixel(1, 1, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{10, 20, 30}));
  image.GetPixel(3, 1, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 255, 255}));
  image.GetPixel(0, 2, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 255, 255}));

  // A negative size is stored as 0 and doesn't throw.
  image.SetWidth(-5);
  image.SetHeight(-1);
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
}

TEST(MemoryImage, PixelsAreBlueGreenRedInMemory) {
  MemoryImage image = WhiteImage(2, 1);
  image.SetPixel(1, 0, 0x11, 0x22, 0x33);
  const std::uint8_t* row = image.ScanLine(0);
  // Pixel 1 starts at byte 3, three bytes per pixel, and its blue value comes first.
  EXPECT_EQ(row[3], 0x33);
  EXPECT_EQ(row[4], 0x22);
  EXPECT_EQ(row[5], 0x11);
}

TEST(MemoryImage, RowsOutsideTheImageAreRefused) {
  MemoryImage image = WhiteImage(2, 2);
  EXPECT_THROW(image.ScanLine(-1), std::out_of_range);
  EXPECT_THROW(image.ScanLine(2), std::out_of_range);
  // Columns are checked here too: x = 2 is one past the last column of a two-pixel row. ScanLine
  // can check only y, since its caller indexes the returned pointer.
  EXPECT_THROW(image.SetPixel(2, 0, 0, 0, 0), std::out_of_range);
  MemoryImage empty;
  EXPECT_THROW(empty.ScanLine(0), std::out_of_range);
}

TEST(MemoryImage, AssignCopiesSizeAndPixels) {
  MemoryImage source = WhiteImage(3, 2);
  source.SetPixel(2, 1, 1, 2, 3);
  // The target starts larger than the source, so Assign has to shrink it and not merely overwrite
  // a corner.
  MemoryImage copy = WhiteImage(10, 10);
  copy.Assign(source);
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.Height(), 2);
  std::uint8_t r, g, b;
  copy.GetPixel(2, 1, r, g, b);
  EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{1, 2, 3}));
  source.SetPixel(2, 1, 9, 9, 9);  // a copy, not a share
  copy.GetPixel(2, 1, r, g, b);
  EXPECT_EQ(r, 1);

  copy.Assign(MemoryImage{});
  EXPECT_EQ(copy.Width(), 0);
  EXPECT_EQ(copy.Height(), 0);
}

TEST(SampleMarker, FourByFourBoxWithoutCorners) {
  MemoryImage image = WhiteImage(8, 8);
  DrawMarker(image, 4, 4);
  EXPECT_EQ(RedMap(image),
            "........\n"
            "........\n"
            "...##...\n"
            "..####..\n"
            "..####..\n"
            "...##...\n"
            "........\n"
            "........\n");
  EXPECT_TRUE(IsRed(image, 4, 4));  // the sample point itself
}

TEST(SampleMarker, ClippedAtTheImageEdges) {
  struct Case {
    std::int32_t x, y;
    const char* map;
  };
  // For the marker at (0, 0) the box covers -2 to 1 both ways. Row 0 is an inner row and shows
  // columns 0 and 1; row 1 is the bottom row, whose corner at column 1 is left out, so only column
  // 0 is red.
  const Case cases[] = {
      {0, 0, "##..\n#...\n....\n....\n"},
      {3, 3, "....\n..##\n.###\n.###\n"},
      {0, 3, "....\n#...\n##..\n##..\n"},
      {1, 0, "###.\n##..\n....\n....\n"},
      {-2, 1, "....\n....\n....\n....\n"},  // only its right corner column would touch x = -1
      {5, 1, "...#\n...#\n....\n....\n"},
      {9, 9, "....\n....\n....\n....\n"},
  };
  for (const Case& c : cases) {
    MemoryImage image = WhiteImage(4, 4);
    DrawMarker(image, c.x, c.y);
    EXPECT_EQ(RedMap(image), c.map) << "marker at " << c.x << "," << c.y;
  }
}

TEST(SampleMarker, EmptyBoxDrawsNothing) {
  MemoryImage image = WhiteImage(6, 6);
  image.SetPenColor(kMarkerColor);
  image.SetBrushColor(kMarkerColor);
  image.SetBrushSolid();
  // The three boxes have no width, no height, and reversed edges.
  image.Ellipse(2, 2, 2, 5);
  image.Ellipse(2, 2, 5, 2);
  image.Ellipse(4, 4, 1, 1);
  EXPECT_EQ(CountRed(image), 0);
  MemoryImage none;
  none.Ellipse(-2, -2, 2, 2);  // an empty image takes no marker
  EXPECT_EQ(none.Width(), 0);
}

}  // namespace
}  // namespace veldrix

// The calibration view's drawing and window: what it draws over the capture,
// that it keeps no GDI object, how the window opens, sizes itself and
// scrolls. Where things go is tested natively (screen/calibration,
// app/window_placement).
#include "win32/calibration_window.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <vector>

#include "win32/dpi.h"

namespace veldrix {
namespace {

// The members stand in the byte order of a 24-bit DIB pixel, blue first, so three bytes of a scan
// line fill them in turn.
struct Bgr {
  std::uint8_t b, g, r;
  bool operator==(const Bgr& o) const { return b == o.b && g == o.g && r == o.r; }
};

// A pixel takes three bytes, so x = 10 starts at byte 30 of its line. Nothing checks x and y here:
// the caller keeps them inside the image.
Bgr PixelAt(const DibImage& image, int x, int y) {
  const std::uint8_t* p = image.ScanLine(y) + 3 * x;
  return Bgr{p[0], p[1], p[2]};
}

// Every pixel tells where it came from: blue = x, green = y.
void FillWithPositions(DibImage& image, int width, int height) {
  // The size is set before any line is written, so the same image can be filled again at another
  // size, as the scrolling test does.
  image.SetWidth(width);
  image.SetHeight(height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = image.ScanLine(y) + 3 * x;
      // The casts keep the low byte, so positions repeat every 256 pixels: x = 300 gives 44.
      // Pixels are compared only in pictures smaller than that.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      // The fixed red of 7 keeps every filled pixel different from the row line's colour, whose
      // red is 0. LinePixels therefore never counts a pixel of the capture as a line.
      p[2] = 7;
    }
  }
}

// A COLORREF holds red in its lowest byte, the reverse of the DIB's order, so the parts are taken
// out by name and not copied as bytes.
Bgr FromColorref(COLORREF c) { return Bgr{GetBValue(c), GetGValue(c), GetRValue(c)}; }

CalibrationRow Row(int index, int y, bool sampled, bool on, const char16_t* device) {
  CalibrationRow row;
  row.index = index;
  row.y = y;
  row.sampled = sampled;
  row.on = on;
  row.device = device;
  return row;
}

class CalibrationDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    font_ = CreateTahoma(11, FW_NORMAL, 96);
    ASSERT_NE(font_, nullptr);
    // Text is measured with the font selected in a DC, so the screen's DC is borrowed. The old
    // font goes back before the DC is released, which leaves font_ selected nowhere and free to be
    // deleted in TearDown.
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ old = ::SelectObject(dc, font_);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    textHeight_ = metrics.tmHeight;
  }
  void TearDown() override { ::DeleteObject(font_); }

  HFONT font_ = nullptr;
  // The starting value is replaced in SetUp by the measured height, since the font the system
  // really gives may be taller or shorter.
  int textHeight_ = 13;
};

// Which pixels of row y (from x0 to x1) show the row line's colour.
int LinePixels(const DibImage& image, int y, int x0, int x1) {
  const Bgr line = FromColorref(RGB(0, 102, 255));
  int n = 0;
  for (int x = x0; x < x1; ++x) n += PixelAt(image, x, y) == line ? 1 : 0;
  return n;
}

// Green must lead both other colours by more than 40, which leaves out the greys of smoothed text,
// a white background and the blue line (green 102, blue 255). The sums are done in int, so p.r +
// 40 does not wrap at 255.
bool GreenDominant(Bgr p) { return p.g > 60 && p.g > p.r + 40 && p.g > p.b + 40; }

TEST_F(CalibrationDrawing, ShowsTheCaptureAtOneToOneWithADottedLineOnEachRowAndItsLabelBesideIt) {
  DibImage picture;
  FillWithPositions(picture, 60, 120);
  CalibrationView view;
  // The rows cover the cases: on, off, not sampled, and one at 130 that lies below the 120 lines
  // of the capture.
  view.rows = {Row(0, 20, true, true, u"R000"), Row(1, 60, true, false, u"R001"), Row(2, 100, false, false, u"R002"),
               Row(3, 130, false, false, u"R003")};
  const CalibrationLayout layout = LayoutCalibration(view, 60, 120, textHeight_, 70, 8);
  DibImage target;
  target.SetWidth(layout.width + 20);
  // The target is taller than the capture, so that the row at 130 and the empty background under
  // the picture fall inside it.
  target.SetHeight(140);
  DrawCalibration(target.Dc(), SIZE{target.Width(), target.Height()}, POINT{0, 0}, picture, layout, font_);

  const Bgr window = FromColorref(::GetSysColor(COLOR_WINDOW));
  // The lines just above and below each row must be pure capture, which holds the row line to a
  // thickness of one pixel.
  for (int y : {0, 19, 21, 59, 61, 99, 101, 119}) {
    for (int x = 0; x < 60; ++x) ASSERT_EQ(PixelAt(target, x, y), PixelAt(picture, x, y)) << x << "," << y;
  }
  for (int y : {20, 60, 100}) {
    // Dotted: part of the row shows the line, the rest the capture under it.
    const int drawn = LinePixels(target, y, 0, 60);
    EXPECT_GE(drawn, 15) << y;
    EXPECT_LT(drawn, 60) << y;
    for (int x = 0; x < 60; ++x) {
      const Bgr p = PixelAt(target, x, y);
      EXPECT_TRUE(p == PixelAt(picture, x, y) || p == FromColorref(RGB(0, 102, 255))) << x << "," << y;
    }
    // The capture ends at x = 60 and the labels start at labelLeft. At least one dot in the gap
    // ties the line to its label.
    EXPECT_GE(LinePixels(target, y, 60, layout.labelLeft), 1) << "the line reaches its label, " << y;
  }
  EXPECT_EQ(LinePixels(target, 130, 0, target.Width()), 0) << "a row below the capture has no line";
  EXPECT_EQ(PixelAt(target, 30, 130), window) << "below the capture";

  // Text in the label column on each row's band, and nothing between them.
  auto inkIn = [&](int top, int bottom, bool (*pred)(Bgr, Bgr)) {
    // A label's band may reach past the target's edges, so it is cut to the target before any scan
    // line is read. The predicates are passed as plain function pointers, so the lambdas below
    // must capture nothing.
    int n = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, target.Height()); ++y) {
      for (int x = layout.labelLeft; x < target.Width(); ++x) n += pred(PixelAt(target, x, y), window) ? 1 : 0;
    }
    return n;
  };
  // The line's own colour does not count as ink, or dots reaching into the label column would pass
  // for text.
  auto ink = [](Bgr p, Bgr background) { return !(p == background) && !(p == FromColorref(RGB(0, 102, 255))); };
  auto green = [](Bgr p, Bgr) { return GreenDominant(p); };
  for (const CalibrationLabel& label : layout.labels) {
    EXPECT_GT(inkIn(label.top, label.top + textHeight_, ink), 10) << label.rowY;
  }
  // One pixel is left out at either end of the gap, so text that just touches the edge of its band
  // does not count.
  EXPECT_EQ(inkIn(layout.labels[0].top + textHeight_ + 1, layout.labels[1].top - 1, ink), 0);
  EXPECT_GT(inkIn(layout.labels[0].top, layout.labels[0].top + textHeight_, green), 0) << "ON in green";
  EXPECT_EQ(inkIn(layout.labels[1].top, layout.labels[1].top + textHeight_, green), 0) << "OFF not in green";
  EXPECT_EQ(inkIn(layout.labels[2].top, layout.labels[2].top + textHeight_, green), 0) << "unread not in green";
}

TEST_F(CalibrationDrawing, ScrolledContentMovesUpAndLeft) {
  DibImage picture;
  FillWithPositions(picture, 60, 120);
  CalibrationView view;
  view.rows = {Row(0, 40, true, true, u"R000")};
  const CalibrationLayout layout = LayoutCalibration(view, 60, 120, textHeight_, 70, 8);
  DibImage target;
  target.SetWidth(30);
  target.SetHeight(50);
  DrawCalibration(target.Dc(), SIZE{30, 50}, POINT{25, 15}, picture, layout, font_);
  // The target's pixel (x, y) shows the content's (x + 25, y + 15): the last corner (29, 49) shows
  // (54, 64).
  EXPECT_EQ(PixelAt(target, 0, 0), PixelAt(picture, 25, 15));
  EXPECT_EQ(PixelAt(target, 29, 49), PixelAt(picture, 54, 64));
  EXPECT_GE(LinePixels(target, 25, 0, 30), 5) << "row 40 is at 25 after scrolling by 15";
  EXPECT_EQ(LinePixels(target, 40, 0, 30), 0);
}

// How many more pens this process can make, up to `limit`.
int PensLeft(int limit) {
  // The room is measured by using it up: pens are made until one fails or the limit is reached,
  // then all are deleted, so the count leaves the room as it found it. A result equal to the limit
  // means at least that many.
  std::vector<HPEN> made;
  while (static_cast<int>(made.size()) < limit) {
    HPEN pen = ::CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    if (!pen) break;
    made.push_back(pen);
  }
  for (HPEN pen : made) ::DeleteObject(pen);
  return static_cast<int>(made.size());
}

// A process can hold only so many GDI objects (some 10,000 on Windows, 65,000
// under Wine), and the view repaints every tick. With all but a couple of
// thousand of them taken, the paints below must leave that many free.
TEST_F(CalibrationDrawing, RepaintingKeepsNoGdiObject) {
  DibImage picture;
  FillWithPositions(picture, 16, 16);
  CalibrationView view;
  view.rows = {Row(0, 8, true, true, u"R000")};
  const CalibrationLayout layout = LayoutCalibration(view, 16, 16, textHeight_, 20, 2);
  DibImage target;
  target.SetWidth(16);
  target.SetHeight(16);

  constexpr int kLeftFree = 2000;
  std::vector<HPEN> taken;
  // The cap ends the loop on a system that never refuses a pen.
  while (taken.size() < 500000) {
    HPEN pen = ::CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    if (!pen) break;
    taken.push_back(pen);
  }
  // This is decided before pens are given back below, because that shrinks the vector whose size
  // tells whether a limit was hit.
  const bool limited = taken.size() < 500000 && taken.size() > static_cast<std::size_t>(kLeftFree);
  for (int i = 0; i < kLeftFree && !taken.empty(); ++i) {
    ::DeleteObject(taken.back());
    taken.pop_back();
  }
  // The first paint may make what the system keeps for good (a realized font).
  PaintCalibration(target.Dc(), SIZE{16, 16}, POINT{0, 0}, picture, layout, font_);
  const int freeBefore = PensLeft(kLeftFree);
  // With 6,000 paints and at most 2,000 objects free, a paint that kept one object would use up
  // the room after a third of them. Even one object kept in every three paints would take it all.
  for (int i = 0; i < 3 * kLeftFree; ++i) {
    PaintCalibration(target.Dc(), SIZE{16, 16}, POINT{0, 0}, picture, layout, font_);
  }
  const int freeAfter = PensLeft(kLeftFree);
  // The target is overwritten so that the line found at the end can only come from the last paint,
  // not from the thousands before it.
  FillWithPositions(target, 16, 16);
  PaintCalibration(target.Dc(), SIZE{16, 16}, POINT{0, 0}, picture, layout, font_);
  // The pens go back before the skip and the checks, since GTEST_SKIP returns at once and later
  // tests in this process need GDI objects too.
  for (HPEN pen : taken) ::DeleteObject(pen);

  // Without a limit both counts would simply be 2,000, and their being equal would prove nothing.
  if (!limited) GTEST_SKIP() << "this system set no limit to GDI objects";
  EXPECT_EQ(freeAfter, freeBefore) << "objects kept by " << 3 * kLeftFree << " paints";
  EXPECT_GE(LinePixels(target, 8, 0, 16), 4) << "a paint still draws its line";
  EXPECT_EQ(PixelAt(target, 3, 3), PixelAt(picture, 3, 3));
}

class CalibrationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = ::CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    // Destroying an owner also destroys the windows it owns. The tests' CalibrationWindow is a
    // local and is gone before this runs.
    if (::IsWindow(owner_)) ::DestroyWindow(owner_);
  }
  CalibrationView ViewOf(int rows, int pitch) {
    CalibrationView view;
    // Rows lie at pitch, 2 * pitch and so on, with the even indexes on: ViewOf(4, 50) gives 50,
    // 100, 150 and 200, the first and third on.
    for (int i = 0; i < rows; ++i) view.rows.push_back(Row(i, (i + 1) * pitch, true, i % 2 == 0, u"R000"));
    return view;
  }
  static std::wstring TitleOf(HWND wnd) {
    wchar_t text[256] = {};
    ::GetWindowTextW(wnd, text, 256);
    return text;
  }

  HWND owner_ = nullptr;
};

TEST_F(CalibrationWindowTest, OpensOnceAsAnOwnedTitledWindowAndClosingItOnlyClosesIt) {
  DibImage picture;
  FillWithPositions(picture, 200, 300);
  // The window keeps using these two images after it is made, so they are declared before it and
  // outlive it. Tests change them later and call Show to have the change taken up.
  DibImage found;
  CalibrationWindow calibration(::GetModuleHandleW(nullptr), picture, found, nullptr);
  EXPECT_FALSE(calibration.IsOpen());

  calibration.Show(owner_, ViewOf(4, 50));
  ASSERT_TRUE(calibration.IsOpen());
  HWND wnd = calibration.Handle();
  EXPECT_EQ(TitleOf(wnd), L"VELDRIX キャリブレーション");
  // Owned, not a child: it stays above its owner but has its own frame and is not clipped to the
  // owner's area.
  EXPECT_EQ(::GetWindow(wnd, GW_OWNER), owner_);
  EXPECT_EQ(::GetWindowLongW(wnd, GWL_STYLE) & WS_CHILD, 0);
  EXPECT_TRUE(::IsWindowVisible(wnd));
  EXPECT_NE(::GetWindowLongW(wnd, GWL_STYLE) & WS_THICKFRAME, 0) << "resizable";

  calibration.Show(owner_, ViewOf(5, 50));  // a tick
  EXPECT_EQ(calibration.Handle(), wnd) << "refreshed, not opened again";

  ::SendMessageW(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  // SendMessage returns only after the close has been handled, so the result can be checked
  // without pumping messages.
  EXPECT_FALSE(calibration.IsOpen());
  EXPECT_FALSE(::IsWindow(wnd));
  EXPECT_TRUE(::IsWindow(owner_));

  calibration.Show(owner_, ViewOf(4, 50));
  EXPECT_TRUE(calibration.IsOpen()) << "opens again after it was closed";
}

TEST_F(CalibrationWindowTest, ACaptureLargerThanTheWindowScrolls) {
  DibImage picture;
  FillWithPositions(picture, 2400, 1900);  // larger than any test screen
  DibImage found;
  CalibrationWindow calibration(::GetModuleHandleW(nullptr), picture, found, nullptr);
  calibration.Show(owner_, ViewOf(32, 57));
  ASSERT_TRUE(calibration.IsOpen());
  HWND wnd = calibration.Handle();

  RECT client;
  ::GetClientRect(wnd, &client);
  // cbSize and the mask must be set before the call, or GetScrollInfo fails. nMax is the last
  // position and not a count, so 1,900 lines give an nMax of 1899 and the checks add 1.
  SCROLLINFO h{sizeof(h), SIF_ALL, 0, 0, 0, 0, 0};
  SCROLLINFO v{sizeof(v), SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(::GetScrollInfo(wnd, SB_HORZ, &h));
  ASSERT_TRUE(::GetScrollInfo(wnd, SB_VERT, &v));
  EXPECT_GT(h.nMax + 1, 2400) << "the capture and the labels";
  EXPECT_EQ(v.nMax + 1, 1900);
  // The capture's page is the client area under the buttons and the line.
  const LONG page = client.bottom - calibration.ContentTop();
  EXPECT_EQ(static_cast<LONG>(h.nPage), client.right);
  EXPECT_EQ(static_cast<LONG>(v.nPage), page);
  EXPECT_LT(client.bottom, 1900);

  ::SendMessageW(wnd, WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_EQ(::GetScrollPos(wnd, SB_VERT), page);
  ::SendMessageW(wnd, WM_VSCROLL, SB_BOTTOM, 0);
  // The furthest position leaves the last page in view: with a page of 700 it would be 1900 - 700
  // = 1200.
  EXPECT_EQ(::GetScrollPos(wnd, SB_VERT), 1900 - page);
  ::SendMessageW(wnd, WM_HSCROLL, SB_LINEDOWN, 0);
  // SB_LINEDOWN has the same value as SB_LINERIGHT, so on the horizontal bar it moves to the
  // right.
  EXPECT_GT(::GetScrollPos(wnd, SB_HORZ), 0);
  ::SendMessageW(wnd, WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(::GetScrollPos(wnd, SB_VERT), 0);
  EXPECT_EQ(::GetScrollPos(wnd, SB_HORZ), 0);

  // A smaller capture (the geometry changed) needs no scrolling any more.
  FillWithPositions(picture, 100, 100);
  calibration.Show(owner_, ViewOf(2, 30));
  SCROLLINFO after{sizeof(after), SIF_ALL, 0, 0, 0, 0, 0};
  ::GetScrollInfo(wnd, SB_VERT, &after);
  EXPECT_EQ(after.nMax + 1, 100);
  EXPECT_EQ(::GetScrollPos(wnd, SB_VERT), 0);
}

TEST_F(CalibrationWindowTest, ACaptureTallerThanTheScreenScrollsOnlyUpAndDown) {
  DibImage picture;
  FillWithPositions(picture, 300, 1900);
  DibImage found;
  CalibrationWindow calibration(::GetModuleHandleW(nullptr), picture, found, nullptr);
  calibration.Show(owner_, ViewOf(32, 57));
  ASSERT_TRUE(calibration.IsOpen());
  RECT client;
  ::GetClientRect(calibration.Handle(), &client);
  SCROLLINFO h{sizeof(h), SIF_ALL, 0, 0, 0, 0, 0};
  ::GetScrollInfo(calibration.Handle(), SB_HORZ, &h);
  EXPECT_LT(client.bottom, 1900);
  // The vertical bar takes its width from the client area. Unless the window is made wider by that
  // much, the content no longer fits and a horizontal bar is needed as well.
  EXPECT_GE(client.right, h.nMax + 1) << "the whole width is in view, the vertical bar beside it";
}

TEST_F(CalibrationWindowTest, OpenedBeforeTheFirstCaptureItGrowsToShowIt) {
  DibImage picture;  // the service has not sampled yet
  DibImage found;
  CalibrationWindow calibration(::GetModuleHandleW(nullptr), picture, found, nullptr);
  calibration.Show(owner_, CalibrationView{});
  ASSERT_TRUE(calibration.IsOpen());
  RECT before;
  ::GetClientRect(calibration.Handle(), &before);
  // The empty window must start narrower than the coming capture, or the growth checked below
  // would show nothing.
  ASSERT_LT(before.right, 300);

  FillWithPositions(picture, 300, 200);
  calibration.Show(owner_, ViewOf(3, 50));
  RECT after;
  ::GetClientRect(calibration.Handle(), &after);
  EXPECT_GT(after.right, 300) << "the capture and its labels";
  EXPECT_GE(after.bottom, 200);

  // Later captures leave the size to the user.
  ::SetWindowPos(calibration.Handle(), nullptr, 0, 0, 250, 150, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The size is read back and not taken as 250 by 150, since the system may hold a window to a
  // minimum size.
  RECT resized;
  ::GetWindowRect(calibration.Handle(), &resized);
  calibration.Show(owner_, ViewOf(3, 50));
  RECT kept;
  ::GetWindowRect(calibration.Handle(), &kept);
  EXPECT_EQ(kept.right - kept.left, resized.right - resized.left);
  EXPECT_EQ(kept.bottom - kept.top, resized.bottom - resized.top);
}

TEST_F(CalibrationWindowTest, ItsButtonsFindTheGridAndUseWhatWasFoundOnlyWhenSomethingWasFound) {
  DibImage picture;
  DibImage found;
  FillWithPositions(picture, 200, 300);
  FillWithPositions(found, 150, 260);
  std::vector<CalibrationWindow::Button> clicked;
  // The callback writes to clicked by reference, so the vector is declared before the window that
  // holds the callback.
  CalibrationWindow calibration(::GetModuleHandleW(nullptr), picture, found,
                                [&](CalibrationWindow::Button b) { clicked.push_back(b); });
  calibration.Show(owner_, ViewOf(4, 50));
  ASSERT_TRUE(calibration.IsOpen());
  HWND wnd = calibration.Handle();
  HWND find = ::FindWindowExW(wnd, nullptr, L"BUTTON", L"Find the grid");
  HWND use = ::FindWindowExW(wnd, nullptr, L"BUTTON", L"Use these values");
  HWND note = ::FindWindowExW(wnd, nullptr, L"STATIC", nullptr);
  ASSERT_TRUE(find && use && note);
  EXPECT_TRUE(::IsWindowEnabled(find));
  EXPECT_FALSE(::IsWindowEnabled(use)) << "nothing found yet";
  RECT findRect;
  ::GetWindowRect(find, &findRect);
  // GetWindowRect gives screen coordinates while ContentTop is compared in the window's own, so
  // the button's lower edge is converted first.
  POINT below{findRect.left, findRect.bottom};
  ::ScreenToClient(wnd, &below);
  EXPECT_LE(below.y, calibration.ContentTop()) << "the capture starts below the buttons";

  ::SendMessageW(wnd, WM_COMMAND, MAKEWPARAM(101, BN_CLICKED), reinterpret_cast<LPARAM>(find));
  // The callback has already run when SendMessage returns. The command's id selects the button:
  // 101 reports FindGrid and 102, below, UseFound.
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ(clicked[0], CalibrationWindow::Button::FindGrid);

  CalibrationView shown = ViewOf(4, 50);
  // The flag in the view, not the content of the found image, enables the second button: that
  // image was filled from the start, yet the button was off.
  shown.found = true;
  shown.note = u"Found: rows 30 px apart";
  calibration.Show(owner_, shown);
  EXPECT_TRUE(::IsWindowEnabled(use));
  EXPECT_EQ(TitleOf(note), L"Found: rows 30 px apart");
  SCROLLINFO v{sizeof(v), SIF_ALL, 0, 0, 0, 0, 0};
  ::GetScrollInfo(wnd, SB_VERT, &v);
  // The two images differ in height, 300 and 260, so the scroll range tells which of them is
  // shown.
  EXPECT_EQ(v.nMax + 1, 260) << "the capture of the geometry found, not the last capture";
  ::SendMessageW(wnd, WM_COMMAND, MAKEWPARAM(102, BN_CLICKED), reinterpret_cast<LPARAM>(use));
  ASSERT_EQ(clicked.size(), 2u);
  EXPECT_EQ(clicked[1], CalibrationWindow::Button::UseFound);
}

}  // namespace
}  // namespace veldrix

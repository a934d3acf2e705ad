// The DIB-backed image and the desktop calls behind screen captures, under Wine.
#include "win32/dib_image.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include <windows.h>

#include "screen/image.h"
#include "screen/monitor_lookup.h"
#include "screen/screen_copy.h"
#include "win32/gdi_objects.h"
#include "win32/win32_desktop.h"
#include "win32/pump.h"

namespace veldrix {
namespace {

struct Bgr {
  std::uint8_t b, g, r;
  bool operator==(const Bgr& o) const { return b == o.b && g == o.g && r == o.r; }
};

Bgr PixelAt(const Image24& image, int x, int y) {
  const std::uint8_t* p = image.ScanLine(y) + 3 * x;
  return Bgr{p[0], p[1], p[2]};
}

void Fill(Image24& image, Bgr color) {
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      std::uint8_t* p = image.ScanLine(y) + 3 * x;
      p[0] = color.b;
      p[1] = color.g;
      p[2] = color.r;
    }
  }
}

constexpr Bgr kWhite{255, 255, 255};
constexpr Bgr kRed{0, 0, 255};

TEST(DibImage, FreshlySizedImageIsWhiteWithPaddedTopDownRows) {
  for (int width : {1, 2, 3, 4, 5, 7, 475}) {
    DibImage image;
    image.SetWidth(width);
    image.SetHeight(3);
    ASSERT_EQ(image.Width(), width);
    ASSERT_EQ(image.Height(), 3);
    EXPECT_EQ(image.Stride(), (width * 3 + 3) / 4 * 4) << width;
    EXPECT_EQ(image.ScanLine(1) - image.ScanLine(0), image.Stride()) << "row 1 follows row 0 (top-down)";
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < width; ++x) ASSERT_EQ(PixelAt(image, x, y), kWhite) << width << " " << x << "," << y;
    }
  }
}

TEST(DibImage, ZeroAndNegativeSizesHoldNoPixels) {
  DibImage image;
  image.SetWidth(10);
  image.SetHeight(0);
  EXPECT_EQ(image.Width(), 10);
  EXPECT_EQ(image.Height(), 0);
  image.Ellipse(0, 0, 5, 5);  // nothing to draw into; must not fail
  image.SetWidth(-4);
  image.SetHeight(-1);
  EXPECT_EQ(image.Width(), 0);
  EXPECT_EQ(image.Height(), 0);
}

TEST(DibImage, ResizingKeepsTheSharedPartAndWhitensTheRest) {
  DibImage image;
  image.SetWidth(4);
  image.SetHeight(2);
  Fill(image, Bgr{1, 2, 3});
  image.SetWidth(6);
  image.SetHeight(3);
  EXPECT_EQ(PixelAt(image, 3, 1), (Bgr{1, 2, 3}));
  EXPECT_EQ(PixelAt(image, 4, 1), kWhite);
  EXPECT_EQ(PixelAt(image, 0, 2), kWhite);
}

// The sample marker: a red disc in the 4 x 4 box around the point, GDI's
// rendering of Ellipse(x - 2, y - 2, x + 2, y + 2); nothing outside the box.
TEST(DibImage, EllipseDrawsARedDiscInsideItsBox) {
  DibImage image;
  image.SetWidth(20);
  image.SetHeight(20);
  image.SetPenColor(0x000000FF);
  image.SetBrushColor(0x000000FF);
  image.SetBrushSolid();
  image.Ellipse(8, 8, 12, 12);
  EXPECT_EQ(PixelAt(image, 9, 9), kRed);
  EXPECT_EQ(PixelAt(image, 10, 10), kRed);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool inBox = x >= 8 && x < 12 && y >= 8 && y < 12;
      const Bgr p = PixelAt(image, x, y);
      if (inBox) {
        EXPECT_TRUE(p == kRed || p == kWhite) << x << "," << y;
      } else {
        EXPECT_EQ(p, kWhite) << x << "," << y;
      }
    }
  }
}

TEST(DibImage, EllipseAtTheEdgeIsCutOff) {
  DibImage image;
  image.SetWidth(5);
  image.SetHeight(5);
  image.SetPenColor(0x000000FF);
  image.SetBrushColor(0x000000FF);
  image.SetBrushSolid();
  image.Ellipse(-2, -2, 2, 2);
  image.Ellipse(3, 3, 7, 7);
  EXPECT_EQ(PixelAt(image, 0, 0), kRed);
  EXPECT_EQ(PixelAt(image, 4, 4), kRed);
  EXPECT_EQ(PixelAt(image, 2, 2), kWhite);
}

TEST(DibImage, AssignCopiesSizeAndPixelsBothWays) {
  MemoryImage source;
  source.SetWidth(7);
  source.SetHeight(3);
  source.SetPixel(6, 2, 10, 20, 30);
  source.SetPixel(0, 0, 255, 0, 0);
  DibImage dib;
  dib.SetWidth(50);
  dib.SetHeight(50);
  dib.Assign(source);
  ASSERT_EQ(dib.Width(), 7);
  ASSERT_EQ(dib.Height(), 3);
  EXPECT_EQ(PixelAt(dib, 6, 2), (Bgr{30, 20, 10}));
  EXPECT_EQ(PixelAt(dib, 0, 0), (Bgr{0, 0, 255}));
  EXPECT_EQ(PixelAt(dib, 3, 1), kWhite);

  MemoryImage back;
  back.Assign(dib);
  ASSERT_EQ(back.Width(), 7);
  std::uint8_t r, g, b;
  back.GetPixel(6, 2, r, g, b);
  EXPECT_EQ((Bgr{b, g, r}), (Bgr{30, 20, 10}));

  // DIB to DIB, as the picture takes each capture: padding bytes and all.
  DibImage picture;
  picture.SetWidth(30);
  picture.SetHeight(30);
  picture.Assign(dib);
  ASSERT_EQ(picture.Width(), 7);
  ASSERT_EQ(picture.Height(), 3);
  EXPECT_EQ(PixelAt(picture, 6, 2), (Bgr{30, 20, 10}));
  EXPECT_EQ(PixelAt(picture, 0, 0), (Bgr{0, 0, 255}));
  EXPECT_EQ(PixelAt(picture, 5, 2), kWhite);

  DibImage empty;
  dib.Assign(empty);
  EXPECT_EQ(dib.Width(), 0);
  EXPECT_EQ(dib.Height(), 0);
  picture.Assign(empty);
  EXPECT_EQ(picture.Height(), 0);
}

TEST(DibImage, DrawingContextIsABitBltTarget) {
  DibImage source;
  source.SetWidth(8);
  source.SetHeight(8);
  Fill(source, Bgr{5, 6, 7});
  DibImage target;
  target.SetWidth(4);
  target.SetHeight(4);
  Win32Desktop desk;
  desk.BitBlt(target.DrawingContext(), 0, 0, 4, 4, source.DrawingContext(), 2, 2, kCaptureRop);
  EXPECT_EQ(PixelAt(target, 0, 0), (Bgr{5, 6, 7}));
  EXPECT_EQ(PixelAt(target, 3, 3), (Bgr{5, 6, 7}));
}

// Objects, markers and copies as the sampling cycle makes them.
void DrawAndCopy(int i) {
  DibImage a;
  a.SetWidth(40 + i % 7);
  a.SetHeight(30);
  a.SetPenColor(0x000000FF);
  a.SetBrushColor(0x000000FF);
  a.SetBrushSolid();
  a.Ellipse(1, 1, 5, 5);
  DibImage b;
  b.Assign(a);
  b.SetWidth(20);  // a resize replaces the section
  b.Ellipse(2, 2, 6, 6);
}

// Many images, markers and copies later, no GDI object is left behind.
TEST(DibImage, ReleasesEveryGdiObject) {
  DrawAndCopy(0);  // the first DC makes the stock objects it needs once
  const int before = LiveGdiObjects();
  ASSERT_GT(before, 0) << "no way to count this process's GDI objects";
  for (int i = 1; i <= 300; ++i) DrawAndCopy(i);
  EXPECT_EQ(LiveGdiObjects(), before);
}

// The measure above sees what one leaked object would add.
TEST(DibImage, GdiObjectCountSeesALeak) {
  const int before = LiveGdiObjects();
  HPEN pen = ::CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
  EXPECT_EQ(LiveGdiObjects(), before + 1);
  ::DeleteObject(pen);
  EXPECT_EQ(LiveGdiObjects(), before);
}

// The facility hands a released section of the same size to the next image:
// that image must still start white, and a section of another size is never
// handed out.
TEST(DibImageFacility, ReusedSectionsStartWhite) {
  DibImageFacility images;
  std::uint8_t* firstBits = nullptr;
  {
    std::unique_ptr<Image24> first = images.CreateImage();
    first->SetWidth(33);
    first->SetHeight(20);
    Fill(*first, Bgr{0, 0, 0});
    firstBits = first->ScanLine(0);
  }
  std::unique_ptr<Image24> second = images.CreateImage();
  second->SetWidth(33);
  second->SetHeight(20);
  EXPECT_EQ(second->ScanLine(0), firstBits);  // the same memory, reused
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 33; ++x) ASSERT_EQ(PixelAt(*second, x, y), (Bgr{255, 255, 255})) << x << "," << y;
  }
  std::unique_ptr<Image24> other = images.CreateImage();
  other->SetWidth(34);
  other->SetHeight(20);
  EXPECT_EQ(other->Width(), 34);
  EXPECT_EQ(PixelAt(*other, 33, 19), (Bgr{255, 255, 255}));
  // Both alive at once: each has its own section.
  EXPECT_NE(other->ScanLine(0), second->ScanLine(0));
}

// A window of a known colour and title on the screen, for the desktop calls.
class ColouredWindow {
 public:
  static constexpr COLORREF kColour = RGB(10, 200, 30);
  ColouredWindow(const wchar_t* title, int x, int y, int w, int h) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hbrBackground = ::CreateSolidBrush(kColour);
    wc.lpszClassName = L"VeldrixTestColoured";
    ::RegisterClassW(&wc);
    wnd_ = ::CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, title, WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr,
                             nullptr, wc.hInstance, nullptr);
    inner_ = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 5, 5, 10, 10, wnd_, nullptr, wc.hInstance,
                               nullptr);
    next_ = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 20, 5, 10, 10, wnd_, nullptr,
                              wc.hInstance, nullptr);
    // Not a static control: those are transparent to WindowFromPoint.
    pane_ = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 1, 1, 5, 5, next_, nullptr,
                              wc.hInstance, nullptr);
    // Shown and painted: the screen has the colour at the window's far corner.
    PumpUntil([&] {
      HDC screen = ::GetDC(nullptr);
      const COLORREF corner = ::GetPixel(screen, x + w - 2, y + h - 2);
      ::ReleaseDC(nullptr, screen);
      return corner == kColour;
    }, 10000);
  }
  ~ColouredWindow() { ::DestroyWindow(wnd_); }
  HWND wnd_, inner_, next_, pane_;
};

TEST(Win32Desktop, FindsTheMonitorChainAndCapturesTheScreen) {
  ColouredWindow window(reinterpret_cast<const wchar_t*>(kMonitorTitle.c_str()), 300, 200, 60, 40);
  Win32Desktop desk;
  const MonitorLookup lookup = FindGridPane(desk);
  EXPECT_EQ(lookup.monitorWnd, AsCoreHwnd(window.wnd_));
  EXPECT_EQ(lookup.paneWnd, AsCoreHwnd(window.pane_));
  ASSERT_TRUE(lookup.usable);
  EXPECT_EQ(lookup.paneRect.Left, 300 + 20 + 1);
  EXPECT_EQ(lookup.paneRect.Top, 200 + 5 + 1);
  EXPECT_EQ(desk.WindowFromPoint(ScreenPoint{lookup.paneRect.Left + 1, lookup.paneRect.Top + 1}),
            AsCoreHwnd(window.pane_));
  EXPECT_EQ(desk.GetWindow(0, kFirstChild), 0u);

  DibImage image;
  CaptureRect(desk, 300 + 40, 200 + 20, 10, 6, image);
  ASSERT_EQ(image.Width(), 10);
  ASSERT_EQ(image.Height(), 6);
  EXPECT_EQ(PixelAt(image, 0, 0), (Bgr{30, 200, 10}));
  EXPECT_EQ(PixelAt(image, 9, 5), (Bgr{30, 200, 10}));
}

TEST(Win32Desktop, PointerMovesWhereItIsPut) {
  Win32Desktop desk;
  desk.SetCursorPos(123, 45);
  ScreenPoint p;
  ASSERT_TRUE(desk.GetCursorPos(p));
  EXPECT_EQ(p, (ScreenPoint{123, 45}));
}

}  // namespace
}  // namespace veldrix

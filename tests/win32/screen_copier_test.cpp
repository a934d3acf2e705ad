// The sampling copy on the copier's own thread, under Wine: a monitor window
// of this process (this thread's, as VELDRIX's UI thread would hold any of
// its own windows) painted with known rows.
#include "win32/win32_screen_copier.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>

#include "control/screen_copier.h"
#include "device/state_table.h"
#include "screen/geometry.h"
#include "control/action_guards.h"
#include "control/monitor_state.h"
#include "control/sampling_cycle.h"
#include "screen/monitor_lookup.h"
#include "screen/pane_view.h"
#include "win32/dib_image.h"
#include "win32/extended_precision.h"
#include "win32/gdi_objects.h"
#include "sim/sim_images.h"
#include "win32/win32_desktop.h"
#include "win32/pump.h"

namespace veldrix {
namespace {

std::uint64_t Clock() { return ::GetTickCount64(); }

// The batch monitor as the lookup finds it (a first child, then a container
// holding the grid pane), its pane at (50, 40) on the screen, painted white
// with the first sample pixel of each ON row black for `geometry`.
class PaintedMonitor {
 public:
  PaintedMonitor(const CaptureGeometry& geometry, const Bits& on) : geometry_(geometry), on_(on) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = L"VeldrixTestPaintedMonitor";
    ::RegisterClassW(&wc);
    wnd_ = ::CreateWindowExW(0, wc.lpszClassName, reinterpret_cast<const wchar_t*>(kMonitorTitle.c_str()),
                             WS_POPUP | WS_VISIBLE, 40, 10, 1000, 1280, nullptr, nullptr, wc.hInstance, nullptr);
    ::CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, 1000, 20, wnd_, nullptr, wc.hInstance,
                      nullptr);
    HWND container = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 0, 20, 1000, 1260, wnd_,
                                       nullptr, wc.hInstance, nullptr);
    pane_ = ::CreateWindowExW(0, wc.lpszClassName, L"", WS_CHILD | WS_VISIBLE, 10, 10, 960, 1240, container, nullptr,
                              wc.hInstance, nullptr);
    ::SetWindowLongPtrW(pane_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ::UpdateWindow(wnd_);
  }
  ~PaintedMonitor() { ::DestroyWindow(wnd_); }
  PaintedMonitor(const PaintedMonitor&) = delete;
  PaintedMonitor& operator=(const PaintedMonitor&) = delete;

  // Shown and painted: the screen holds the pane's first ON row.
  bool OnScreen() {
    const std::int32_t row = RowLine(geometry_, RowLinePitch(geometry_), FirstOn() + 1);
    HDC screen = ::GetDC(nullptr);
    const COLORREF black = ::GetPixel(screen, 50 + Column(), 40 + row);
    const COLORREF white = ::GetPixel(screen, 50 + Column() - 1, 40 + row);
    ::ReleaseDC(nullptr, screen);
    return black == RGB(0, 0, 0) && white == RGB(255, 255, 255);
  }

 private:
  int FirstOn() const {
    for (int i = 0; i < 32; ++i)
      if (on_[static_cast<std::size_t>(i)]) return i;
    return 0;
  }
  // The first sample column, in the pane.
  std::int32_t Column() const {
    const CaptureRectangle r = CaptureRectOf(geometry_, 0, 0);
    return r.x + FirstSampleColumn(geometry_);
  }
  void Paint(HWND wnd) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(wnd, &ps);
    const double pitch = RowLinePitch(geometry_);
    for (int k = 1; k <= 32; ++k) {
      if (!on_[static_cast<std::size_t>(k - 1)]) continue;
      const std::int32_t y = RowLine(geometry_, pitch, k);
      const RECT dot{Column(), y, Column() + 1, y + 1};
      ::FillRect(dc, &dot, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    }
    ::EndPaint(wnd, &ps);
  }
  static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<PaintedMonitor*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
    if (msg == WM_PAINT && self) {
      self->Paint(wnd);
      return 0;
    }
    return ::DefWindowProcW(wnd, msg, wp, lp);
  }

  CaptureGeometry geometry_;
  Bits on_;
  HWND wnd_ = nullptr;
  HWND pane_ = nullptr;
};

// The UI thread's side: what lands, decoded as the main window decodes it.
struct Landings {
  explicit Landings(Win32ScreenCopier& copier) {
    copier.SetLanding([this](PaneCopy& copy) {
      ++count;
      threadId = ::GetCurrentThreadId();
      epoch = copy.epoch;
      points = copy.points;
      result = LandCopy(tools, copy, u"R000", table, picture, sight);
    });
  }
  Win32Desktop desk;
  DibImageFacility images;
  struct NoTimer : SamplingTimer {
    bool IsRunning() const override { return false; }
    void Start() override {}
    void Stop() override {}
  } timer;
  MonitorTools tools{desk, images, timer, Clock};
  DeviceStateTable table;
  DibImage picture{nullptr};
  PaneSight sight;
  int count = 0;
  DWORD threadId = 0;
  std::uint64_t epoch = 0;
  SamplePoints points{};
  SampleResult result;
};

class ScreenCopierTest : public ::testing::Test {
 protected:
  // This thread works out positions as VELDRIX's UI thread does.
  void SetUp() override { UseExtendedPrecision(); }
};

TEST_F(ScreenCopierTest, TheCopyLandsOnTheUiThreadAndReadsThePane) {
  const CaptureGeometry geometry;
  PaintedMonitor monitor(geometry, BitsOf({0, 4, 17, 31}));
  ASSERT_TRUE(PumpUntil([&] { return monitor.OnScreen(); })) << "the monitor was never painted";
  Win32ScreenCopier copier(Clock);
  Landings landed(copier);

  ASSERT_TRUE(copier.Begin(OrderCopy(7, geometry, landed.sight)));
  EXPECT_TRUE(copier.Busy());
  EXPECT_FALSE(copier.Begin(OrderCopy(8, geometry, landed.sight))) << "one copy at a time";
  ASSERT_TRUE(PumpUntil([&] { return landed.count == 1; })) << "the copy never landed";
  EXPECT_FALSE(copier.Busy());
  EXPECT_EQ(landed.threadId, ::GetCurrentThreadId());
  EXPECT_NE(copier.CopyingThreadId(), ::GetCurrentThreadId());
  EXPECT_EQ(landed.epoch, 7u);
  EXPECT_EQ(landed.result.state, MonitorState::Read);
  EXPECT_EQ(landed.table.curBits, BitsOf({0, 4, 17, 31}));
  EXPECT_EQ(landed.picture.Width(), 475);
  EXPECT_EQ(landed.picture.Height(), 1188);

  // And again, from what the first one saw.
  ASSERT_TRUE(copier.Begin(OrderCopy(9, geometry, landed.sight)));
  ASSERT_TRUE(PumpUntil([&] { return landed.count == 2; }));
  EXPECT_EQ(landed.result.state, MonitorState::Read);
  EXPECT_EQ(landed.table.curBits, BitsOf({0, 4, 17, 31}));
}

// Row lines need the x87 unit's full precision, which a new thread may not
// start with: the copying thread's sample points are the UI thread's.
TEST_F(ScreenCopierTest, TheCopyingThreadWorksOutThePointsAsTheUiThreadDoes) {
  CaptureGeometry geometry;
  geometry.captureHeight = 1210;  // row 3 at 119, row 6 at 229 (plain double arithmetic: 120 and 230)
  PaintedMonitor monitor(geometry, BitsOf({2, 5}));
  ASSERT_TRUE(PumpUntil([&] { return monitor.OnScreen(); }));
  Win32ScreenCopier copier(Clock);
  Landings landed(copier);
  ASSERT_TRUE(copier.Begin(OrderCopy(1, geometry, landed.sight)));
  ASSERT_TRUE(PumpUntil([&] { return landed.count == 1; }));
  EXPECT_EQ(landed.points[2].first.y, 40 + 119);
  EXPECT_EQ(landed.points[5].first.y, 40 + 229);
  EXPECT_EQ(landed.table.curBits, BitsOf({2, 5}));
}

// The copying thread needs nothing of the UI thread: its copy is posted while
// the UI thread handles no message at all (a message sent to one of this
// thread's windows would wait here for ever).
TEST_F(ScreenCopierTest, TheCopyIsPostedWhileTheUiThreadHandlesNothing) {
  const CaptureGeometry geometry;
  PaintedMonitor monitor(geometry, BitsOf({1}));
  ASSERT_TRUE(PumpUntil([&] { return monitor.OnScreen(); }));
  Win32ScreenCopier copier(Clock);
  Landings landed(copier);
  ASSERT_TRUE(copier.Begin(OrderCopy(1, geometry, landed.sight)));
  const ULONGLONG end = ::GetTickCount64() + 30000;
  while (!(HIWORD(::GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) && ::GetTickCount64() < end) ::Sleep(1);
  ASSERT_TRUE(HIWORD(::GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) << "nothing was posted";
  EXPECT_EQ(landed.count, 0) << "it lands only when the UI thread takes the message";
  ASSERT_TRUE(PumpUntil([&] { return landed.count == 1; }));
  EXPECT_EQ(landed.table.curBits, BitsOf({1}));
}

// Copies landed, dropped, and left under way or unlanded when the copier
// goes: every GDI object comes back, and nothing lands after it is gone.
TEST_F(ScreenCopierTest, CopiesLeaveNoGdiObjectBehindWhereverTheyEnd) {
  const CaptureGeometry geometry;
  PaintedMonitor monitor(geometry, BitsOf({3}));
  ASSERT_TRUE(PumpUntil([&] { return monitor.OnScreen(); }));
  {
    // The first DCs make the stock objects they need once.
    Win32ScreenCopier warmUp(Clock);
    Landings landed(warmUp);
    ASSERT_TRUE(warmUp.Begin(OrderCopy(1, geometry, landed.sight)));
    ASSERT_TRUE(PumpUntil([&] { return landed.count == 1; }));
  }
  const int before = LiveGdiObjects();
  ASSERT_GT(before, 0) << "no way to count this process's GDI objects";

  {
    Win32ScreenCopier copier(Clock);
    int dropped = 0;
    PaneSight sight;
    copier.SetLanding([&](PaneCopy& copy) {
      ++dropped;
      DropCopy(copy, sight);
    });
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(copier.Begin(OrderCopy(1, geometry, sight)));
      ASSERT_TRUE(PumpUntil([&] { return dropped == i + 1; }));
    }
    Landings read(copier);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(copier.Begin(OrderCopy(1, geometry, read.sight)));
      ASSERT_TRUE(PumpUntil([&] { return read.count == i + 1; }));
      ASSERT_EQ(read.table.curBits, BitsOf({3}));
    }
  }
  EXPECT_EQ(LiveGdiObjects(), before);

  int lateLandings = 0;
  {
    // Gone while its copy is under way.
    Win32ScreenCopier copier(Clock);
    copier.SetLanding([&](PaneCopy&) { ++lateLandings; });
    PaneSight sight;
    ASSERT_TRUE(copier.Begin(OrderCopy(1, geometry, sight)));
  }
  {
    // Gone with its copy posted and not landed.
    Win32ScreenCopier copier(Clock);
    copier.SetLanding([&](PaneCopy&) { ++lateLandings; });
    PaneSight sight;
    ASSERT_TRUE(copier.Begin(OrderCopy(1, geometry, sight)));
    const ULONGLONG end = ::GetTickCount64() + 30000;
    while (!(HIWORD(::GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE) && ::GetTickCount64() < end) ::Sleep(1);
  }
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  EXPECT_EQ(lateLandings, 0);
  EXPECT_EQ(LiveGdiObjects(), before);
}

}  // namespace
}  // namespace veldrix

// The main window's real controls as the view shows them: the status bar
// below the designed area, the port text, the screen's work areas, the title
// bar, and the calibration view opened by a double-click on the picture.
#include "win32/win32_main_view.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>

#include "win32/app_environment.h"
#include "win32/dib_image.h"
#include "win32/dpi.h"
#include "win32/win32_desktop.h"
#include "win32/win32_serial_port.h"

namespace veldrix {
namespace {

// Each test gets a real main window of its own, so one test may resize it or fill its lists
// without a trace in the next.
class MainViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handle and the DPI can be read only after Create. Both are kept because the tests reach
    // past the view to the Win32 controls.
    view_ = std::make_unique<Win32MainView>(::GetModuleHandleW(nullptr), u"VELDRIX view test", u"Veldrix");
    view_->Create();
    wnd_ = view_->Handle();
    dpi_ = DpiOf(wnd_);
  }
  void TearDown() override {
    view_.reset();
    // Destroying the main window ends the message loop; there is none here.
    MSG msg;
    // Only WM_QUIT is taken out. Left in the thread's queue, it could end the next test's
    // RunMessages before the status bar is drawn.
    while (::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }

  int Scale(int v) const { return ScaleToDpi(v, dpi_); }
  // The rectangle of a control in the window's client coordinates. For a missing control
  // GetWindowRect fails and the width and height stay 0, so ExpectRect reports it by its size.
  RECT ClientRectOf(int id) const {
    HWND control = ::GetDlgItem(wnd_, id);
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, wnd_, reinterpret_cast<POINT*>(&r), 2);
    // Mapped as two points, the corners move from screen to client coordinates and the size stays
    // the same.
    return r;
  }
  // What the window's message loop would do next: the status bar is drawn
  // from there, after the message that set its texts.
  static void RunMessages() {
    MSG msg;
    // Empties the queue without waiting: it returns as soon as nothing is pending, so a timer not
    // yet due is not waited for.
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) break;
      ::DispatchMessageW(&msg);
    }
  }
  HWND StatusBar() const { return ::GetDlgItem(wnd_, kIdStatusBar); }
  // SB_GETTEXTW is given no buffer size, so a text expected here must stay below 256 characters.
  std::wstring PartText(int part) const {
    wchar_t text[256] = {};
    ::SendMessageW(StatusBar(), SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text));
    return text;
  }
  // The right edge of each part in the bar's client coordinates; -1 stands for the bar's own right
  // edge. The returned count sizes the copy, so the bar may have at most 8 parts.
  std::vector<int> PartEnds() const {
    int ends[8] = {};
    const int n = static_cast<int>(::SendMessageW(StatusBar(), SB_GETPARTS, 8, reinterpret_cast<LPARAM>(ends)));
    return std::vector<int>(ends, ends + n);
  }

  std::unique_ptr<Win32MainView> view_;
  // Belongs to view_ and is no longer valid once view_ is reset.
  HWND wnd_ = nullptr;
  UINT dpi_ = 96;
};

void ExpectRect(const RECT& r, int left, int top, int width, int height, const char* what) {
  EXPECT_EQ(r.left, left) << what;
  EXPECT_EQ(r.top, top) << what;
  EXPECT_EQ(r.right - r.left, width) << what;
  EXPECT_EQ(r.bottom - r.top, height) << what;
}

TEST_F(MainViewTest, TheStatusBarSitsBelowTheDesignedAreaWhichKeepsItsPlaceAndSize) {
  HWND bar = StatusBar();
  ASSERT_NE(bar, nullptr);
  wchar_t cls[64] = {};
  ::GetClassNameW(bar, cls, 64);
  EXPECT_STREQ(cls, STATUSCLASSNAMEW);
  const LONG style = ::GetWindowLongW(bar, GWL_STYLE);
  EXPECT_EQ(style & WS_TABSTOP, 0) << "never a tab stop";
  EXPECT_EQ(style & SBARS_SIZEGRIP, 0) << "no size grip";
  EXPECT_NE(style & WS_VISIBLE, 0);

  RECT client;
  ::GetClientRect(wnd_, &client);
  const RECT barRect = ClientRectOf(kIdStatusBar);
  const int barHeight = barRect.bottom - barRect.top;
  EXPECT_GT(barHeight, 10);
  EXPECT_EQ(client.right, Scale(440));
  // The designed height stays 552 whatever the bar's font makes of its height, so the bar is
  // measured and not assumed.
  EXPECT_EQ(client.bottom, Scale(552) + barHeight) << "the client area grows by the bar's height";
  ExpectRect(barRect, 0, Scale(552), Scale(440), barHeight, "status bar");

  // In unscaled units the picture ends at 8 + 536 = 544 and the settings panel at 296 + 248 = 544,
  // which leaves a margin of 8 above the bar at 552.
  ExpectRect(ClientRectOf(kIdPicture), Scale(8), Scale(8), Scale(217), Scale(536), "picture");
  ExpectRect(ClientRectOf(kIdStartStop), Scale(357), Scale(8), Scale(75), Scale(25), "START");
  ExpectRect(ClientRectOf(kIdSettingsPanel), Scale(231), Scale(296), Scale(201), Scale(248), "settings panel");

  const std::vector<int> ends = PartEnds();
  // Fatal, because the edges are indexed below.
  ASSERT_EQ(ends.size(), 3u) << "monitor, port, traffic";
  EXPECT_LT(0, ends[0]);
  EXPECT_LT(ends[0], ends[1]);
  EXPECT_TRUE(ends[2] == -1 || ends[2] >= client.right) << ends[2];
}

TEST_F(MainViewTest, StatusTextsShowInTheirThreeParts) {
  view_->ShowStatus(StatusTexts{u"Monitor: hidden", u"Port: COM7 gone, retrying", u"Lines: 12, last READ"});
  RunMessages();
  EXPECT_EQ(PartText(0), L"Monitor: hidden");
  EXPECT_EQ(PartText(1), L"Port: COM7 gone, retrying");
  EXPECT_EQ(PartText(2), L"Lines: 12, last READ");
  // Given twice within one message, the later texts are the ones shown.
  view_->ShowStatus(StatusTexts{u"Monitor: not found", u"Port: stopped", u"Lines: 0"});
  // The port text returns to what the bar already shows, so a change that was given but never
  // drawn must be dropped too.
  view_->ShowStatus(StatusTexts{u"Monitor: read 3 ms ago", u"Port: COM7 gone, retrying", u"Lines: 13, last STAT"});
  RunMessages();
  EXPECT_EQ(PartText(0), L"Monitor: read 3 ms ago");
  EXPECT_EQ(PartText(1), L"Port: COM7 gone, retrying");
  EXPECT_EQ(PartText(2), L"Lines: 13, last STAT");
}

TEST_F(MainViewTest, AWiderWindowWidensTheStatusBarAndNothingElse) {
  // Taken before the resize, as the edges to compare with.
  const std::vector<int> before = PartEnds();
  RECT outer;
  ::GetWindowRect(wnd_, &outer);
  ::SetWindowPos(wnd_, nullptr, 0, 0, outer.right - outer.left + 220, outer.bottom - outer.top + 100,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // SetWindowPos on a window of the same thread sends the size messages before it returns, so the
  // new layout can be measured without running messages.
  RECT client;
  ::GetClientRect(wnd_, &client);
  const RECT barRect = ClientRectOf(kIdStatusBar);
  EXPECT_EQ(barRect.left, 0);
  EXPECT_EQ(barRect.right, client.right);
  EXPECT_EQ(barRect.bottom, client.bottom) << "along the bottom edge";
  const std::vector<int> after = PartEnds();
  ASSERT_EQ(after.size(), 3u);
  // The inner edges must move too; it is not enough that the last part takes up the extra width.
  EXPECT_GT(after[0], before[0]);
  EXPECT_GT(after[1], before[1]);
  ExpectRect(ClientRectOf(kIdPicture), Scale(8), Scale(8), Scale(217), Scale(536), "picture");
  ExpectRect(ClientRectOf(kIdStartStop), Scale(357), Scale(8), Scale(75), Scale(25), "START");
}

TEST_F(MainViewTest, APortTextIsShownWithNoEntrySelectedAndNothingHighlighted) {
  view_->AddPortEntry(u"COM1.");
  view_->AddPortEntry(u"COM3.");
  view_->SelectPortEntry(1);
  // Starting from a selected entry is what gives the -1 below its meaning.
  ASSERT_EQ(view_->PortText(), u"COM3.");

  // COM9. is not in the list, so the text cannot come from selecting an entry.
  view_->ShowPortText(u"COM9.");
  EXPECT_EQ(view_->PortText(), u"COM9.");
  EXPECT_EQ(view_->SelectedPortEntry(), -1);
  DWORD start = 0, end = 0;
  ::SendMessageW(::GetDlgItem(wnd_, kIdPortChoice), CB_GETEDITSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, end) << "no part of the text is highlighted";
  EXPECT_EQ(view_->PortEntryCount(), 2) << "the list stays as it was";
}

TEST_F(MainViewTest, TheTitleBarHeightIsWhatLiesAboveTheClientArea) {
  RECT outer;
  ::GetWindowRect(wnd_, &outer);
  POINT clientTop{0, 0};
  ::ClientToScreen(wnd_, &clientTop);
  // This distance includes the top window border as well as the caption.
  EXPECT_EQ(view_->TitleBarHeight(), clientTop.y - outer.top);
  EXPECT_GT(view_->TitleBarHeight(), 0);
}

TEST_F(MainViewTest, WorkAreasListEveryMonitorThePrimaryFirst) {
  const std::vector<ScreenArea> areas = view_->MonitorWorkAreas();
  ASSERT_EQ(static_cast<int>(areas.size()), ::GetSystemMetrics(SM_CMONITORS));
  // SPI_GETWORKAREA describes the primary monitor only, without the taskbar, so just the first
  // area is compared by its edges.
  RECT primary{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &primary, 0);
  EXPECT_EQ(areas[0].left, primary.left);
  EXPECT_EQ(areas[0].top, primary.top);
  EXPECT_EQ(areas[0].right, primary.right);
  EXPECT_EQ(areas[0].bottom, primary.bottom);
}

TEST_F(MainViewTest, ADoubleClickOnThePictureOpensTheCalibrationViewOwnedByTheWindow) {
  Win32Desktop desktop;
  DibImageFacility images;
  Win32SerialPort port;
  Win32PortCatalog ports;
  MainWindow logic(*view_, desktop, images, port, ports, MakeAppEnvironment(ExecutablePath()));
  view_->SetLogic(&logic);
  // At 120 by 400 the click sent to (20, 20) falls within the picture.
  view_->Picture().SetWidth(120);
  view_->Picture().SetHeight(400);
  ASSERT_FALSE(view_->CalibrationOpen());

  ::SendMessageW(::GetDlgItem(wnd_, kIdPicture), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(20, 20));

  EXPECT_TRUE(view_->CalibrationOpen());
  HWND calibration = ::FindWindowW(L"VeldrixCalibration", L"VELDRIX キャリブレーション");
  ASSERT_NE(calibration, nullptr);
  EXPECT_EQ(::GetWindow(calibration, GW_OWNER), wnd_);
  // Windows makes double-click messages only for classes with CS_DBLCLKS. The message above was
  // sent directly and would arrive without that style, so it is checked separately.
  EXPECT_NE(::GetClassLongW(::GetDlgItem(wnd_, kIdPicture), GCL_STYLE) & CS_DBLCLKS, 0u)
      << "the picture gets double-clicks at all";

  ::SendMessageW(calibration, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(view_->CalibrationOpen());
  // Closing the owned window must leave its owner alive.
  EXPECT_TRUE(::IsWindow(wnd_));
  // The view outlives the local logic object, so it must let go of it before this scope ends.
  view_->SetLogic(nullptr);
}

// The sampling period is what the settings ask for. Counted with a wide
// margin (delays on a busy machine only ever make fewer ticks), enough to
// catch a timer several times too slow: the ticks expected within the span
// must have come by its end (the wait ends as soon as they have).
TEST_F(MainViewTest, TheSamplingTimerTicksAtTheIntervalAskedFor) {
  struct Case {
    std::uint32_t intervalMs;
    DWORD spanMs;
    int atLeast;  // ticks expected: spanMs / intervalMs, with room for a busy machine
  };
  for (const Case& c : {Case{500, 3000, 3}, Case{100, 3000, 10}}) {
    view_->SetSamplingInterval(c.intervalMs);
    int ticks = 0;
    const ULONGLONG start = ::GetTickCount64();
    ULONGLONG first = 0;
    view_->Start();
    while (ticks < c.atLeast && ::GetTickCount64() - start < c.spanMs) {
      MSG msg;
      if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        continue;
      }
      if (msg.message == WM_TIMER && msg.hwnd == wnd_) {
        if (ticks++ == 0) first = ::GetTickCount64() - start;
      }
      ::DispatchMessageW(&msg);
    }
    view_->Stop();
    EXPECT_GE(ticks, c.atLeast) << "interval " << c.intervalMs;
    // A timer never fires before its period (allowing for the clock's grain).
    EXPECT_GE(first + 20, c.intervalMs) << "interval " << c.intervalMs;
  }
}

}  // namespace
}  // namespace veldrix

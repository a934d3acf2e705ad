#pragma once
// The main window's logic on simulated platforms: a desktop, a serial port, a
// headless window and a settings file in a folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "peers/peer_turns.h"
#include "screen/geometry.h"
#include "screen/monitor_lookup.h"
#include "sim/headless_view.h"
#include "sim/sim_desktop.h"
#include "sim/sim_grid.h"
#include "sim/sim_images.h"
#include "sim/sim_serial_port.h"
#include "sim/temp_folder.h"

namespace veldrix {

// Capture images as the screen copy makes them: one of more than 4096 x 4096
// pixels cannot be created (a capture scale typed as 1000 for 1.000 asks for
// one), and a test can make the next creation fail with a message of its own.
class LimitedImageFacility : public ImageFacility {
 public:
  static constexpr std::int64_t kMaxPixels = std::int64_t{4096} * 4096;

  std::optional<std::string> failNextWith;

  std::unique_ptr<Image24> CreateImage() override {
    if (failNextWith) {
      const std::string message = *failNextWith;
      failNextWith.reset();
      throw std::runtime_error(message);
    }
    return std::make_unique<LimitedImage>();
  }

 private:
  class LimitedImage : public MemoryImage {
   public:
    void SetWidth(std::int32_t w) override {
      Check(w, Height());
      MemoryImage::SetWidth(w);
    }
    void SetHeight(std::int32_t h) override {
      Check(Width(), h);
      MemoryImage::SetHeight(h);
    }

   private:
    static void Check(std::int64_t w, std::int64_t h) {
      if (std::max<std::int64_t>(w, 0) * std::max<std::int64_t>(h, 0) > kMaxPixels)
        throw std::runtime_error("Out of system resources");
    }
  };
};

// What the machine tells the window: a 1600 x 1200 primary screen, the
// decimal separator, and the port's clock.
inline AppEnvironment TestEnvironment(std::filesystem::path settings, char16_t separator, SimSerialPort& clock,
                                      AnsiCodec codec = {}) {
  AppEnvironment env;
  env.settingsPath = std::move(settings);
  env.decimalSeparator = separator;
  env.screenWidth = 1600;
  env.screenHeight = 1200;
  env.ansiCodec = std::move(codec);
  env.clock = [&clock] { return clock.Now(); };
  env.localTime = [] { return LocalTime{2026, 12, 16, 8, 0, 0, 5}; };
  return env;
}

// The turns the lines scheduled, as the message loop would run them: not
// while the user's input waits, which it takes first (with `delayed`, the
// delayed turns of blocked peers too).
inline void RunScheduledTurns(HeadlessView& view, MainWindow& window, bool delayed = false) {
  while (!view.userInputWaiting && view.TakeScheduledTurn(delayed)) window.HandleServiceEvent([&] { window.OnTurn(); });
}
// The same for turns taken by a PeerTurns of the test's own, without a window.
inline void RunScheduledTurns(HeadlessView& view, PeerTurns& turns) {
  while (!view.userInputWaiting && view.TakeScheduledTurn()) turns.OnTurn();
}

// A second window for cases that need their own environment, on the
// fixture's desktop and images.
struct OtherWindow {
  OtherWindow(SimDesktop& desk, ImageFacility& images, const std::filesystem::path& settings, char16_t separator,
              AnsiCodec codec = {})
      : window(view, desk, images, port, port, TestEnvironment(settings, separator, port, std::move(codec))) {
    port.afterDelivery = [this] { RunTurns(); };
  }

  void RunTurns() { RunScheduledTurns(view, window); }

  void PressStartStop() { window.HandleEvent([&] { window.OnStartStop(); }); }
  void Tick() { window.HandleServiceEvent([&] { window.OnSample(); }); }
  // START with COM3 listed and free.
  void CreateAndStart() {
    port.SetPorts({3});
    window.OnCreate();
    PressStartStop();
    ASSERT_TRUE(port.IsOpen());
  }

  SimSerialPort port;
  HeadlessView view;
  MainWindow window;
};

class MainWindowFixture : public ::testing::Test {
 protected:
  MainWindowFixture() : window_(view_, desk_, images_, port_, port_, TestEnvironment(SettingsPath(), u'.', port_)) {
    port_.afterDelivery = [this] { RunTurns(); };
  }

  void RunTurns(bool delayed = false) { RunScheduledTurns(view_, window_, delayed); }

  std::filesystem::path SettingsPath() const { return dir_ / "VELDRIX.ini"; }
  void WriteSettings(const std::string& text) { WriteBytes(SettingsPath(), text); }

  // The batch monitor: its second child holds the grid pane at (50, 40); a
  // click on a row and Space turn the row over (for the geometry in force).
  Hwnd AddMonitor() {
    const Hwnd monitor = desk_.AddWindow(0, kMonitorTitle, ScreenRect{0, 0, 1000, 1360});
    desk_.AddWindow(monitor, u"", ScreenRect{0, 0, 1000, 30});
    const Hwnd frame = desk_.AddWindow(monitor, u"", ScreenRect{0, 30, 1000, 1360});
    const ScreenRect pane{50, 40, 1000, 1350};
    pane_ = desk_.AddWindow(frame, u"", pane);
    grid_.reset();  // one program behaviour on the desktop: the old monitor's goes first
    grid_ = std::make_unique<SimGrid>(desk_, monitor, pane, window_.Model().geometry);
    return monitor;
  }

  // Paints the monitor's rows for the geometry in force: these device
  // indexes ON, the others OFF.
  void ShowStatesOnMonitor(std::initializer_list<int> on) {
    const CaptureGeometry& g = window_.Model().geometry;
    const CaptureRectangle r = CaptureRectOf(g, 50, 40);
    PaintRows(desk_.Screen(), r.x, r.y, g, BitsOf(on));
  }

  // START with port `n` listed and free.
  void CreateAndStart(std::uint16_t n = 3) {
    port_.SetPorts({n});
    window_.OnCreate();
    Click([&] { window_.OnStartStop(); });
    ASSERT_TRUE(port_.IsOpen());
    ASSERT_EQ(view_.startStopCaption, u"STOP");
  }

  // One event as the message loop dispatches it.
  void Click(const std::function<void()>& handler) { window_.HandleEvent(handler); }
  void PressStartStop() { Click([&] { window_.OnStartStop(); }); }
  // A tick of the sampling timer.
  void Tick() { window_.HandleServiceEvent([&] { window_.OnSample(); }); }
  // The user types into the head or the target device box.
  void TypeHead(const std::u16string& text) {
    view_.headDevice = text;
    window_.OnHeadDeviceEdited(text);
  }
  void TypeTarget(const std::u16string& text) {
    view_.targetDevice = text;
    window_.OnTargetDeviceEdited(text);
  }
  // The user types a capture scale and presses 更新.
  void ApplyScale(const std::u16string& text) {
    view_.geometry.scale = text;
    Click([&] { window_.OnApplyGeometry(); });
  }

  // What the peer receives for these bytes.
  std::string Reply(const std::string& bytes) {
    const std::size_t before = port_.Sent().size();
    port_.Deliver(bytes);
    return port_.Sent().substr(before);
  }

  // How many entries of the desktop's log begin with `prefix`.
  std::size_t Logged(const std::string& prefix) const {
    return static_cast<std::size_t>(std::count_if(desk_.Log().begin(), desk_.Log().end(),
                                                  [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
  }

  // With the view's journal in the desktop's log: the timer was switched off
  // once before the first platform call and on once after the last.
  ::testing::AssertionResult TimerOffAroundPlatformCalls() const {
    const auto& log = desk_.Log();
    const auto isJournal = [](const std::string& e) { return e.rfind("timer ", 0) == 0 || e == "picture changed"; };
    const auto stopped = std::find(log.begin(), log.end(), "timer stopped");
    const auto started = std::find(log.begin(), log.end(), "timer started");
    const auto firstCall = std::find_if_not(log.begin(), log.end(), isJournal);
    const auto lastCall = std::find_if_not(log.rbegin(), log.rend(), isJournal);
    std::string all;
    for (const std::string& e : log) all += "\n  " + e;
    if (std::count(log.begin(), log.end(), "timer stopped") != 1 ||
        std::count(log.begin(), log.end(), "timer started") != 1 || firstCall == log.end() || stopped > firstCall ||
        started < lastCall.base())
      return ::testing::AssertionFailure() << "log:" << all;
    return ::testing::AssertionSuccess();
  }

  std::vector<std::u16string> BoxTexts() const {
    std::vector<std::u16string> texts;
    for (const HeadlessView::Box& box : view_.Boxes()) texts.push_back(box.text);
    return texts;
  }

  TempFolder folder_{"veldrix_window_"};
  const std::filesystem::path dir_ = folder_.Path();
  SimDesktop desk_;
  LimitedImageFacility images_;
  SimSerialPort port_;
  HeadlessView view_;
  MainWindow window_;
  Hwnd pane_ = 0;
  std::unique_ptr<SimGrid> grid_;  // the last monitor added
};

const std::string kEmptyRead = "R000    0000000000000000\r\n";

}  // namespace veldrix

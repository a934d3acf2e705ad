#pragma once
// The main window's logic on simulated platforms: a desktop, a serial port, a
// headless window and a settings file in a folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/main_window.h"
#include "screen/monitor_access.h"
#include "sim/headless_view.h"
#include "sim/sim_desktop.h"
#include "sim/sim_serial_port.h"
#include "sim/temp_folder.h"

namespace veldrix {

class MainWindowFixture : public ::testing::Test {
 protected:
  MainWindowFixture() : window_(view_, desk_, images_, port_, port_, Env(SettingsPath(), u'.')) {}

  std::filesystem::path SettingsPath() const { return dir_ / "VELDRIX.ini"; }

  AppEnvironment Env(std::filesystem::path settings, char16_t separator) {
    AppEnvironment env;
    env.settingsPath = std::move(settings);
    env.decimalSeparator = separator;
    env.screenWidth = 1600;
    env.screenHeight = 1200;
    env.clock = [this] { return port_.Now(); };
    return env;
  }

  void WriteSettings(const std::string& text) { WriteBytes(SettingsPath(), text); }

  // The batch monitor: its second child holds the grid pane at (50, 40).
  Hwnd AddMonitor() {
    const Hwnd monitor = desk_.AddWindow(0, kMonitorTitle, ScreenRect{0, 0, 1000, 1360});
    desk_.AddWindow(monitor, u"", ScreenRect{0, 0, 1000, 30});
    const Hwnd frame = desk_.AddWindow(monitor, u"", ScreenRect{0, 30, 1000, 1360});
    pane_ = desk_.AddWindow(frame, u"", ScreenRect{50, 40, 1000, 1350});
    return monitor;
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
  // A tick of the sampling timer.
  void Tick() { window_.HandleEvent([&] { window_.OnSample(); }); }
  // The user types into the head or the target device box.
  void TypeHead(const std::u16string& text) {
    view_.headDevice = text;
    window_.OnHeadDeviceEdited(text);
  }
  void TypeTarget(const std::u16string& text) {
    view_.targetDevice = text;
    window_.OnTargetDeviceEdited(text);
  }

  TempFolder folder_{"veldrix_window_"};
  const std::filesystem::path dir_ = folder_.Path();
  SimDesktop desk_;
  MemoryImageFacility images_;
  SimSerialPort port_;
  HeadlessView view_;
  MainWindow window_;
  Hwnd pane_ = 0;
};

}  // namespace veldrix

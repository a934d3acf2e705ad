#pragma once
// The main window on simulated platforms: a desktop, a serial port, a headless
// window and a settings file in a directory of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/form4.h"
#include "screen/monitor_access.h"
#include "sim/headless_view.h"
#include "sim/sim_desktop.h"
#include "sim/sim_serial_port.h"
#include "sim/temp_folder.h"

namespace veldrix {

class FormFixture : public ::testing::Test {
 protected:
  FormFixture() : form_(view_, desk_, images_, port_, MakeEnv(dir_ / "VELDRIX.ini", u'.')) {}

  std::filesystem::path SettingsPath() const { return dir_ / "VELDRIX.ini"; }

  static AppEnvironment MakeEnv(std::filesystem::path settings, char16_t separator) {
    AppEnvironment env;
    env.settingsPath = std::move(settings);
    env.decimalSeparator = separator;
    env.screenWidth = 1600;
    env.screenHeight = 1200;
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
    form_.FormCreate();
    form_.Click(Control::Button1);
    ASSERT_TRUE(port_.Open());
    ASSERT_EQ(view_.Text(Control::Button1), u"STOP");
  }

  // A tick of Timer1 as the message loop dispatches it.
  void Tick() {
    form_.HandleEvent([&] { form_.Timer1Timer(Control::Form4); });
  }

  TempFolder folder_{"veldrix_form_"};
  const std::filesystem::path dir_ = folder_.Path();
  SimDesktop desk_;
  MemoryImageFacility images_;
  SimSerialPort port_;
  HeadlessView view_;
  TForm4 form_;
  Hwnd pane_ = 0;
};

}  // namespace veldrix

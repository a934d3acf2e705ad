#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/form_view.h"
#include "device/state_table.h"
#include "screen/desktop_platform.h"
#include "screen/geometry.h"
#include "screen/image.h"
#include "serial/protocol.h"
#include "serial/serial_port_facility.h"

namespace veldrix {

// What the window's logic needs to know of the machine it runs on.
struct AppEnvironment {
  std::filesystem::path settingsPath;
  char16_t decimalSeparator = u'.';
  std::int32_t screenWidth = 1024;   // primary screen
  std::int32_t screenHeight = 768;
  // Received line bytes -> text (the ANSI code page on Windows).
  std::function<std::u16string(const std::string&)> decodeLine;
};

// The main window's logic: window creation and destruction and every handler of
// its controls. All of it runs on the UI thread, one event at a time.
class TForm4 : private DeviceTexts {
 public:
  TForm4(FormView& view, DesktopPlatform& desk, ImageFacility& images, SerialPortFacility& port, AppEnvironment env);
  ~TForm4() override;

  void FormCreate();
  void FormDestroy();
  void Button1Click(Control sender);  // START / STOP
  void Button3Click(Control sender);  // head device entry
  void Button4Click(Control sender);  // sampling cycle
  void Button5Click(Control sender);  // device inversion
  void SpeedButton1Click(Control sender);  // target +1 / +100
  void SpeedButton2Click(Control sender);  // target -1 / -100
  void SpeedButton5Click(Control sender);  // head +100 / +1000, then head device entry
  void SpeedButton7Click(Control sender);  // head -100 / -1000, then head device entry
  void SpeedButton9Click(Control sender);  // geometry apply
  void SpeedButton10Click(Control sender); // geometry restore
  void Timer1Timer(Control sender);
  void ApdDataPacket1StringPacket(const std::string& line, bool truncated);

  // Runs one event's handler; an error that escapes it is shown in the standard
  // error box and the program goes on.
  void HandleEvent(const std::function<void()>& handler);
  // Button click by control, routed to its handler through HandleEvent.
  void Click(Control control);

  const CaptureGeometry& Geometry() const { return geometry_; }
  const DeviceStateTable& Table() const { return table_; }
  DeviceStateTable& Table() { return table_; }

 private:
  std::u16string HeadDevice() override;
  void SetHeadDevice(const std::u16string& text) override;
  std::u16string TargetDevice() override;
  void SetTargetDevice(const std::u16string& text) override;

  void GeometryDisplay();
  void GeometryApply();
  void FillPortList();

  FormView& view_;
  DesktopPlatform& desk_;
  ImageFacility& images_;
  SerialPortFacility& port_;
  AppEnvironment env_;
  CaptureGeometry geometry_;
  DeviceStateTable table_;
  CommandProtocol protocol_;
};

// The standard error box's text: a full stop is added when the message ends in
// a character above the full stop.
std::u16string ErrorBoxText(const std::u16string& message);
// Program title from the executable's file name: the part before its first
// full stop, every character after the first in lower case ("Veldrix").
std::u16string ProgramTitle(const std::u16string& exeFileName);
// Port number rule on ComboBox1's text ("COM12." -> 12, default 4, low 16 bits).
std::uint16_t PortNumberFromText(const std::u16string& text);
// "COM3." for port 3.
std::u16string PortEntryText(std::uint16_t n);
// Error messages of escaped exceptions, as UTF-16 (UTF-8 what() decoded).
std::u16string ErrorMessageOf(const std::exception& e);

}  // namespace veldrix

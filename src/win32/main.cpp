// VELDRIX: program start and the message loop.
#include <windows.h>

#include <commctrl.h>

#include <filesystem>

#include "app/error_text.h"
#include "app/main_window.h"
#include "build_info.h"
#include "win32/app_environment.h"
#include "win32/dib_image.h"
#include "win32/wide_text.h"
#include "win32/win32_desktop.h"
#include "win32/win32_main_view.h"
#include "win32/win32_serial_port.h"

namespace {

// Screen positions are computed with 80-bit intermediates. The runtime's start-up
// normally leaves the x87 unit at full precision, but a loader or an injected DLL
// may not: set it for this (the UI) thread, where all of that arithmetic runs.
void UseExtendedPrecision() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned short cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  cw = static_cast<unsigned short>(cw | 0x0300);  // precision control: 64-bit significand
  __asm__ volatile("fldcw %0" : : "m"(cw));
#endif
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  using namespace veldrix;
  UseExtendedPrecision();

  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&icc);

  const std::wstring exePath = ExecutablePath();
  const std::u16string title = ProgramTitle(ToU16(std::filesystem::path(exePath).filename().wstring()));
  try {
    Win32Desktop desktop;
    DibImageFacility images;
    Win32SerialPort port;
    Win32PortCatalog ports;
    Win32MainView view(instance, kWindowCaption, title);
    view.Create();
    MainWindow window(view, desktop, images, port, ports, MakeAppEnvironment(exePath));
    view.SetLogic(&window);
    window.HandleEvent([&window] { window.OnCreate(); });
    view.Show(showCommand);

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (::IsWindow(view.Handle()) && ::IsDialogMessageW(view.Handle(), &msg)) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    view.SetLogic(nullptr);
    return static_cast<int>(msg.wParam);
  } catch (const std::exception& e) {
    // Only start-up itself can get here (the window could not be built).
    ::MessageBoxW(nullptr, WidePtr(ErrorBoxText(ErrorMessageOf(e))), WidePtr(title), MB_OK | MB_ICONERROR);
    return 1;
  }
}

// VELDRIX: program start and the message loop.
#include <windows.h>

#include <commctrl.h>

#include <filesystem>

#include "app/form4.h"
#include "win32/app_environment.h"
#include "win32/dib_image.h"
#include "win32/win32_form_view.h"
#include "win32/wide_text.h"
#include "win32/win32_desktop.h"
#include "win32/win32_serial_port.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  using namespace veldrix;

  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&icc);

  const std::wstring exePath = ExecutablePath();
  const std::u16string title = ProgramTitle(ToU16(std::filesystem::path(exePath).filename().wstring()));
  try {
    Win32Desktop desktop;
    DibImageFacility images;
    Win32SerialPort port;
    Win32FormView window(instance, title);
    window.Create();
    TForm4 form(window, desktop, images, port, MakeAppEnvironment(exePath));
    window.SetForm(&form);
    form.HandleEvent([&form] { form.FormCreate(); });
    window.Show(showCommand);

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (::IsWindow(window.Handle()) && ::IsDialogMessageW(window.Handle(), &msg)) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    window.SetForm(nullptr);
    return static_cast<int>(msg.wParam);
  } catch (const std::exception& e) {
    // Only start-up itself can get here (the window could not be built).
    ::MessageBoxW(nullptr, WidePtr(ErrorBoxText(ErrorMessageOf(e))), WidePtr(title), MB_OK | MB_ICONERROR);
    return 1;
  }
}

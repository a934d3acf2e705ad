// VELDRIX: program start and the message loop.
#include <winsock2.h>
#include <windows.h>

#include <commctrl.h>

#include <filesystem>

#include "app/command_line.h"
#include "app/error_text.h"
#include "app/grid_calibration.h"
#include "app/main_window.h"
#include "build_info.h"
#include "text/encoding.h"
#include "settings/settings.h"
#include "win32/app_environment.h"
#include "win32/dib_image.h"
#include "win32/extended_precision.h"
#include "win32/resource_texts.h"
#include "win32/single_instance.h"
#include "win32/protected_secret.h"
#include "win32/wide_text.h"
#include "win32/win32_broker_connection.h"
#include "win32/win32_client_listener.h"
#include "win32/win32_file_write.h"
#include "win32/win32_desktop.h"
#include "win32/win32_main_view.h"
#include "win32/win32_screen_copier.h"
#include "win32/win32_serial_port.h"

namespace {

// Held while VELDRIX runs; Local: one per session, which is one per desktop.
constexpr wchar_t kInstanceMutexName[] = L"Local\\VELDRIX.OnePerDesktop";
// How long a second start waits for the running VELDRIX's window to show.
constexpr DWORD kRunningWindowWaitMs = 10000;
constexpr int kExitBadCommandLine = 2;

// --version. A GUI program has no console of its own: the text goes to the
// standard output where the caller redirected it (a file, a pipe), else to
// the console of the Command Prompt it was started from
// (AttachConsole(ATTACH_PARENT_PROCESS)); started from Explorer or a
// shortcut, where there is neither, a message box tells it.
void TellVersion(const std::u16string& title) {
  const std::string text = veldrix::VersionText();
  const auto writeTo = [&text](HANDLE out) {
    DWORD written = 0;
    return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) != FILE_TYPE_UNKNOWN &&
           ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
  };
  if (writeTo(::GetStdHandle(STD_OUTPUT_HANDLE))) return;
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    const bool told = writeTo(console);
    if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
    ::FreeConsole();
    if (told) return;
  }
  const std::u16string line(text.begin(), text.end() - 2);  // ASCII, without its CR LF
  ::MessageBoxW(nullptr, veldrix::WidePtr(line), veldrix::WidePtr(title), MB_OK | MB_ICONINFORMATION);
}

// A GUI program has no console of its own. What `--calibrate` says goes to
// its standard output when the caller gave it one (a pipe or a file), as
// UTF-8; otherwise to the console of the program that started it
// (AttachConsole(ATTACH_PARENT_PROCESS)); with neither, only the exit code
// tells.
void TellCaller(const std::u16string& text) {
  const std::u16string line = text + u"\r\n";
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const DWORD type = out && out != INVALID_HANDLE_VALUE ? ::GetFileType(out) : FILE_TYPE_UNKNOWN;
  if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
    const std::string bytes = veldrix::U16ToUtf8(line);
    DWORD written = 0;
    ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return;
  }
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ::WriteConsoleW(console, veldrix::WidePtr(line), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(console);
  }
  ::FreeConsole();
}

// --calibrate: the grid found and written, or why not; the exit code says which.
int Calibrate(const std::wstring& exePath, const veldrix::CommandLine& options, bool otherVeldrixRuns) {
  using namespace veldrix;
  try {
    AppEnvironment env = MakeAppEnvironment(exePath);
    if (options.iniFile) env.settingsPath = std::filesystem::absolute(std::filesystem::path(ToWide(*options.iniFile)));
    Win32Desktop desktop;
    DibImageFacility images;
    const GridCalibration c = RunCalibrate(desktop, images, env, options, otherVeldrixRuns);
    TellCaller(c.why);
    return ExitCodeOf(c.end);
  } catch (const std::exception& e) {
    TellCaller(ErrorBoxText(ErrorMessageOf(e)));
    return 1;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  using namespace veldrix;
  UseExtendedPrecision();  // the UI thread's; the screen copier's thread sets its own

  const std::wstring exePath = ExecutablePath();
  const std::u16string title = ProgramTitle(ToU16(std::filesystem::path(exePath).filename().wstring()));

  // The window, its boxes and the usage speak the user's language.
  const ResourceTexts texts(instance, UserTextLanguage());
  const CommandLineResult parsed = ParseCommandLine(ProgramArguments(), texts);
  if (!parsed.options) {
    const std::u16string text = parsed.error + u"\r\n\r\n" + UsageText(texts);
    ::MessageBoxW(nullptr, WidePtr(text), WidePtr(title), MB_OK | MB_ICONERROR);
    return kExitBadCommandLine;
  }
  const CommandLine& options = *parsed.options;
  if (options.version) {
    TellVersion(title);
    return 0;
  }

  if (options.mqttPasswordSet) {
    // Stored for this Windows user, protected, into the settings file; no
    // window: a step of the rig's set-up.
    std::filesystem::path settings = SettingsPathFor(std::filesystem::path(exePath));
    if (options.iniFile) settings = std::filesystem::absolute(std::filesystem::path(ToWide(*options.iniFile)));
    const std::optional<std::string> stored = ProtectSecret(*options.mqttPasswordSet);
    try {
      if (!stored) throw std::runtime_error("CryptProtectData failed");
      StoreSettingsValue(settings, "Mqtt", "Password", *stored, Win32WriteFileAtomically);
    } catch (const std::exception& e) {
      ::MessageBoxW(nullptr, WidePtr(ErrorBoxText(ErrorMessageOf(e))), WidePtr(title), MB_OK | MB_ICONERROR);
      return 1;
    }
    return 0;
  }

  SingleInstance oneVeldrix(kInstanceMutexName);
  // Held meanwhile, so that no VELDRIX starts with the old values.
  if (options.calibrate) return Calibrate(exePath, options, !oneVeldrix.First());
  if (!oneVeldrix.First()) {
    HWND running = oneVeldrix.WaitForRunningWindow(Win32MainView::kWindowClass, kProgramCaptionW,
                                                   kRunningWindowWaitMs);
    if (running) BringToFront(running);
    // Also when the running one shows no window (yet): it holds the monitor.
    if (!oneVeldrix.First()) return 0;
  }

  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&icc);

  try {
    AppEnvironment env = MakeAppEnvironment(exePath);
    env.texts = &texts;
    if (options.iniFile) env.settingsPath = std::filesystem::absolute(std::filesystem::path(ToWide(*options.iniFile)));
    Win32Desktop desktop;
    DibImageFacility images;
    // Before the window, which lets go of it when it is destroyed.
    Win32ScreenCopier copier(env.clock);
    Win32SerialPort port;
    Win32ClientListener tcp;
    Win32ClientListener modbus;
    Win32BrokerConnection mqtt;
    Win32PortCatalog ports;
    Win32MainView view(instance, kProgramCaptionU16, title);
    view.Create();
    MainWindow window(view, desktop, images, port, ports, std::move(env), &tcp, &modbus, &copier, &mqtt);
    view.SetLogic(&window);
    window.HandleEvent([&window, &options] { window.OnCreate(options); });
    view.Show(showCommand);
    // Pressed from the message loop, with the window up, as a user would.
    if (window.StartsAtOnce()) view.PressStartOnceRunning();

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Only keys move the focus between the controls; everything else (the
      // port's bytes among it) goes straight to its window.
      const bool key = msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST;
      if (key && ::IsWindow(view.Handle()) && ::IsDialogMessageW(view.Handle(), &msg)) continue;
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    view.SetLogic(nullptr);
    return static_cast<int>(msg.wParam);
  } catch (const std::exception& e) {
    // Only start-up itself can get here (the window could not be built).
    ::MessageBoxW(nullptr, WidePtr(ErrorBoxText(ErrorMessageOf(e))), WidePtr(title), MB_OK | MB_ICONERROR);
    return 1;
  } catch (...) {
    ::MessageBoxW(nullptr, WidePtr(ErrorBoxText(UserText(TextId::UnknownError).In(texts))), WidePtr(title), MB_OK | MB_ICONERROR);
    return 1;
  }
}

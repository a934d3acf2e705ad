/*
 * Collects what the program needs from Windows into one AppEnvironment: paths, screen size,
 * separator, clocks, code-page conversions and file operations. Plain values are read once, when
 * MakeAppEnvironment runs; the rest are functions called later.
 */
#include "win32/app_environment.h"

#include <windows.h>

#include <shellapi.h>

#include <filesystem>

#include "app/vcd_writer.h"
#include "settings/settings.h"
#include "text/encoding.h"
#include "win32/protected_secret.h"
#include "win32/wide_text.h"
#include "win32/win32_file_write.h"

namespace veldrix {

// A path that does not fit is cut and the call returns the full buffer size, so only a smaller
// result is complete. Otherwise the buffer doubles, from 260 to 520 and on. An empty string means
// the call failed.
std::wstring ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::vector<std::u16string> ProgramArguments() {
  std::vector<std::u16string> args;
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!argv) return args;
  // Starts at 1 because argv[0] is the program itself.
  for (int i = 1; i < count; ++i) args.push_back(ToU16(argv[i]));
  ::LocalFree(argv);
  return args;
}

namespace {

LocalTime LocalTimeNow() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

char16_t UserDecimalSeparator() {
  wchar_t buffer[8] = {};
  // The returned count includes the terminating null, so more than 1 means there is at least one
  // character; the first is taken.
  if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 8) > 1) {
    return static_cast<char16_t>(buffer[0]);
  }
  return u'.';
}

std::u16string DecodeAnsi(const std::string& bytes) {
  // The API treats a length of 0 as an error, so empty input is answered first. The first call
  // below measures and the second converts; with an explicit length, no terminator is counted.
  if (bytes.empty()) return std::u16string();
  const int length = static_cast<int>(bytes.size());
  const int size = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  if (size <= 0) return std::u16string();
  std::u16string text(static_cast<std::size_t>(size), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(text.data()), size);
  return text;
}

std::string EncodeAnsi(const std::u16string& text) {
  if (text.empty()) return std::string();
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int size = ::WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// The log's rotation: the full log takes the place of the older one.
void RenameOver(const std::filesystem::path& replacement, const std::filesystem::path& target) {
  // Without the flag that allows copying, a move to another volume fails instead of becoming a
  // copy and delete.
  if (!::MoveFileExW(replacement.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw IniWriteError(target.u8string() + ": cannot be replaced");
  }
}

}  // namespace

AppEnvironment MakeAppEnvironment(const std::wstring& executablePath) {
  AppEnvironment env;
  env.settingsPath = SettingsPathFor(std::filesystem::path(executablePath));
  env.decimalSeparator = UserDecimalSeparator();
  env.screenWidth = ::GetSystemMetrics(SM_CXSCREEN);
  env.screenHeight = ::GetSystemMetrics(SM_CYSCREEN);
  env.ansiCodec.decode = DecodeAnsi;
  env.ansiCodec.encode = EncodeAnsi;
  // The performance counter, not GetTickCount64: the change history's times
  // are those of the reads, and the tick count moves in steps of 15.6 ms.
  env.clock = [] {
    // The frequency is fixed while the system runs, so it is asked for once. The fallback of 1000
    // keeps the divisions below from dividing by zero.
    static const std::int64_t frequency = [] {
      LARGE_INTEGER f{};
      ::QueryPerformanceFrequency(&f);
      return f.QuadPart > 0 ? static_cast<std::int64_t>(f.QuadPart) : std::int64_t{1000};
    }();
    LARGE_INTEGER count{};
    ::QueryPerformanceCounter(&count);
    const std::int64_t c = count.QuadPart;
    // Whole seconds and the remainder are scaled apart, since c * 1000 could overflow for a large
    // count. At 10,000,000 per second, a count of 25,000,000 gives 2 * 1000 + 500 = 2500 ms.
    return static_cast<std::uint64_t>(c / frequency * 1000 + c % frequency * 1000 / frequency);
  };
  env.utcMs = [] {
    FILETIME ft{};
    ::GetSystemTimePreciseAsFileTime(&ft);
    // FILETIME comes as two 32-bit halves; the high one is widened before the shift, or its bits
    // would be lost.
    const std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // 100 ns since 1601-01-01 to ms since 1970-01-01.
    return ticks / 10000 - 11644473600000LL;
  };
  env.recordFiles = PortableVcdFiles(Win32WriteFileAtomically);
  env.writeFileAtomically = Win32WriteFileAtomically;
  env.replaceFile = RenameOver;
  env.localTime = LocalTimeNow;

  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  // `length` goes in as the buffer size with the null and comes back as the name's length without
  // it. On failure computerName is left as it was.
  if (::GetComputerNameW(computer, &length)) env.computerName = U16ToUtf8(ToU16(std::wstring(computer, length)));
  env.unprotectSecret = UnprotectSecret;
  return env;
}

}  // namespace veldrix

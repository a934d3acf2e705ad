// Prints the GDI and USER object counts and the handle count of the process
// that owns the top-level window with the given title, for the soak run's
// series: "gdi=N user=N handles=N". A count of 0, which no process with a window
// has on Windows, means the platform does not count it (Wine) and shows as n/a.
// Exit 1 when no such window exists.
//
//   guires.exe TITLE
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HWND wnd = ::FindWindowW(nullptr, argv[1]);
  if (!wnd) return 1;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(wnd, &pid);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return 1;
  const DWORD gdi = ::GetGuiResources(process, GR_GDIOBJECTS);
  const DWORD user = ::GetGuiResources(process, GR_USEROBJECTS);
  DWORD handles = 0;
  ::GetProcessHandleCount(process, &handles);
  ::CloseHandle(process);
  auto show = [](DWORD n) { return n ? std::to_string(n) : std::string("n/a"); };
  std::printf("gdi=%s user=%s handles=%s\n", show(gdi).c_str(), show(user).c_str(), show(handles).c_str());
  return 0;
}

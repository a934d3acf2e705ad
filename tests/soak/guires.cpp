// Prints the GDI and USER object counts and the handle count of the process
// that owns the top-level window with the given title, for the soak run's
// series: "gdi=N user=N handles=N". A count of 0, which no process with a window
// has on Windows, means the platform does not count it and shows as n/a. Wine
// counts neither GDI nor USER objects and answers GetProcessHandleCount with 0;
// there the handles are counted in the system's handle table instead, which
// Wine keeps.
// Exit 1 when no such window exists.
//
//   guires.exe TITLE
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The system handle table as NtQuerySystemInformation(SystemHandleInformation) gives it.
struct HandleEntry {
  ULONG ownerPid;
  UCHAR objectType;
  UCHAR flags;
  USHORT value;
  PVOID object;
  ACCESS_MASK access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

DWORD HandlesInSystemTable(DWORD pid) {
  auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  std::vector<char> buffer(1 << 20);
  LONG status;
  ULONG needed = 0;
  while ((status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) ==
         kInfoLengthMismatch) {
    if (buffer.size() >= (64u << 20)) return 0;
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0) return 0;
  const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
  DWORD mine = 0;
  for (ULONG i = 0; i < table->count; ++i) {
    if (table->entries[i].ownerPid == pid) ++mine;
  }
  return mine;
}

}  // namespace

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
  if (handles == 0) handles = HandlesInSystemTable(pid);
  auto show = [](DWORD n) { return n ? std::to_string(n) : std::string("n/a"); };
  std::printf("gdi=%s user=%s handles=%s\n", show(gdi).c_str(), show(user).c_str(), show(handles).c_str());
  return 0;
}

// startwatch TITLE EXE [RUNS]: starts EXE (in its own folder) RUNS times and
// times each run from CreateProcess to a visible top-level window with TITLE,
// then closes that window as a user would and waits for the process to end.
// Prints the times in milliseconds, one a line, then "median=...".
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Search {
  const wchar_t* title;
  DWORD pid;
  HWND found;
};

BOOL CALLBACK FindShown(HWND wnd, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(wnd, &pid);
  if (pid != s->pid || !::IsWindowVisible(wnd)) return TRUE;
  wchar_t text[256] = {};
  ::GetWindowTextW(wnd, text, 256);
  if (std::wcscmp(text, s->title) != 0) return TRUE;
  s->found = wnd;
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startwatch TITLE EXE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 3 ? std::max(1, _wtoi(argv[3])) : 5;
  std::wstring exe = argv[2];
  std::wstring dir = exe.substr(0, exe.find_last_of(L"\\/") == std::wstring::npos ? 0 : exe.find_last_of(L"\\/"));
  LARGE_INTEGER freq;
  ::QueryPerformanceFrequency(&freq);

  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + exe + L"\"";
    LARGE_INTEGER t0, t1;
    ::QueryPerformanceCounter(&t0);
    if (!::CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                          dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
      std::fprintf(stderr, "cannot start the program (error %lu)\n", ::GetLastError());
      return 1;
    }
    Search s{argv[1], pi.dwProcessId, nullptr};
    for (int i = 0; i < 60000 && !s.found; ++i) {
      ::EnumWindows(FindShown, reinterpret_cast<LPARAM>(&s));
      if (!s.found) {
        if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) break;
        ::Sleep(1);
      }
    }
    ::QueryPerformanceCounter(&t1);
    if (!s.found) {
      std::fprintf(stderr, "the window never showed\n");
      ::TerminateProcess(pi.hProcess, 1);
      return 1;
    }
    times.push_back(static_cast<double>(t1.QuadPart - t0.QuadPart) * 1000.0 / static_cast<double>(freq.QuadPart));
    std::printf("%.1f\n", times.back());
    std::fflush(stdout);
    ::PostMessageW(s.found, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(pi.hProcess, 15000) != WAIT_OBJECT_0) ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  std::sort(times.begin(), times.end());
  std::printf("median=%.1f\n", times[times.size() / 2]);
  return 0;
}

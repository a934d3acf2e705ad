// floor_responder COMn [--ui | --ui-writer]: the least a Win32 program can do to serve the READ line.
// It answers every CR LF line with one fixed 26-byte reply, on one thread, and
// reads the port the way VELDRIX must on a pty under Wine: all COMMTIMEOUTS
// zero, an overlapped ReadFile of one byte (completes on the first byte), then
// ClearCommError's cbInQue and a ReadFile of that many. Round trips against it
// are the floor that VELDRIX's own are compared with.
//
// --ui adds the one step that a windowed program cannot skip: each line is
// handed from the reading thread to the thread that owns the window with a
// synchronous SendMessage, and the reply is written there. It shows how much
// of a gap to the floor is that hand-over alone. --ui-writer also leaves the
// writing to a third thread, woken by an event, as a program does that must
// never block its window on a slow port.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kReply[] = "R000    0009800100000000\r\n";  // 26 bytes, the layout of a READ reply

bool Finish(HANDLE port, OVERLAPPED& ov, BOOL started, DWORD& done) {
  done = 0;
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
  return ::GetOverlappedResult(port, &ov, &done, TRUE) != FALSE;
}

bool WriteAll(HANDLE port, OVERLAPPED& ov, const char* data, DWORD size) {
  while (size > 0) {
    ::ResetEvent(ov.hEvent);
    DWORD n = 0;
    if (!Finish(port, ov, ::WriteFile(port, data, size, nullptr, &ov), n) || n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

constexpr UINT kLineMessage = WM_APP + 1;
HANDLE g_port = INVALID_HANDLE_VALUE;
OVERLAPPED g_wov{};
bool g_failed = false;
HANDLE g_writeEvent = nullptr;  // --ui-writer: set by the window's thread, one reply per set
volatile LONG g_repliesDue = 0;

// Reads lines off the port; each is answered here, or on the window's thread when `target` is set.
void ReadLines(HWND target) {
  HANDLE port = g_port;
  OVERLAPPED rov{};
  rov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

  std::string pending;
  std::string more;
  for (;;) {
    char first = 0;
    DWORD n = 0;
    ::ResetEvent(rov.hEvent);
    if (!Finish(port, rov, ::ReadFile(port, &first, 1, nullptr, &rov), n) || n == 0) break;
    pending.push_back(first);
    DWORD errors = 0;
    COMSTAT stat{};
    if (::ClearCommError(port, &errors, &stat) && stat.cbInQue > 0) {
      more.resize(stat.cbInQue);
      ::ResetEvent(rov.hEvent);
      if (!Finish(port, rov, ::ReadFile(port, &more[0], stat.cbInQue, nullptr, &rov), n)) break;
      pending.append(more.data(), n);
    }
    for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
      pending.erase(0, end + 2);
      if (target) {
        ::SendMessageW(target, kLineMessage, 0, 0);
      } else if (!WriteAll(port, g_wov, kReply, sizeof(kReply) - 1)) {
        return;
      }
    }
  }
}

DWORD WINAPI ReaderMain(void* target) {
  ReadLines(static_cast<HWND>(target));
  return 0;
}

LRESULT CALLBACK HandOverProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != kLineMessage) return ::DefWindowProcW(wnd, msg, wp, lp);
  if (g_writeEvent) {
    ::InterlockedIncrement(&g_repliesDue);
    ::SetEvent(g_writeEvent);
  } else if (!WriteAll(g_port, g_wov, kReply, sizeof(kReply) - 1)) {
    g_failed = true;
  }
  return 0;
}

DWORD WINAPI WriterMain(void*) {
  for (;;) {
    ::WaitForSingleObject(g_writeEvent, INFINITE);
    while (::InterlockedCompareExchange(&g_repliesDue, 0, 0) > 0) {
      ::InterlockedDecrement(&g_repliesDue);
      if (!WriteAll(g_port, g_wov, kReply, sizeof(kReply) - 1)) return 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floor_responder COM_NUMBER [--ui | --ui-writer]\n");
    return 2;
  }
  const std::string mode = argc > 2 ? argv[2] : "";
  const bool handOver = mode == "--ui" || mode == "--ui-writer";
  const std::wstring name = L"\\\\.\\COM" + std::to_wstring(std::atoi(argv[1]));
  HANDLE port = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot open COM%s\n", argv[1]);
    return 1;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  ::GetCommState(port, &dcb);
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  ::SetCommState(port, &dcb);
  COMMTIMEOUTS timeouts{};
  ::SetCommTimeouts(port, &timeouts);
  ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);

  g_port = port;
  g_wov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND wnd = nullptr;
  if (handOver) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = HandOverProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VeldrixFloorHandOver";
    ::RegisterClassExW(&wc);
    wnd = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    // The reading runs on a thread of its own; this thread only pumps messages.
    if (mode == "--ui-writer") {
      // Bottom right, clear of the monitor and of VELDRIX.
      ::CreateWindowExW(0, L"STATIC", L"VELDRIX floor responder", WS_POPUP | WS_VISIBLE | WS_BORDER, 1440, 1220,
                        150, 60, nullptr, nullptr, wc.hInstance, nullptr);
      g_writeEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!::CreateThread(nullptr, 0, WriterMain, nullptr, 0, nullptr)) return 1;
    }
    HANDLE reader = ::CreateThread(nullptr, 0, ReaderMain, wnd, 0, nullptr);
    if (!reader) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    while (!g_failed && ::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    return 0;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  ReadLines(nullptr);
  ::CloseHandle(port);
  return 0;
}


#include "win32/win32_serial_port.h"

#include <process.h>

#include <algorithm>
#include <vector>

#include "win32/port_select_dialog.h"

namespace veldrix {

namespace {

constexpr UINT kLineMessage = WM_APP + 1;
constexpr wchar_t kHandOverClass[] = L"VeldrixSerialHandOver";
constexpr std::uint16_t kSelectablePorts = 50;
constexpr DWORD kPollMs = 50;  // the framer's time-out is looked at this often

HANDLE OpenDevice(std::uint16_t n) {
  const std::wstring name = L"\\\\.\\COM" + std::to_wstring(n);
  return ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}

BYTE ParityCode(Parity p) {
  switch (p) {
    case Parity::Odd: return ODDPARITY;
    case Parity::Even: return EVENPARITY;
    case Parity::Mark: return MARKPARITY;
    case Parity::Space: return SPACEPARITY;
    case Parity::None: break;
  }
  return NOPARITY;
}

// Waits for `object` while still handling messages that other threads send to
// this one: a reader blocked in SendMessage must be able to finish.
void WaitPumpingSentMessages(HANDLE object) {
  for (;;) {
    const DWORD r = ::MsgWaitForMultipleObjects(1, &object, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) return;  // signalled, or the wait itself failed
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_SENDMESSAGE);
  }
}

enum class IoResult { Done, Failed, Stopped };

// Runs one overlapped read or write to its end, or cancels it when `stop` is set.
IoResult FinishIo(HANDLE port, OVERLAPPED& ov, BOOL started, HANDLE stop, DWORD& transferred) {
  transferred = 0;
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return IoResult::Failed;
  HANDLE handles[2] = {stop, ov.hEvent};
  const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (r != WAIT_OBJECT_0 + 1) {
    ::CancelIo(port);
    ::GetOverlappedResult(port, &ov, &transferred, TRUE);
    return IoResult::Stopped;
  }
  return ::GetOverlappedResult(port, &ov, &transferred, FALSE) ? IoResult::Done : IoResult::Failed;
}

}  // namespace

Win32SerialPort::Win32SerialPort()
    : framer_([] { return static_cast<std::uint64_t>(::GetTickCount64()); },
              [this](const std::string& line, bool truncated) { DeliverLine(line, truncated); }) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = HandOverProc;
  wc.hInstance = instance;
  wc.lpszClassName = kHandOverClass;
  ::RegisterClassExW(&wc);  // fails harmlessly when a second port registers it again
  handOverWnd_ = ::CreateWindowExW(0, kHandOverClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!handOverWnd_) throw SerialError("Unable to create the serial hand-over window");
  ::SetWindowLongPtrW(handOverWnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32SerialPort::~Win32SerialPort() {
  if (Open()) ClosePort();
  ::DestroyWindow(handOverWnd_);
}

bool Win32SerialPort::PortAvailable(std::uint16_t n) {
  if (n == 0) return false;
  HANDLE h = OpenDevice(n);
  if (h == INVALID_HANDLE_VALUE) return showPortsInUse_ && ::GetLastError() == ERROR_ACCESS_DENIED;
  ::CloseHandle(h);
  return true;
}

void Win32SerialPort::SetOpen(bool open) {
  if (open == Open()) return;
  if (open) {
    OpenPort();
  } else {
    ClosePort();
  }
}

void Win32SerialPort::OpenPort() {
  std::uint16_t n = comNumber_;
  if (n == 0) {
    std::vector<std::uint16_t> ports;
    for (std::uint16_t i = 1; i <= kSelectablePorts; ++i) {
      if (PortAvailable(i)) ports.push_back(i);
    }
    n = ShowSelectPortDialog(::GetActiveWindow(), ports);
    if (n == 0) throw SerialError("No serial port selected");
  }

  HANDLE h = OpenDevice(n);
  if (h == INVALID_HANDLE_VALUE) throw SerialError("Unable to open COM" + std::to_string(n));
  auto fail = [h](const char* what) {
    ::CloseHandle(h);
    throw SerialError(what);
  };

  ::SetupComm(h, kQueueSize, kQueueSize);  // a size hint; drivers may keep their own
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  ::GetCommState(h, &dcb);
  dcb.DCBlength = sizeof(dcb);
  dcb.BaudRate = static_cast<DWORD>(baud_);
  dcb.ByteSize = static_cast<BYTE>(dataBits_);
  dcb.Parity = ParityCode(parity_);
  dcb.StopBits = stopBits_ == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  if (!::SetCommState(h, &dcb)) fail("The serial port refused its line settings");
  // All zero: a read completes as soon as its bytes are there, with no time-out.
  COMMTIMEOUTS timeouts{};
  if (!::SetCommTimeouts(h, &timeouts)) fail("The serial port refused its time-outs");
  ::PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);

  stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  writeEvent_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    sendQueue_.clear();
    sendPending_ = 0;
  }
  closing_ = false;
  port_ = h;
  if (stopEvent_ && writeEvent_) {
    reader_ = reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, ReaderMain, this, 0, nullptr));
    writer_ = reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, WriterMain, this, 0, nullptr));
  }
  if (!reader_ || !writer_) {
    ClosePort();
    throw SerialError("Unable to start the serial port threads");
  }
}

void Win32SerialPort::ClosePort() {
  closing_ = true;
  ::PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    sendQueue_.clear();
  }
  if (stopEvent_) ::SetEvent(stopEvent_);
  // Closing from a modal box inside a line's handling: that line's reader is
  // waiting in SendMessage below us on this very stack. Release it now; the
  // handling goes on and its reply is dropped.
  if (handlingDepth_ > 0) ::ReplyMessage(0);
  WaitForThreads();

  for (HANDLE* h : {&reader_, &writer_, &stopEvent_, &writeEvent_}) {
    if (*h) ::CloseHandle(*h);
    *h = nullptr;
  }
  ::CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
  {
    std::lock_guard<std::mutex> lock(framerMutex_);
    framer_.SetEnabled(false);
  }
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    sendPending_ = 0;
  }
  closing_ = false;
}

void Win32SerialPort::WaitForThreads() {
  if (reader_) WaitPumpingSentMessages(reader_);
  if (writer_) WaitPumpingSentMessages(writer_);
}

void Win32SerialPort::PutString(const std::u16string& text) {
  // While closing, or after a close that a line's handling outlived, the reply
  // has nowhere to go.
  if (closing_ || !Open() || text.empty()) return;
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int size = ::WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
  if (size > 0) ::WideCharToMultiByte(CP_ACP, 0, wide, length, bytes.data(), size, nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sendPending_ + bytes.size() > kQueueSize) throw SerialError("Output buffer too small for block");
    sendQueue_ += bytes;
    sendPending_ += bytes.size();
  }
  ::SetEvent(writeEvent_);
}

void Win32SerialPort::SetFramerEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(framerMutex_);
  framer_.SetEnabled(enabled);
}

void Win32SerialPort::SetFramerEndString(const std::string& end) {
  std::lock_guard<std::mutex> lock(framerMutex_);
  framer_.SetEndString(end);
}

void Win32SerialPort::SetFramerTimeOutTicks(std::uint32_t ticks) {
  std::lock_guard<std::mutex> lock(framerMutex_);
  framer_.SetTimeOutTicks(ticks);
}

unsigned __stdcall Win32SerialPort::ReaderMain(void* self) {
  static_cast<Win32SerialPort*>(self)->ReaderLoop();
  return 0;
}

unsigned __stdcall Win32SerialPort::WriterMain(void* self) {
  static_cast<Win32SerialPort*>(self)->WriterLoop();
  return 0;
}

void Win32SerialPort::ReaderLoop() {
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool reading = false;
  // A port that fails (a pulled adapter, a vanished device) is not read again;
  // the thread only waits to be stopped, so it neither spins nor takes lines.
  bool gone = ov.hEvent == nullptr;
  char first = 0;
  std::string chunk;
  for (;;) {
    if (!gone && !reading) {
      ::ResetEvent(ov.hEvent);
      // One byte: completes as soon as anything arrives (a pty under Wine
      // offers no working WaitCommEvent).
      if (::ReadFile(port_, &first, 1, nullptr, &ov) || ::GetLastError() == ERROR_IO_PENDING) {
        reading = true;
      } else {
        gone = true;
      }
    }
    if (gone) {
      ::WaitForSingleObject(stopEvent_, INFINITE);
      break;
    }
    HANDLE handles[2] = {stopEvent_, ov.hEvent};
    const DWORD r = ::WaitForMultipleObjects(2, handles, FALSE, kPollMs);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 1) {
      reading = false;
      DWORD got = 0;
      if (!::GetOverlappedResult(port_, &ov, &got, FALSE) || got == 0) {
        gone = true;
        continue;
      }
      chunk.assign(1, first);
      DWORD errors = 0;
      COMSTAT stat{};
      if (::ClearCommError(port_, &errors, &stat) && stat.cbInQue > 0) {
        std::string more(stat.cbInQue, '\0');
        ::ResetEvent(ov.hEvent);
        const BOOL started = ::ReadFile(port_, more.data(), stat.cbInQue, nullptr, &ov);
        DWORD n = 0;
        const IoResult result = FinishIo(port_, ov, started, stopEvent_, n);
        if (result == IoResult::Failed) gone = true;
        if (result != IoResult::Stopped) chunk.append(more.data(), n);
      }
      Feed(chunk.data(), chunk.size());
    } else if (r != WAIT_TIMEOUT) {
      gone = true;
      continue;
    }
    std::lock_guard<std::mutex> lock(framerMutex_);
    framer_.Poll();
  }
  if (reading) {
    ::CancelIo(port_);
    DWORD got = 0;
    ::GetOverlappedResult(port_, &ov, &got, TRUE);
  }
  if (ov.hEvent) ::CloseHandle(ov.hEvent);
}

void Win32SerialPort::Feed(const char* data, std::size_t size) {
  std::lock_guard<std::mutex> lock(framerMutex_);
  framer_.Feed(data, size);
}

// Reader thread, inside Feed with framerMutex_ held.
void Win32SerialPort::DeliverLine(const std::string& line, bool truncated) {
  if (closing_) return;  // the port is being closed: no further lines
  framerMutex_.unlock();
  HandOver handOver{&line, truncated};
  ::SendMessageW(handOverWnd_, kLineMessage, 0, reinterpret_cast<LPARAM>(&handOver));
  framerMutex_.lock();
}

void Win32SerialPort::WriterLoop() {
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool gone = ov.hEvent == nullptr;
  HANDLE handles[2] = {stopEvent_, writeEvent_};
  while (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    for (;;) {
      std::string out;
      {
        std::lock_guard<std::mutex> lock(sendMutex_);
        out.swap(sendQueue_);
      }
      if (out.empty()) break;
      std::size_t done = 0;
      IoResult result = IoResult::Done;
      while (!gone && done < out.size()) {
        ::ResetEvent(ov.hEvent);
        const BOOL started =
            ::WriteFile(port_, out.data() + done, static_cast<DWORD>(out.size() - done), nullptr, &ov);
        DWORD written = 0;
        result = FinishIo(port_, ov, started, stopEvent_, written);
        if (result != IoResult::Done) break;
        done += written;
        if (written == 0) result = IoResult::Failed;
        if (result == IoResult::Failed) break;
      }
      // A port that cannot be written any more drops its replies.
      if (result == IoResult::Failed) gone = true;
      {
        std::lock_guard<std::mutex> lock(sendMutex_);
        sendPending_ -= std::min(sendPending_, out.size());
      }
      if (result == IoResult::Stopped) {
        if (ov.hEvent) ::CloseHandle(ov.hEvent);
        return;
      }
    }
  }
  if (ov.hEvent) ::CloseHandle(ov.hEvent);
}

LRESULT CALLBACK Win32SerialPort::HandOverProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != kLineMessage) return ::DefWindowProcW(wnd, msg, wp, lp);
  auto* self = reinterpret_cast<Win32SerialPort*>(::GetWindowLongPtrW(wnd, GWLP_USERDATA));
  const auto* handOver = reinterpret_cast<const HandOver*>(lp);
  if (!self || !handOver || !self->handler_) return 0;
  ++self->handlingDepth_;
  try {
    self->handler_(*handOver->line, handOver->truncated);
  } catch (...) {
    // The handler shows its own errors; nothing may unwind into the system here.
  }
  --self->handlingDepth_;
  return 0;
}

}  // namespace veldrix

#include "win32/win32_serial_port.h"

#include <process.h>

#include <string>
#include <utility>

#include "win32/message_window.h"

namespace veldrix {

namespace {

constexpr UINT kPortMessage = WM_APP + 1;
constexpr wchar_t kMessageClass[] = L"VeldrixSerialPort";

HANDLE OpenDevice(std::uint16_t n) {
  // The \\.\ form is the one that also reaches COM10 and above.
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

// The line set up as asked; on failure the name of the call that failed
// (GetLastError tells why), else nullptr. A handle that is no serial port
// (GetCommState refuses it) fails here too, before anything is written to it.
const char* ApplySettings(HANDLE h, const LineSettings& settings) {
  // Left unchecked on purpose: only a hint of the queue sizes, which a
  // driver may refuse and keep its own (the port works all the same). A
  // device that is no serial port is refused next, by GetCommState.
  ::SetupComm(h, BytePort::kSendQueueSize, BytePort::kSendQueueSize);
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  // What the driver does not know of is kept as it stands; a DCB it never
  // filled in would be set back as garbage.
  if (!::GetCommState(h, &dcb)) return "GetCommState";
  dcb.DCBlength = sizeof(dcb);
  dcb.BaudRate = static_cast<DWORD>(settings.baud);
  dcb.ByteSize = static_cast<BYTE>(settings.dataBits);
  dcb.Parity = ParityCode(settings.parity);
  dcb.StopBits = settings.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fBinary = TRUE;  // every byte passes unchanged, NUL included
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
  if (!::SetCommState(h, &dcb)) return "SetCommState";
  // All zero: a read completes as soon as its bytes are there, a write when
  // all of its bytes have gone. (A pty under Wine has no working
  // WaitCommEvent, so reading waits in a one-byte ReadFile instead.)
  COMMTIMEOUTS timeouts{};
  if (!::SetCommTimeouts(h, &timeouts)) return "SetCommTimeouts";
  if (!::PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) return "PurgeComm";
  return nullptr;
}

enum class ReadOutcome { Done, Failed, Stopped };

// Waits for one overlapped read to end, or cancels it when `stop` is set.
ReadOutcome FinishRead(HANDLE port, OVERLAPPED& ov, BOOL started, HANDLE stop, DWORD& transferred) {
  transferred = 0;
  if (!started && ::GetLastError() != ERROR_IO_PENDING) return ReadOutcome::Failed;
  HANDLE handles[2] = {stop, ov.hEvent};
  if (::WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
    ::CancelIo(port);
    ::GetOverlappedResult(port, &ov, &transferred, TRUE);
    return ReadOutcome::Stopped;
  }
  return ::GetOverlappedResult(port, &ov, &transferred, FALSE) ? ReadOutcome::Done : ReadOutcome::Failed;
}

}  // namespace

Win32SerialPort::Win32SerialPort() {
  messageWnd_ = CreateMessageWindow<Win32SerialPort, &Win32SerialPort::OnMessage>(kMessageClass, this, "serial port");
}

Win32SerialPort::~Win32SerialPort() {
  Close();
  ::DestroyWindow(messageWnd_);
  for (HANDLE event : spareEvents_) ::CloseHandle(event);
}

IoResult Win32SerialPort::Open(std::uint16_t n, const LineSettings& settings) {
  if (IsOpen()) return IoResult::Failed("the port is open already");
  if (n == 0) return IoResult::Failed("COM0: no such port");
  const std::string port = "COM" + std::to_string(n);
  // The call that failed and the OS error code, taken before anything else can change it.
  const auto failed = [&](const char* call) {
    return IoResult::Failed(port + ": " + call, static_cast<std::uint32_t>(::GetLastError()));
  };
  HANDLE h = OpenDevice(n);
  if (h == INVALID_HANDLE_VALUE) return failed("CreateFileW");
  if (const char* call = ApplySettings(h, settings)) {
    const IoResult refused = failed(call);
    ::CloseHandle(h);
    return refused;
  }
  stopEvent_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stopEvent_) {
    const IoResult refused = failed("CreateEventW");
    ::CloseHandle(h);
    return refused;
  }
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    inbox_.clear();
    inboxPosted_ = false;
    readFailed_ = false;
  }
  writeFailed_ = false;
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    ++generation_;
  }
  port_ = h;
  reader_ = reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, ReaderMain, this, 0, nullptr));
  if (!reader_) {
    const IoResult refused = failed("_beginthreadex");
    Close();
    return refused;
  }
  return IoResult::Done();
}

void Win32SerialPort::Close() {
  if (!IsOpen()) return;
  // The reader never waits on this thread, so waiting for it here is safe
  // wherever the UI thread is, inside a modal box included.
  ::PurgeComm(port_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  if (reader_) {
    ::SetEvent(stopEvent_);
    ::WaitForSingleObject(reader_, INFINITE);
    ::CloseHandle(reader_);
    reader_ = nullptr;
  }
  ::CancelIo(port_);  // the writes, which this thread issued
  ReapWrites(true);
  ::CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
  ::CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
  std::lock_guard<std::mutex> lock(inboxMutex_);
  ++generation_;  // what the reader posted last is no longer delivered
  inbox_.clear();
  inboxPosted_ = false;
  readFailed_ = false;
}

WriteResult Win32SerialPort::Write(const std::string& bytes) {
  if (!IsOpen()) return WriteResult::Closed;
  ReapWrites(false);
  // A port that can no longer be written drops its replies; its failure is
  // on its way to the receiver.
  if (writeFailed_ || bytes.empty()) return WriteResult::Queued;
  if (bytesInFlight_ + bytes.size() > kSendQueueSize) return WriteResult::NoRoom;

  writes_.emplace_back();
  PendingWrite& w = writes_.back();
  w.bytes = bytes;
  if (spareEvents_.empty()) {
    w.ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  } else {
    // WriteFile resets it as the write begins.
    w.ov.hEvent = spareEvents_.back();
    spareEvents_.pop_back();
  }
  bytesInFlight_ += w.bytes.size();
  if (!w.ov.hEvent ||
      (!::WriteFile(port_, w.bytes.data(), static_cast<DWORD>(w.bytes.size()), nullptr, &w.ov) &&
       ::GetLastError() != ERROR_IO_PENDING)) {
    // Nothing is in flight for this write: take it back at once, its event
    // with it (a port that is gone fails every write, and each would leak one).
    if (w.ov.hEvent) spareEvents_.push_back(w.ov.hEvent);
    writes_.pop_back();
    bytesInFlight_ -= bytes.size();
    WriteFailed();
    return WriteResult::Queued;
  }
  ReapWrites(false);  // most writes to a fast port are already done
  return WriteResult::Queued;
}

void Win32SerialPort::ReapWrites(bool wait) {
  while (!writes_.empty()) {
    PendingWrite& w = writes_.front();
    if (!wait && !HasOverlappedIoCompleted(&w.ov)) return;  // later ones complete after it
    DWORD written = 0;
    const BOOL ok = ::GetOverlappedResult(port_, &w.ov, &written, TRUE);
    // With no write time-out a write ends when all of its bytes have gone;
    // anything less is a port that has failed.
    if (!ok || written < w.bytes.size()) {
      if (!wait) WriteFailed();
    }
    bytesInFlight_ -= w.bytes.size();
    if (w.ov.hEvent) spareEvents_.push_back(w.ov.hEvent);
    writes_.pop_front();
  }
}

void Win32SerialPort::WriteFailed() {
  if (writeFailed_) return;
  writeFailed_ = true;
  // Told through the message window, never from inside Write: the receiver
  // may be in the middle of a line.
  Post(nullptr, 0, true);
}

unsigned __stdcall Win32SerialPort::ReaderMain(void* self) {
  auto* port = static_cast<Win32SerialPort*>(self);
  try {
    port->ReaderLoop();
  } catch (...) {
    // No memory for the bytes read: nothing may unwind out of this thread.
    // The port is told failed, as a pulled adapter is, and waits to be closed.
    port->Post(nullptr, 0, true);
    ::WaitForSingleObject(port->stopEvent_, INFINITE);
  }
  return 0;
}

void Win32SerialPort::ReaderLoop() {
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool failed = ov.hEvent == nullptr;
  char first = 0;
  std::string chunk;
  while (!failed) {
    // One byte: completes as soon as anything arrives. (ReadFile resets the
    // event as the read begins.)
    DWORD got = 0;
    const ReadOutcome firstByte = FinishRead(port_, ov, ::ReadFile(port_, &first, 1, nullptr, &ov), stopEvent_, got);
    if (firstByte == ReadOutcome::Stopped) break;
    if (firstByte == ReadOutcome::Failed || got == 0) {
      failed = true;
      break;
    }
    chunk.assign(1, first);
    DWORD errors = 0;
    COMSTAT stat{};
    if (::ClearCommError(port_, &errors, &stat) && stat.cbInQue > 0) {
      chunk.resize(1 + stat.cbInQue);
      const ReadOutcome rest =
          FinishRead(port_, ov, ::ReadFile(port_, &chunk[1], stat.cbInQue, nullptr, &ov), stopEvent_, got);
      if (rest == ReadOutcome::Stopped) break;
      if (rest == ReadOutcome::Failed) failed = true;
      chunk.resize(1 + got);
    }
    Post(chunk.data(), chunk.size(), failed);
  }
  if (failed) {
    // A pulled adapter or a vanished device is not read again.
    Post(nullptr, 0, true);
    ::WaitForSingleObject(stopEvent_, INFINITE);
  }
  if (ov.hEvent) ::CloseHandle(ov.hEvent);
}

void Win32SerialPort::Post(const char* data, std::size_t size, bool failed) {
  bool post = false;
  unsigned generation = 0;
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    inbox_.append(data, size);
    readFailed_ = readFailed_ || failed;
    post = !inboxPosted_;
    inboxPosted_ = true;
    generation = generation_;
  }
  if (post) ::PostMessageW(messageWnd_, kPortMessage, generation, 0);
}

void Win32SerialPort::TakeInbox(unsigned generation) {
  std::string bytes;
  bool failed = false;
  {
    std::lock_guard<std::mutex> lock(inboxMutex_);
    if (generation != generation_) return;  // from a port since closed
    bytes.swap(inbox_);
    failed = readFailed_;
    readFailed_ = false;
    inboxPosted_ = false;
  }
  if (!bytes.empty() && receiver_) receiver_->OnBytes(bytes.data(), bytes.size());
  // The receiver may have closed the port, or opened it anew, meanwhile.
  if (failed && generation == generation_ && IsOpen() && receiver_) receiver_->OnPortFailed();
}

LRESULT Win32SerialPort::OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != kPortMessage) return ::DefWindowProcW(wnd, msg, wp, lp);
  // The bytes are only framed here; the lines wait for their turns, and the
  // user's clicks and keys go before each of them.
  TakeInbox(static_cast<unsigned>(wp));
  return 0;
}

bool Win32PortCatalog::IsAvailable(std::uint16_t n) {
  if (n == 0) return false;
  HANDLE h = OpenDevice(n);
  if (h == INVALID_HANDLE_VALUE) return false;  // missing, or held by another program
  ::CloseHandle(h);
  return true;
}

}  // namespace veldrix

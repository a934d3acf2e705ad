// The serial transport with the COM API: 9600 8N1 on COMn.
#include <windows.h>

#include <cstdio>

#include "transport.h"

namespace probe {

namespace {

// Takes the calling thread's last error code, so call it before another API call can replace that
// code.
std::string LastError(const char* what) {
  char text[64];
  std::snprintf(text, sizeof text, "%s failed (error %lu)", what, GetLastError());
  return text;
}

// Owns the handle and closes it once, hence no copying.
class Win32Serial : public Transport {
 public:
  explicit Win32Serial(HANDLE handle) : handle_(handle) {}
  ~Win32Serial() override { CloseHandle(handle_); }
  Win32Serial(const Win32Serial&) = delete;
  Win32Serial& operator=(const Win32Serial&) = delete;

  void DiscardInput() override { PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT); }

  bool Write(const std::string& bytes, std::string& error) override {
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
      error = LastError("WriteFile");
      return false;
    }
    return true;
  }

  bool ReadSome(std::string& into, int waitMs, std::string& error) override {
    // The end time is fixed once, and a negative wait counts as 0. The loop looks at the queue
    // before the clock, so even a wait of 0 collects bytes already received.
    const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(waitMs < 0 ? 0 : waitMs);
    for (;;) {
      DWORD errors = 0;
      COMSTAT stat{};
      // Serves two ends: it clears a pending line error and reports in cbInQue how many bytes can
      // be read without waiting.
      if (!ClearCommError(handle_, &errors, &stat)) {
        error = LastError("ClearCommError");
        return false;
      }
      if (stat.cbInQue > 0) {
        // Asks for exactly the queued count, so ReadFile has nothing to wait for; `got` decides
        // how much is appended.
        std::string buf(stat.cbInQue, '\0');
        DWORD got = 0;
        if (!ReadFile(handle_, &buf[0], stat.cbInQue, &got, nullptr)) {
          error = LastError("ReadFile");
          return false;
        }
        into.append(buf.data(), got);
        return true;
      }
      if (GetTickCount64() >= until) return true;
      Sleep(2);
    }
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<Transport> OpenSerial(const std::string& name, std::string& error) {
  // COM10 and above only open through the device namespace; it works for all.
  std::string path = name;
  // rfind(x, 0) == 0 is a prefix test. "COM12" becomes "\\.\COM12"; a name that already has the
  // prefix, or starts with neither spelling of COM, is passed on as it is.
  if (path.rfind("\\\\.\\", 0) != 0 && (path.rfind("COM", 0) == 0 || path.rfind("com", 0) == 0))
    path = "\\\\.\\" + path;
  // Share mode 0 makes the port exclusive to the probe. Flags 0 mean synchronous I/O, which is why
  // reads and writes pass no OVERLAPPED.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "cannot open " + name + ": " + LastError("CreateFile");
    return nullptr;
  }
  // From here `port` owns the handle, so the early returns below close it without a CloseHandle of
  // their own.
  auto port = std::make_unique<Win32Serial>(h);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Starts from the driver's current settings, so fields not assigned below keep their values.
  if (!GetCommState(h, &dcb)) {
    error = "not a serial port: " + name + ": " + LastError("GetCommState");
    return nullptr;
  }
  dcb.BaudRate = CBR_9600;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  // DTR and RTS are held on steadily and take no part in flow control.
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  // If TRUE, a line error would stop reads and writes until ClearCommError is called.
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(h, &dcb)) {
    error = "cannot set 9600 8N1 on " + name + ": " + LastError("SetCommState");
    return nullptr;
  }
  // All zero: a ReadFile of the bytes already queued returns at once (ReadSome
  // only asks for those), and the same settings behave alike under Wine.
  COMMTIMEOUTS timeouts{};
  SetCommTimeouts(h, &timeouts);
  return port;
}

}  // namespace probe

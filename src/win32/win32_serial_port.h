#pragma once
#include <windows.h>

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "peers/byte_port.h"

namespace veldrix {

// A COM port with overlapped I/O, after the pattern of a reader thread that
// posts what it reads to its owner and never waits on it:
// - a reader thread reads the port and appends the bytes to an inbox; when the
//   inbox was empty it posts one message to a hidden window of the UI thread,
//   which hands the inbox to the receiver. The reader never blocks on the UI
//   thread, so a busy UI thread (a monitor action, a modal box) loses nothing
//   and closing the port from anywhere on the UI thread cannot deadlock;
// - writes are overlapped WriteFile calls made on the UI thread itself; they
//   return at once, complete in order in the driver and are reaped later.
// Create it on the UI thread: the hidden window lives there.
class Win32SerialPort : public BytePort {
 public:
  Win32SerialPort();
  ~Win32SerialPort() override;
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  IoResult Open(std::uint16_t n, const LineSettings& settings) override;
  bool IsOpen() const override { return port_ != INVALID_HANDLE_VALUE; }
  WriteResult Write(const std::string& bytes) override;
  void Close() override;
  void SetReceiver(PortReceiver* receiver) override { receiver_ = receiver; }
  // Why the last Open failed: the port, the call that failed and the OS error
  // code ("COM5: GetCommState failed (error 1)"); empty after one that worked.

 private:
  struct PendingWrite {
    OVERLAPPED ov{};
    std::string bytes;
  };

  static unsigned __stdcall ReaderMain(void* self);
  void ReaderLoop();
  // Reader thread: hands bytes (or the port's failure) to the UI thread.
  void Post(const char* data, std::size_t size, bool failed);
  // UI thread: what the reader posted.
  void TakeInbox(unsigned generation);
  // Frees the writes that completed; with `wait`, waits for every one.
  void ReapWrites(bool wait);
  void WriteFailed();
  LRESULT OnMessage(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND messageWnd_ = nullptr;
  PortReceiver* receiver_ = nullptr;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  HANDLE stopEvent_ = nullptr;
  HANDLE reader_ = nullptr;
  // Each open gets a new number: a message that a closed port's reader
  // posted is recognised and ignored.
  unsigned generation_ = 0;

  std::mutex inboxMutex_;
  std::string inbox_;        // read, not yet handed over
  bool inboxPosted_ = false;  // a message for it is on its way
  bool readFailed_ = false;

  // UI thread only.
  std::list<PendingWrite> writes_;
  std::vector<HANDLE> spareEvents_;  // of reaped writes, for the next ones
  std::size_t bytesInFlight_ = 0;
  bool writeFailed_ = false;
};

// Which COM ports can be opened now (an exclusive open that is closed at once).
class Win32PortCatalog : public PortCatalog {
 public:
  bool IsAvailable(std::uint16_t n) override;
};

}  // namespace veldrix

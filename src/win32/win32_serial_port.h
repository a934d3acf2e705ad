#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "serial/line_framer.h"
#include "serial/serial_port_facility.h"

namespace veldrix {

// A COM port with overlapped I/O. A reader thread frames the received bytes
// into lines and hands each line to the UI thread with SendMessage, so it waits
// until the line has been handled; a writer thread sends the queued replies in
// order. Create it on the UI thread: the hand-over window lives there.
class Win32SerialPort : public SerialPortFacility {
 public:
  static constexpr DWORD kQueueSize = 4096;

  Win32SerialPort();
  ~Win32SerialPort() override;
  Win32SerialPort(const Win32SerialPort&) = delete;
  Win32SerialPort& operator=(const Win32SerialPort&) = delete;

  bool PortAvailable(std::uint16_t n) override;
  void SetShowPortsInUse(bool show) override { showPortsInUse_ = show; }

  void SetComNumber(std::uint16_t n) override { comNumber_ = n; }
  void SetBaud(std::int32_t baud) override { baud_ = baud; }
  void SetDataBits(int bits) override { dataBits_ = bits; }
  void SetParity(Parity p) override { parity_ = p; }
  void SetStopBits(int bits) override { stopBits_ = bits; }
  void SetSWFlowNone() override {}  // the port never uses XON/XOFF

  void SetOpen(bool open) override;
  bool Open() const override { return port_ != INVALID_HANDLE_VALUE; }
  void PutString(const std::u16string& text) override;

  void SetFramerEnabled(bool enabled) override;
  void SetFramerEndString(const std::string& end) override;
  void SetFramerTimeOutTicks(std::uint32_t ticks) override;
  void SetOnStringPacket(LineHandler handler) override { handler_ = std::move(handler); }

 private:
  struct HandOver {
    const std::string* line;
    bool truncated;
  };

  void OpenPort();
  void ClosePort();
  void WaitForThreads();
  static unsigned __stdcall ReaderMain(void* self);
  static unsigned __stdcall WriterMain(void* self);
  void ReaderLoop();
  void WriterLoop();
  void Feed(const char* data, std::size_t size);
  void DeliverLine(const std::string& line, bool truncated);
  static LRESULT CALLBACK HandOverProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);

  HWND handOverWnd_ = nullptr;
  LineHandler handler_;
  int handlingDepth_ = 0;  // UI thread: line handlers running (modal boxes can nest them)

  bool showPortsInUse_ = true;
  std::uint16_t comNumber_ = 1;
  std::int32_t baud_ = 9600;
  int dataBits_ = 8;
  Parity parity_ = Parity::None;
  int stopBits_ = 1;

  HANDLE port_ = INVALID_HANDLE_VALUE;
  HANDLE stopEvent_ = nullptr;
  HANDLE writeEvent_ = nullptr;
  HANDLE reader_ = nullptr;
  HANDLE writer_ = nullptr;
  std::atomic<bool> closing_{false};

  // The framer belongs to the reader thread; the UI thread may change its
  // settings. The reader releases the lock while a line is being handed over.
  std::mutex framerMutex_;
  LineFramer framer_;

  std::mutex sendMutex_;
  std::string sendQueue_;  // bytes not yet given to WriteFile
  std::size_t sendPending_ = 0;  // queued plus being written
};

}  // namespace veldrix

// The COM port facility on a pty pair under Wine: VELDRIX_TEST_COM is the
// port under test, VELDRIX_TEST_PEER_COM the other end of the same pair
// (tests/win32/test_win32_units.sh sets both up).
#include "win32/win32_serial_port.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "win32/app_environment.h"

namespace veldrix {
namespace {

std::uint16_t EnvPort(const char* name) {
  const char* v = std::getenv(name);
  return v ? static_cast<std::uint16_t>(std::atoi(v)) : 0;
}

// Handles the UI thread's messages (the hand-over arrives as one) until `done`.
bool PumpUntil(const std::function<bool()>& done, DWORD ms = 5000) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  while (!done()) {
    if (::GetTickCount64() > end) return false;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    ::Sleep(5);
  }
  return true;
}

// Ends the process when a step hangs, so a deadlock fails the run instead of stalling it.
class Watchdog {
 public:
  explicit Watchdog(DWORD ms) : done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), ms_(ms) {
    thread_ = ::CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  ~Watchdog() {
    ::SetEvent(done_);
    ::WaitForSingleObject(thread_, INFINITE);
    ::CloseHandle(thread_);
    ::CloseHandle(done_);
  }

 private:
  static DWORD WINAPI Run(void* p) {
    auto* self = static_cast<Watchdog*>(p);
    if (::WaitForSingleObject(self->done_, self->ms_) == WAIT_TIMEOUT) {
      std::fprintf(stderr, "watchdog: a step hung\n");
      std::fflush(stderr);
      ::ExitProcess(3);
    }
    return 0;
  }
  HANDLE done_;
  DWORD ms_;
  HANDLE thread_;
};

// The far end of the pty pair, opened through Wine as a COM port too.
class Peer {
 public:
  explicit Peer(std::uint16_t n) {
    const std::wstring name = L"\\\\.\\COM" + std::to_wstring(n);
    h_ = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
    COMMTIMEOUTS t{};
    if (h_ != INVALID_HANDLE_VALUE) ::SetCommTimeouts(h_, &t);
    ev_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Peer() {
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    ::CloseHandle(ev_);
  }
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  void Send(const std::string& bytes) {
    OVERLAPPED ov{};
    ov.hEvent = ev_;
    ::ResetEvent(ev_);
    DWORD n = 0;
    if (!::WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &ov) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return;
    }
    ::GetOverlappedResult(h_, &ov, &n, TRUE);
  }
  // Up to `count` bytes, each within `ms` of the one before.
  std::string Receive(std::size_t count, DWORD ms = 2000) {
    std::string got;
    while (got.size() < count) {
      char c = 0;
      OVERLAPPED ov{};
      ov.hEvent = ev_;
      ::ResetEvent(ev_);
      DWORD n = 0;
      if (!::ReadFile(h_, &c, 1, nullptr, &ov) && ::GetLastError() != ERROR_IO_PENDING) break;
      if (::WaitForSingleObject(ev_, ms) != WAIT_OBJECT_0) {
        ::CancelIo(h_);
        ::GetOverlappedResult(h_, &ov, &n, TRUE);
        break;
      }
      if (!::GetOverlappedResult(h_, &ov, &n, FALSE) || n == 0) break;
      got.push_back(c);
    }
    return got;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
  HANDLE ev_;
};

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    com_ = EnvPort("VELDRIX_TEST_COM");
    peerCom_ = EnvPort("VELDRIX_TEST_PEER_COM");
    if (com_ == 0 || peerCom_ == 0) GTEST_SKIP() << "no pty port pair configured";
    peer_ = std::make_unique<Peer>(peerCom_);
    ASSERT_TRUE(peer_->ok());
    port_.SetOnStringPacket([this](const std::string& line, bool) {
      threads_.push_back(::GetCurrentThreadId());
      lines_.push_back(line);
      if (onLine_) onLine_(line);
    });
  }
  void OpenPort() {
    port_.SetComNumber(com_);
    port_.SetBaud(9600);
    port_.SetDataBits(8);
    port_.SetParity(Parity::None);
    port_.SetStopBits(1);
    port_.SetSWFlowNone();
    port_.SetFramerEndString("\r\n");
    port_.SetFramerTimeOutTicks(500);
    port_.SetOpen(true);
    ASSERT_TRUE(port_.Open());
    port_.SetFramerEnabled(true);
  }

  std::uint16_t com_ = 0, peerCom_ = 0;
  Win32SerialPort port_;
  std::unique_ptr<Peer> peer_;
  std::vector<std::string> lines_;
  std::vector<DWORD> threads_;
  std::function<void(const std::string&)> onLine_;
};

TEST_F(SerialPortTest, AvailabilityOpensAndClosesAgain) {
  EXPECT_FALSE(port_.PortAvailable(0));
  EXPECT_TRUE(port_.PortAvailable(com_));
  EXPECT_TRUE(port_.PortAvailable(com_)) << "the test left the port open";
  EXPECT_FALSE(port_.PortAvailable(47)) << "no such port";
}

TEST_F(SerialPortTest, OpeningAMissingPortFailsAndLeavesItClosed) {
  port_.SetComNumber(47);
  EXPECT_THROW(port_.SetOpen(true), SerialError);
  EXPECT_FALSE(port_.Open());
}

TEST_F(SerialPortTest, LinesReachTheUiThreadInOrderWithTheirEndBytes) {
  Watchdog dog(20000);
  OpenPort();
  peer_->Send("CP");
  ::Sleep(100);
  peer_->Send("U\r\nREAD\r\nCPU\nX\r\n");
  ASSERT_TRUE(PumpUntil([&] { return lines_.size() >= 3; }));
  EXPECT_EQ(lines_, (std::vector<std::string>{"CPU\r\n", "READ\r\n", "CPU\nX\r\n"}));
  for (DWORD id : threads_) EXPECT_EQ(id, ::GetCurrentThreadId());
  port_.SetOpen(false);
  EXPECT_FALSE(port_.Open());
}

TEST_F(SerialPortTest, EveryByteValueArrivesUnchanged) {
  Watchdog dog(20000);
  OpenPort();
  std::string all;
  for (int b = 0; b < 256; ++b) {
    if (b != '\r') all.push_back(static_cast<char>(b));
  }
  peer_->Send(all + "\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !lines_.empty(); }));
  EXPECT_EQ(lines_[0], all + "\r\n");
}

TEST_F(SerialPortTest, RepliesGoOutInOrder) {
  Watchdog dog(20000);
  OpenPort();
  port_.PutString(u"KV\r\n");
  port_.PutString(u"R000    0000000000000000\r\n");
  EXPECT_EQ(peer_->Receive(30), "KV\r\nR000    0000000000000000\r\n");
  EXPECT_EQ(peer_->Receive(1, 300), "");
}

TEST_F(SerialPortTest, AReplyThatDoesNotFitTheSendQueueIsRefusedWhole) {
  Watchdog dog(20000);
  OpenPort();
  try {
    port_.PutString(std::u16string(Win32SerialPort::kQueueSize + 1, u'A'));
    FAIL() << "no error";
  } catch (const SerialError& e) {
    EXPECT_STREQ(e.what(), "Output buffer too small for block");
  }
  EXPECT_EQ(peer_->Receive(1, 300), "") << "nothing of it was sent";
  port_.PutString(u"OK\r\n");
  EXPECT_EQ(peer_->Receive(4), "OK\r\n");
}

// The reader is blocked handing a line over while the UI thread closes the
// port: the close handles that line, drops its reply, and returns.
TEST_F(SerialPortTest, ClosingWhileALineIsHandedOverNeitherDeadlocksNorReplies) {
  Watchdog dog(20000);
  OpenPort();
  onLine_ = [this](const std::string&) { port_.PutString(u"KV\r\n"); };
  peer_->Send("CPU\r\n");
  ::Sleep(300);  // the reader now waits in the hand-over; this thread does not pump
  EXPECT_TRUE(lines_.empty());
  port_.SetOpen(false);
  EXPECT_FALSE(port_.Open());
  EXPECT_EQ(lines_, (std::vector<std::string>{"CPU\r\n"}));
  EXPECT_EQ(peer_->Receive(1, 500), "") << "the reply is dropped";
}

// A modal box inside a line's handling runs STOP: the reader waiting below on
// the same stack must be released, and the close must return.
TEST_F(SerialPortTest, ClosingFromInsideALinesHandlingReturns) {
  Watchdog dog(20000);
  OpenPort();
  onLine_ = [this](const std::string&) {
    port_.SetOpen(false);
    port_.PutString(u"KV\r\n");  // after the close: dropped without an error
  };
  peer_->Send("CPU\r\nREAD\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !port_.Open(); }));
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(lines_, (std::vector<std::string>{"CPU\r\n"})) << "no line after the close";
  EXPECT_EQ(peer_->Receive(1, 300), "");
}

TEST_F(SerialPortTest, TheFramerTakesNoLinesUntilArmedAndReopensCleanly) {
  Watchdog dog(20000);
  port_.SetComNumber(com_);
  port_.SetOpen(true);
  peer_->Send("CPU\r\n");
  PumpUntil([] { return false; }, 300);
  EXPECT_TRUE(lines_.empty());
  port_.SetOpen(false);
  OpenPort();
  peer_->Send("READ\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !lines_.empty(); }));
  EXPECT_EQ(lines_[0], "READ\r\n");
}

TEST(AppEnvironment, SettingsBesideTheExeAndLinesDecodedWhole) {
  EXPECT_EQ(MakeAppEnvironment(L"C:\\tools.v2\\VELDRIX.exe").settingsPath.wstring(), L"C:\\tools.v2\\VELDRIX.ini");
  EXPECT_EQ(MakeAppEnvironment(L"C:\\tools.v2\\veldrix").settingsPath.wstring(), L"C:\\tools.v2\\veldrix.ini");
  const AppEnvironment env = MakeAppEnvironment(ExecutablePath());
  EXPECT_EQ(env.decodeLine(std::string("R\0X\r\n", 5)), std::u16string(u"R\0X\r\n", 5));
  EXPECT_EQ(env.screenWidth, ::GetSystemMetrics(SM_CXSCREEN));
  EXPECT_GT(env.screenWidth, 0);
  EXPECT_GT(env.screenHeight, 0);
}

}  // namespace
}  // namespace veldrix

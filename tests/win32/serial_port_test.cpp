// The COM port on a pty pair under Wine: VELDRIX_TEST_COM is the port under
// test, VELDRIX_TEST_PEER_COM the other end of the same pair (the Wine test
// that runs this program sets both up).
#include "win32/win32_serial_port.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "win32/app_environment.h"
#include "win32/pump.h"

namespace veldrix {
namespace {

std::uint16_t EnvPort(const char* name) {
  const char* v = std::getenv(name);
  return v ? static_cast<std::uint16_t>(std::atoi(v)) : 0;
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

// The highest of 64 handles made at once and closed again. Wine hands out the
// lowest free handle slot, so a handle leaked since the last call pushes the
// answer up. (GetProcessHandleCount answers 0 under Wine.)
UINT_PTR HighestFreshHandle() {
  std::vector<HANDLE> handles;
  UINT_PTR highest = 0;
  for (int i = 0; i < 64; ++i) {
    handles.push_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    highest = std::max(highest, reinterpret_cast<UINT_PTR>(handles.back()));
  }
  for (HANDLE h : handles) ::CloseHandle(h);
  return highest;
}

// Records what the port delivers, and on which thread.
class Recorder : public PortReceiver {
 public:
  void OnBytes(const char* data, std::size_t size) override {
    threads.push_back(::GetCurrentThreadId());
    bytes.append(data, size);
    if (onBytes) onBytes();
  }
  void OnPortFailed() override { ++failures; }

  std::string bytes;
  std::vector<DWORD> threads;
  int failures = 0;
  std::function<void()> onBytes;
};

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    com_ = EnvPort("VELDRIX_TEST_COM");
    peerCom_ = EnvPort("VELDRIX_TEST_PEER_COM");
    if (com_ == 0 || peerCom_ == 0) GTEST_SKIP() << "no pty port pair configured";
    peer_ = std::make_unique<Peer>(peerCom_);
    ASSERT_TRUE(peer_->ok());
    port_.SetReceiver(&received_);
  }
  void OpenPort() { ASSERT_TRUE(port_.Open(com_, LineSettings{})); }
  bool Receive(std::size_t count) {
    return PumpUntil([&] { return received_.bytes.size() >= count; });
  }

  std::uint16_t com_ = 0, peerCom_ = 0;
  Win32SerialPort port_;
  Recorder received_;
  std::unique_ptr<Peer> peer_;
};

TEST_F(SerialPortTest, TheCatalogListsPortsThatExist) {
  Win32PortCatalog catalog;
  EXPECT_FALSE(catalog.IsAvailable(0));
  EXPECT_TRUE(catalog.IsAvailable(com_));
  EXPECT_FALSE(catalog.IsAvailable(47)) << "no such port";
}

TEST_F(SerialPortTest, OpeningAMissingPortFailsAndLeavesItClosed) {
  const IoResult missing = port_.Open(47, LineSettings{});
  EXPECT_FALSE(missing);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.Write("KV\r\n"), WriteResult::Closed);
  EXPECT_EQ(missing.Text().rfind("COM47: CreateFileW failed (error ", 0), 0u) << missing.Text();
  EXPECT_NE(missing.SystemError(), 0u) << "the OS error code is kept";

  const IoResult opened = port_.Open(com_, LineSettings{});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened.Text(), "") << "an open that works has no failure";
}

// A device that opens but is no serial port (VELDRIX_TEST_NOT_A_PORT_COM, a
// COM name the Wine test points at /dev/null): the port's state cannot be
// read, and the open fails there, the OS error code kept, the device closed.
TEST_F(SerialPortTest, ADeviceWhoseStateCannotBeReadIsAFailedOpen) {
  const std::uint16_t notAPort = EnvPort("VELDRIX_TEST_NOT_A_PORT_COM");
  if (notAPort == 0) GTEST_SKIP() << "no device that is not a port configured";
  const std::string name = "COM" + std::to_string(notAPort);

  const IoResult refused = port_.Open(notAPort, LineSettings{});
  EXPECT_FALSE(refused);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_EQ(port_.Write("KV\r\n"), WriteResult::Closed);
  const std::string failure = refused.Text();
  EXPECT_EQ(failure.rfind(name + ": GetCommState failed (error ", 0), 0u) << failure;
  EXPECT_NE(refused.SystemError(), 0u) << failure;
  // Let go of: it opens again (and fails the same way), and the real port still opens.
  EXPECT_EQ(port_.Open(notAPort, LineSettings{}).Text(), failure);
  OpenPort();
}

// Every open and close, a look at the catalog and a write that finds the port
// closed give back what they took: the port handle, the events, the thread.
TEST_F(SerialPortTest, OpenAndCloseLeaveNoHandleBehind) {
  Watchdog dog(30000);
  Win32PortCatalog catalog;
  OpenPort();  // the first open creates what lives as long as the port object
  port_.Write("KV\r\n");
  port_.Close();
  peer_->Receive(4, 500);
  const UINT_PTR before = HighestFreshHandle();
  for (int i = 0; i < 20; ++i) {
    OpenPort();
    peer_->Send("CPU\r\n");
    port_.Write("KV\r\n");
    Receive(5u * static_cast<unsigned>(i + 1));
    port_.Close();
    catalog.IsAvailable(com_);
  }
  EXPECT_EQ(HighestFreshHandle(), before);
  std::string replies;
  for (int i = 0; i < 20; ++i) replies += "KV\r\n";
  EXPECT_EQ(peer_->Receive(replies.size()), replies);
}

TEST_F(SerialPortTest, BytesReachTheUiThreadInOrderWhateverTheChunks) {
  Watchdog dog(20000);
  OpenPort();
  peer_->Send("CP");
  ::Sleep(50);
  peer_->Send("U\r\nREAD\r\nCPU\nX\r\n");
  const std::string all = "CPU\r\nREAD\r\nCPU\nX\r\n";
  ASSERT_TRUE(Receive(all.size()));
  EXPECT_EQ(received_.bytes, all);
  for (DWORD id : received_.threads) EXPECT_EQ(id, ::GetCurrentThreadId());
  EXPECT_EQ(received_.failures, 0);
}

TEST_F(SerialPortTest, EveryByteValueArrivesUnchanged) {
  Watchdog dog(20000);
  OpenPort();
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  peer_->Send(all);
  ASSERT_TRUE(Receive(all.size()));
  EXPECT_EQ(received_.bytes, all);
}

// The reader never waits for this thread: bytes that arrive while it is busy
// (a monitor action, a modal box) wait in order, and nothing is delivered
// behind its back from another thread.
TEST_F(SerialPortTest, NothingIsLostWhileTheUiThreadIsBusy) {
  Watchdog dog(20000);
  OpenPort();
  std::string sent;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "LINE" + std::to_string(i) + "\r\n";
    peer_->Send(line);
    sent += line;
  }
  ::Sleep(300);  // busy: no messages handled
  EXPECT_TRUE(received_.bytes.empty()) << "delivered while the UI thread pumped no messages";
  ASSERT_TRUE(Receive(sent.size()));
  EXPECT_EQ(received_.bytes, sent);
  for (DWORD id : received_.threads) EXPECT_EQ(id, ::GetCurrentThreadId());
}

TEST_F(SerialPortTest, WritesGoOutInOrder) {
  Watchdog dog(20000);
  OpenPort();
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    const std::string reply = i % 2 ? "KV\r\n" : "R" + std::to_string(100 + i) + "    0000000000000000\r\n";
    ASSERT_EQ(port_.Write(reply), WriteResult::Queued);
    expected += reply;
  }
  EXPECT_EQ(peer_->Receive(expected.size()), expected);
  EXPECT_EQ(peer_->Receive(1, 300), "");
}

TEST_F(SerialPortTest, AWriteThatDoesNotFitTheSendQueueIsRefusedWhole) {
  Watchdog dog(20000);
  OpenPort();
  EXPECT_EQ(port_.Write(std::string(BytePort::kSendQueueSize + 1, 'A')), WriteResult::NoRoom);
  EXPECT_EQ(peer_->Receive(1, 300), "") << "nothing of it was sent";
  EXPECT_EQ(port_.Write("OK\r\n"), WriteResult::Queued);
  EXPECT_EQ(peer_->Receive(4), "OK\r\n");
}

// STOP or an exit from a modal box inside a line's handling: the close comes
// from inside the delivery and must return; nothing more is delivered, and a
// reply written after it goes nowhere.
TEST_F(SerialPortTest, ClosingFromInsideADeliveryReturns) {
  Watchdog dog(20000);
  OpenPort();
  WriteResult late = WriteResult::Queued;
  received_.onBytes = [&] {
    port_.Close();
    late = port_.Write("KV\r\n");
  };
  peer_->Send("CPU\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !port_.IsOpen(); }));
  const std::string got = received_.bytes;
  peer_->Send("READ\r\n");
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(received_.bytes, got) << "nothing after the close";
  EXPECT_EQ(late, WriteResult::Closed);
  EXPECT_EQ(peer_->Receive(1, 300), "");
}

TEST_F(SerialPortTest, AReopenedPortDeliversOnlyWhatCameAfterTheOpen) {
  Watchdog dog(20000);
  OpenPort();
  port_.Close();
  peer_->Send("STALE\r\n");  // arrives while the port is closed
  PumpUntil([] { return false; }, 200);
  OpenPort();
  peer_->Send("READ\r\n");
  ASSERT_TRUE(Receive(6));
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(received_.bytes, "READ\r\n");
}

TEST(AppEnvironment, SettingsBesideTheExeAndLinesCodedWhole) {
  EXPECT_EQ(MakeAppEnvironment(L"C:\\tools.v2\\VELDRIX.exe").settingsPath.wstring(), L"C:\\tools.v2\\VELDRIX.ini");
  EXPECT_EQ(MakeAppEnvironment(L"C:\\tools.v2\\veldrix").settingsPath.wstring(), L"C:\\tools.v2\\veldrix.ini");
  const AppEnvironment env = MakeAppEnvironment(ExecutablePath());
  EXPECT_EQ(env.ansiCodec.decode(std::string("R\0X\r\n", 5)), std::u16string(u"R\0X\r\n", 5));
  EXPECT_EQ(env.ansiCodec.encode(u"R000    0009\r\n"), "R000    0009\r\n");
  EXPECT_EQ(env.screenWidth, ::GetSystemMetrics(SM_CXSCREEN));
  EXPECT_GT(env.screenWidth, 0);
  EXPECT_GT(env.screenHeight, 0);
  // The system's millisecond count: it never goes back, and it moves on.
  // (Wine updates it from its server; on a busy machine that lags, so the
  // test waits for the count to move rather than timing a sleep.)
  const std::uint64_t t0 = env.clock();
  EXPECT_LT(t0 > ::GetTickCount64() ? t0 - ::GetTickCount64() : ::GetTickCount64() - t0, 1000u);
  std::uint64_t t1 = t0;
  for (int i = 0; i < 500 && t1 == t0; ++i) {
    ::Sleep(10);
    t1 = env.clock();
  }
  EXPECT_GT(t1, t0);
}

}  // namespace
}  // namespace veldrix

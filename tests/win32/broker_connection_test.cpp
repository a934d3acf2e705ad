// The broker connection and the protected password on real Windows calls
// under Wine: a connect that is begun and told when made, bytes both ways, a
// broker that closes and one that is not there told with why, the timer, and
// a password protected for this user and back, never in the clear.
#include "win32/win32_broker_connection.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "win32/protected_secret.h"

namespace veldrix {
namespace {

bool PumpUntil(const std::function<bool()>& done, DWORD ms = 5000) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  while (!done()) {
    const ULONGLONG now = ::GetTickCount64();
    if (now > end) return false;
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    if (done()) break;
    // Everything the connection tells comes as a message to its window: the
    // next one is waited for, until the deadline.
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
  return true;
}

struct Recorder : BrokerEvents {
  bool connected = false;
  std::string bytes;
  std::vector<std::string> closed;
  int ticks = 0;
  void OnBrokerConnected() override { connected = true; }
  void OnBrokerBytes(const char* data, std::size_t size) override { bytes.append(data, size); }
  void OnBrokerClosed(const std::string& why) override { closed.push_back(why); }
  void OnBrokerTimer() override { ++ticks; }
};

// A listening socket of the test's own on a port of the system's choice.
class Broker {
 public:
  Broker() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    ::listen(listener_, 4);
    int size = sizeof at;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    u_long nonBlocking = 1;
    ::ioctlsocket(listener_, FIONBIO, &nonBlocking);
  }
  ~Broker() {
    if (client_ != INVALID_SOCKET) ::closesocket(client_);
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
    ::WSACleanup();
  }
  std::uint16_t Port() const { return port_; }
  bool Accept() {
    client_ = ::accept(listener_, nullptr, nullptr);
    if (client_ == INVALID_SOCKET) return false;
    u_long nonBlocking = 1;
    ::ioctlsocket(client_, FIONBIO, &nonBlocking);
    return true;
  }
  void Send(const std::string& bytes) { ::send(client_, bytes.data(), static_cast<int>(bytes.size()), 0); }
  std::string Read() {
    char buffer[4096];
    const int got = ::recv(client_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }
  void CloseClient() {
    ::closesocket(client_);
    client_ = INVALID_SOCKET;
  }
  void CloseListener() {
    ::closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

TEST(BrokerConnectionTest, BytesBothWaysThenTheBrokerCloses) {
  Broker broker;
  Win32BrokerConnection connection;
  Recorder events;
  connection.SetEvents(&events);
  EXPECT_EQ(connection.Write("early"), WriteResult::Closed) << "nothing before the connection is made";
  ASSERT_TRUE(connection.Connect("127.0.0.1", broker.Port()));
  ASSERT_TRUE(PumpUntil([&] { return events.connected; }));
  ASSERT_TRUE(PumpUntil([&] { return broker.Accept(); }));
  EXPECT_EQ(connection.Write("\x10\x0c CONNECT"), WriteResult::Queued);
  std::string got;
  ASSERT_TRUE(PumpUntil([&] {
    got += broker.Read();
    return got.size() >= 10;
  }));
  EXPECT_EQ(got, "\x10\x0c CONNECT");
  broker.Send(std::string("\x20\x02\x00\x00", 4));
  ASSERT_TRUE(PumpUntil([&] { return events.bytes.size() == 4; }));
  broker.CloseClient();
  ASSERT_TRUE(PumpUntil([&] { return !events.closed.empty(); }));
  EXPECT_EQ(events.closed, (std::vector<std::string>{"closed by the broker"}));
  EXPECT_EQ(connection.Write("late"), WriteResult::Closed);
}

TEST(BrokerConnectionTest, NoBrokerIsToldAndAClosedConnectionTellsNothing) {
  Broker broker;
  const std::uint16_t port = broker.Port();
  broker.CloseListener();
  Win32BrokerConnection connection;
  Recorder events;
  connection.SetEvents(&events);
  ASSERT_TRUE(connection.Connect("localhost", port)) << "the connect is only begun";
  ASSERT_TRUE(PumpUntil([&] { return !events.closed.empty(); }));
  EXPECT_EQ(events.closed.at(0).rfind("connect failed (error ", 0), 0u) << events.closed.at(0);
  EXPECT_FALSE(events.connected);

  // A host name is looked up first (localhost above); one found nowhere ends
  // the connect as a refused one does, in words.
  Recorder nowhere;
  connection.SetEvents(&nowhere);
  ASSERT_TRUE(connection.Connect("veldrix-no-such-broker.invalid", port)) << "the look-up is only begun";
  ASSERT_TRUE(PumpUntil([&] { return !nowhere.closed.empty(); }, 20000));
  EXPECT_EQ(nowhere.closed.at(0).rfind("host veldrix-no-such-broker.invalid not found (error ", 0), 0u)
      << nowhere.closed.at(0);
  EXPECT_FALSE(nowhere.connected);

  Broker other;
  Recorder quiet;
  connection.SetEvents(&quiet);
  ASSERT_TRUE(connection.Connect("127.0.0.1", other.Port()));
  ASSERT_TRUE(PumpUntil([&] { return quiet.connected; }));
  connection.Close(true);
  // A look-up given up before its answer tells nothing either.
  ASSERT_TRUE(connection.Connect("veldrix-no-such-broker.invalid", other.Port()));
  connection.Close(true);
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(quiet.closed.empty());
  EXPECT_EQ(connection.Write("x"), WriteResult::Closed);
}

TEST(BrokerConnectionTest, TheTimerTicksUntilStopped) {
  Win32BrokerConnection connection;
  Recorder events;
  connection.SetEvents(&events);
  connection.StartTimer(20);
  ASSERT_TRUE(PumpUntil([&] { return events.ticks >= 3; }));
  connection.StopTimer();
  const int ticks = events.ticks;
  PumpUntil([] { return false; }, 150);
  EXPECT_EQ(events.ticks, ticks);
}

TEST(ProtectedSecretTest, ProtectedForThisUserAndBackNeverInTheClear) {
  const std::string secret = "Pl@nt-s3cret";
  const std::optional<std::string> stored = ProtectSecret(secret);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->rfind("dpapi:", 0), 0u);
  EXPECT_EQ(stored->find("Pl@nt"), std::string::npos);
  EXPECT_EQ(UnprotectSecret(*stored), secret);
  EXPECT_NE(ProtectSecret(secret), stored) << "each protection is its own";
  std::string tampered = *stored;
  tampered.back() = tampered.back() == '0' ? '1' : '0';
  EXPECT_FALSE(UnprotectSecret(tampered));
  EXPECT_FALSE(UnprotectSecret("Pl@nt-s3cret"));
  EXPECT_FALSE(UnprotectSecret("dpapi:zz"));
}

}  // namespace
}  // namespace veldrix
